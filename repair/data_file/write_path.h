#pragma once

// The one way a data file is tested and written, whoever takes it: one file
// at a time, files in flight at their turn, or a single path. Each write
// goes: the check, the second look at the file's turn, its journal line on
// storage, the write, the file handed to its flush, and the confirmation.

#include <cstddef>
#include <string>

#include "repair/data_file/write_record.h"
#include "repair/platform/file_services.h"

namespace repair {

// What a scan writes through, and what it must still confirm.
struct Writes {
    // The folder scanned, as its write error names it.
    std::string folderText;
    // Where set: each file's record is on storage before it is written, and
    // the fact of the write after it.
    files::WriteRecord* record = nullptr;
    // Where set: files to be flushed by themselves are flushed there, and a
    // write waits until few enough of those flushes are still to be done.
    files::FlushQueue* flushes = nullptr;
    files::FileSystemsWritten fileSystems;
};

namespace files {

enum class Preparation {
    Done,      // tested: the result waits for the file's turn
    Deferred,  // to be taken whole at its turn: it needs a change, a free
               // handle, or a lock that was refused ahead of the turn
    Failed,    // `prepared.error` is raised at its turn
};

// Tests or resets one data file of `folder`. A write is confirmed through
// `writes`, or before this returns where that is null. Throws repair::Error.
bool TakeDataFile(const SharedFolder& folder, const FileName& name, const std::string& fullPath,
                  StatusAction action, bool clearAttributes, Writes* writes);
// The same for one file named by its path; a write is on storage before it
// returns.
bool TakeDataFileAtPath(const std::string& path, StatusAction action);

// Opens, locks and reads the file ahead of its turn, on any thread. Changes
// nothing. A bad file is kept open for its turn only where it is to be
// written: a test's result is this read. With `keepRecord`, a bad file's
// `record` is filled for the journal.
Preparation PrepareDataFile(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                            bool keepRecord, PreparedFile& prepared) noexcept;
// At the turn of a file prepared Done, on the walk's thread. A file not kept
// open is as its read ahead found it. A bad file kept open counts as bad, and
// is written, only if its name still leads to it, it may still be written,
// and its word, read again, is still bad; otherwise it is taken whole.
// Returns whether it was bad.
bool FinishDataFile(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                    PreparedFile& prepared, Writes& writes);
// At its turn, a file that was not prepared Done, taken as one at a time
// would take it.
bool TakeDataFileWhole(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                       PreparedFile& prepared, Writes& writes);
// Puts one written file on storage and closes it; throws its write error.
void FlushWrittenFile(UnflushedFile& file);
// Undo's write: puts `word` back into the open, locked data file whose
// state, read just now, is `now`, through the same steps as a rewrite's.
// False, with nothing written, where its word changed while its record went
// to storage.
bool RestoreDataFile(DataFile& file, const SharedFolder& folder, const FileRecord& now,
                     std::uint16_t word, const FileRecord& identity, Writes& writes);
// Confirms every write through `writes`, all of its file systems whatever
// fails, and then the record of the facts. Throws the first failure.
void ConfirmAll(Writes& writes);

}  // namespace files
}  // namespace repair
