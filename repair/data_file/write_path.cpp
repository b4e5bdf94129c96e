#include "repair/data_file/write_path.h"

#include <utility>

namespace repair::files {
namespace {

constexpr std::uint16_t kFirstBadWord = 2;

// Puts the record of the write on storage, then reads the word again where
// that took a flush: another program may have changed it meanwhile, and a
// write must follow its record, never a read made before it. Returns the
// word as it is now.
std::uint16_t RecordWrite(DataFile& file, const FileRecord& before, WriteRecord& record) {
    if (record.Holds(before)) return before.oldWord;
    record.BeforeWrites({before});
    return ReadStatusWord(file, before.path);
}

enum class Written { Yes, Changed };

// Writes `word` into the status word of the open, locked `file`, whose word
// was `oldWord`, then hands it to its flush or closes it. Nothing is written
// while an earlier flush may still fail (where that is promised), before
// the file system is noted for its confirmation, or before the file's
// record is on storage; `Changed`, with nothing written, where the word
// changed from `oldWord` while that record went there. `writes` null: on
// storage before this returns.
Written WriteWord(DataFile& file, const SharedFolder& folder, const std::string& path,
                  std::uint16_t& oldWord, std::uint16_t word, const FileRecord& identity,
                  Writes* writes) {
    const bool flushItself = writes == nullptr || FlushesItself(folder, identity);
    WriteRecord* const record = writes != nullptr ? writes->record : nullptr;
    FileRecord before;
    if (writes != nullptr) {
        if (writes->flushes != nullptr) writes->flushes->WaitForFlushes(kUnconfirmedWrites);
        if (!flushItself) NoteWrite(writes->fileSystems, folder, writes->folderText);
        if (record != nullptr) {
            before = RecordOf(file, folder, identity, path, oldWord);
            before.newWord = word;
            if (const std::uint16_t now = RecordWrite(file, before, *record); now != oldWord) {
                oldWord = now;
                return Written::Changed;
            }
        }
    }
    WriteStatusWord(file, path, word);
    if (record != nullptr) {
        // What a new file in the same inode would not share; free where known.
        std::int64_t modified = 0;
        record->AfterWrite(before, ModifiedAfterWrite(file, folder, identity, modified)
                                       ? std::optional<std::int64_t>(modified)
                                       : std::nullopt);
    }
    if (!flushItself) {
        CloseWritten(file, path);
    } else if (writes != nullptr && writes->flushes != nullptr) {
        writes->flushes->Flush(UnflushedFile{std::move(file), path});
    } else {
        FlushAndClose(file, path);
    }
    return Written::Yes;
}

// Resets a bad file; false where another program mended it meanwhile.
bool WriteZeroWord(DataFile& file, const SharedFolder& folder, const std::string& path,
                   std::uint16_t oldWord, const FileRecord& identity, Writes* writes) {
    while (WriteWord(file, folder, path, oldWord, 0, identity, writes) == Written::Changed)
        if (oldWord < kFirstBadWord) return false;
    return true;
}

}  // namespace

bool TakeDataFile(const SharedFolder& folder, const FileName& name, const std::string& fullPath,
                  StatusAction action, bool clearAttributes, Writes* writes) {
    FileRecord identity;
    DataFile file = OpenDataFile(folder, name, fullPath, clearAttributes, false, identity);
    const std::uint16_t word = ReadStatusWord(file, fullPath);
    const bool bad = word >= kFirstBadWord;
    if (bad && action == StatusAction::Reset)
        return WriteZeroWord(file, folder, fullPath, word, identity, writes);
    return bad;
}

bool TakeDataFileAtPath(const std::string& path, StatusAction action) {
    SharedFolder folder;
    FileName name;
    NameAtPath(path, folder, name);
    return TakeDataFile(folder, name, path, action, false, nullptr);
}

Preparation PrepareDataFile(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                            bool keepRecord, PreparedFile& prepared) noexcept {
    try {
        DataFile file = OpenDataFile(folder, prepared.name, prepared.fullPath, clearAttributes,
                                     true, prepared.identity);
        if (!file.valid()) return Preparation::Deferred;
        const std::uint16_t word = ReadStatusWord(file, prepared.fullPath);
        prepared.bad = word >= kFirstBadWord;
        // A detection's result is this read, made between the file's hand-out
        // and its turn. A bad file to be written stays locked until its turn,
        // when it is looked at again.
        if (prepared.bad && action != StatusAction::Test) {
            // A round trip on a share: only where a journal needs it.
            if (keepRecord) {
                prepared.record =
                    RecordOf(file, folder, prepared.identity, prepared.fullPath, word);
                // What the record asked of the file is not asked again at its turn.
                prepared.identity.generation = prepared.record.generation;
                prepared.identity.serverId = prepared.record.serverId;
            }
            prepared.file = std::move(file);
        }
        return Preparation::Done;
    } catch (...) {
        prepared.error = std::current_exception();
        return Preparation::Failed;
    }
}

bool FinishDataFile(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                    PreparedFile& prepared, Writes& writes) {
    if (!prepared.file.valid()) return prepared.bad;
    DataFile file = std::move(prepared.file);
    // Other programs need not honour the lock: the file may have been
    // renamed, replaced or made read-only since it was read.
    if (!StillWritable(folder, prepared.name, file, prepared.identity)) {
        file = DataFile();
        return TakeDataFileWhole(folder, action, clearAttributes, prepared, writes);
    }
    // Shortened or mended meanwhile: read again.
    const std::uint16_t word = ReadStatusWord(file, prepared.fullPath);
    if (word < kFirstBadWord) return false;
    if (action == StatusAction::Test) return true;
    return WriteZeroWord(file, folder, prepared.fullPath, word, prepared.identity, &writes);
}

bool TakeDataFileWhole(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                       PreparedFile& prepared, Writes& writes) {
    prepared.Release();
    return TakeDataFile(folder, prepared.name, prepared.fullPath, action, clearAttributes, &writes);
}

void FlushWrittenFile(UnflushedFile& file) { FlushAndClose(file.file, file.path); }

bool RestoreDataFile(DataFile& file, const SharedFolder& folder, const FileRecord& now,
                     std::uint16_t word, const FileRecord& identity, Writes& writes) {
    std::uint16_t was = now.oldWord;
    return WriteWord(file, folder, now.path, was, word, identity, &writes) == Written::Yes;
}

void ConfirmAll(Writes& writes) {
    ConfirmWrites(writes.fileSystems, writes.folderText);
    if (writes.record != nullptr) writes.record->AtConfirmation();
}

}  // namespace repair::files
