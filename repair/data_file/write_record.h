#pragma once

// What every write of a status word is recorded through, so that none
// happens without its record: the record before it on storage, the fact
// after it, and the confirmation of both. The journal implements it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "repair/data_file/file_record.h"

namespace repair::files {

struct UnflushedFile;

class WriteRecord {
public:
    virtual ~WriteRecord() = default;
    // Whether the record of `file`, in this very state, is on storage.
    virtual bool Holds(const FileRecord& file) const = 0;
    // Puts the records of files about to be written on storage, together.
    // Throws repair::Error: then none of them may be written.
    virtual void BeforeWrites(const std::vector<FileRecord>& files) = 0;
    // The file now holds the word written; `modified` is the modification
    // time the write left, where known for sure. Goes on storage with the
    // next records, or at the confirmation.
    virtual void AfterWrite(const FileRecord& file, std::optional<std::int64_t> modified) = 0;
    // The writes noted so far are confirmed on storage: their facts go there too.
    virtual void AtConfirmation() = 0;
};

// Where files that are flushed by themselves are flushed, off the walk's thread.
class FlushQueue {
public:
    virtual ~FlushQueue() = default;
    // Waits until at most `unconfirmed` flushes are still to be done; raises
    // a failure as soon as one is known.
    virtual void WaitForFlushes(std::size_t unconfirmed) = 0;
    virtual void Flush(UnflushedFile file) = 0;
};

}  // namespace repair::files
