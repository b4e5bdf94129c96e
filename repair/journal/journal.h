#pragma once

// A plain-text record of every change a rewrite or an undo makes: each
// file's line on storage before its change, and a "wrote" line after it,
// so that the change can be undone exactly.
//
//   qdrfix journal 1
//   version 1.0.0
//   command rewrite
//   started 2026-12-16T11:50:02.125071133Z
//   folder /srv/data
//   options recursive
//   user alice
//   host lab-3
//   boot 0e5a4f53-7f3c-4c61-9d4c-bb0fd4cf6b1e
//   origin 2049 1835012 2026-11-30T08:01:40.312000000Z 3911406201
//   file 2049 1835012 256 2026-11-30T08:01:44.000000000Z 3 0 /srv/data/a\x0Ab.qdr
//   wrote 2049 1835012 2026-12-16T11:50:02.130000000Z
//   end completed
//
// A "file" line: device, inode (volume serial and file ID on Windows), size,
// modification time, the word before and the word written, and the path,
// with '\', control bytes and bytes that are not UTF-8 written as \\ or \xHH.
// The "origin" line before it, where the file system gives either, holds
// the file's birth time and its inode's generation ("-" for one it lacks);
// a "server" line before that, on a network file system, names the file as
// its server does. A "wrote" line says the write was made, with the
// modification time it left ("-" where not known for sure); it goes on
// storage with the next file lines, and before the end line. "boot" is the
// boot of the machine that wrote, within which device numbers hold. Readers
// pass over keys they do not know. An undo's journal names the journal
// undone in an "undoes" line, and the folder of its files in "folder", as a
// rewrite's does. The last line says how the run ended: "end completed",
// "end cancelled" or "end error MESSAGE"; a run that was killed has none.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repair/data_file/file_record.h"
#include "repair/data_file/write_record.h"
#include "repair/error.h"
#include "repair/platform/journal_io.h"
#include "repair/walk/folder_scan.h"

namespace repair {

std::string EscapeJournalText(const std::string& text);
// False when `text` is not what EscapeJournalText writes.
bool UnescapeJournalText(const std::string& text, std::string& out);
// ISO 8601 in UTC with nanoseconds, and back.
std::string JournalTime(std::int64_t nanoseconds);
bool ParseJournalTime(const std::string& text, std::int64_t& nanoseconds);

// Where journals go: $XDG_STATE_HOME/qdrfix/journal (~/.local/state/...) on
// Linux, %LOCALAPPDATA%\qdrfix\journal on Windows. Empty when neither the
// variable nor a home folder is known.
std::string DefaultJournalFolder();

struct RunHeader {
    std::string command;  // "rewrite" or "undo"
    std::string folder;   // the folder whose files it writes
    std::string options;  // "-" for none
    std::string undoes;   // an undo's: the journal undone
};

class Journal : public files::WriteRecord {
public:
    // Creates the folder where missing and a new journal in it, named by the
    // start time, with its header on storage. Throws repair::Error (Cause::
    // Journal) when it cannot, and (Cause::UntrustedJournalFolder) where
    // ReadJournal would refuse the folder: a rewrite must not start then.
    Journal(const std::string& folder, const RunHeader& header);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return path_; }

    // The lines of the files about to be written go on storage with one
    // flush; a file whose line is there already costs nothing.
    void BeforeWrites(const std::vector<files::FileRecord>& files) override;
    bool Holds(const files::FileRecord& file) const override;
    // A "wrote" line, on storage with the next lines, or at the confirmation.
    void AfterWrite(const files::FileRecord& file, std::optional<std::int64_t> modified) override;
    void AtConfirmation() override;

    enum class Ending { Completed, Cancelled, Failed };
    // The trailer, on storage, after every "wrote" line. Throws repair::Error.
    void Finish(Ending ending, const std::string& message = {});
    // Ends the run: the trailer where it wrote, else the journal is removed,
    // so that runs that changed nothing never crowd out those that did.
    // False where it was removed. Throws repair::Error.
    bool End(Ending ending, const std::string& message = {});

private:
    void Append(const std::string& text);
    [[noreturn]] void Fail(int errorNumber);

    std::string path_;
    std::string noted_;
    journal_io::Handle handle_;
    bool broken_ = false;
    std::size_t written_ = 0;
    // The lines on storage, by file: a later look that finds the file as it
    // was covered needs no new line.
    struct Key {
        std::uint64_t device, file;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept { return k.device * 31 + k.file; }
    };
    std::unordered_map<Key, files::FileRecord, KeyHash> covered_;
};

// A journal as read back. A last line cut short (a run killed while writing
// it) is left out: no file it named was written.
struct JournalRun {
    std::string path;
    std::string version, command, started, folder, options, user, host, boot, undoes;
    std::vector<files::FileRecord> files;
    std::string ending;  // "completed", "cancelled", "error MESSAGE", or "" when none
    // Another user's journal, trusted by name: that user, whose rights undo
    // takes to open files; -1 where the reader's own are right.
    std::int64_t owner = -1;
};
// Whether a file's write happened, as a journal tells it.
enum class Written { Yes, No, Unknown };
struct FileWrite {
    const files::FileRecord* record;  // in the run read
    Written written;
};
// Each file a run named, once, in the order named, with whether its write
// happened. A file noted twice was looked at again before its write: its
// last line is the state it was written from. A write happened where a
// "wrote" line says so. Without one: in a run that ended, it did not (its
// line went ahead of a write never made), unless the journal is from
// before writes were noted, where every file named was written; in a run
// killed, nobody can tell.
std::vector<FileWrite> FileWrites(const JournalRun& run);

// A journal that holds not even its first line whole: its run was killed as
// it began, before it wrote anything.
class EmptyJournal : public Error {
public:
    using Error::Error;
};
// Only a journal that its reader may trust is read: the file and its folder
// belong to the user running this (or to `trustedUser`, where named) or to
// root, nobody else may write either, and neither is a link. Throws
// repair::Error when the file cannot be read, is not trusted (Cause::
// SharedJournal where others may write it or its folder, else Cause::
// UntrustedJournal) or is not a journal.
JournalRun ReadJournal(const std::string& path, const std::string& trustedUser = {});

// The journals of `folder`, oldest first.
std::vector<std::string> ListJournals(const std::string& folder);
// Removes journals beyond the newest `keep` that are older than `maxAgeDays`
// (both limits must be passed), as of `now` (nanoseconds since 1970).
// Failures go unnoticed: pruning never stops a run.
void PruneJournals(const std::string& folder, std::int64_t now, std::size_t keep = 100,
                   int maxAgeDays = 90);
std::int64_t NowNanoseconds();

// Why undo left a file alone, or what it could not be sure of in one it
// restored, for the front ends to word in their own language.
struct UndoReason {
    enum class Kind {
        // Left alone.
        NotOpened,            // cause, errorNumber: what its open refused
        OutsideFolder,        // text: the folder rewritten
        NotPlainPath,         // text: the folder rewritten
        NotDataFile,          // no ".qdr" name
        FolderNotOpened,      // text: a folder on its path; errorNumber where known
        FolderNotFolder,      // text: a folder on its path, now no folder or a link
        UnknownOwner,         // text: the user number of the journal's owner
        OwnerRightsNotTaken,  // text: the name of the journal's owner
        OtherUsersRightsNotHere,
        AnotherFile,
        AnotherFileSameInode,
        SizeChanged,       // was, now: sizes in bytes
        WordNotAsWritten,  // was: the word written; now: the word found
        LaterRun,          // text: the journal of the later run
        ModifiedSince,
        WordChangedDuringUndo,
        // Restored, unsure.
        KilledBeforeNoted,    // the file was as the write it never noted leaves it
        OnlyDeviceInodeSize,  // nothing else told it from a new file in its inode
    };
    Kind kind = Kind::NotOpened;
    Cause cause = Cause::Unspecified;
    int errorNumber = 0;
    std::string text{};
    std::uint64_t was = 0, now = 0;
};

struct UndoReport {
    std::size_t restored = 0;
    std::size_t alreadyAsBefore = 0;  // holding the old word already
    std::size_t notWritten = 0;       // journaled ahead, and the run ended without writing them
    std::vector<std::pair<std::string, UndoReason>> leftAlone;  // path, why
    // Restored, with what undo could not be sure of (path, why): a killed
    // run had not noted the write, or nothing but device, inode and size
    // told the file from a new one in its inode.
    std::vector<std::pair<std::string, UndoReason>> unsure;
};
// The header of the journal that an undo of `run` keeps.
RunHeader UndoHeader(const JournalRun& run);
// Puts back the old word of each file that `run` wrote, where a rewrite of
// the run's folder would write now, and only into the file that was
// written: reached from that folder one name at a time, never through a
// link, a regular ".qdr" file that may be written, the same file (device,
// inode, birth and generation where kept and comparable, size, the time its
// write left where noted), still holding the word written, and written by
// no later run whose journal is beside it. A run that ended wrote only the
// files with a "wrote" line; of a killed run, a file without one is restored
// only when found as its write would have left it. Such a file, and one
// that nothing but device, inode and size could tell from a new one in its
// inode, is named in `unsure` with why. Anything left alone comes with its
// reason. Each change goes into `own` first, where there is one. With
// `progress`, files looked at and restored are counted there, and once its
// `cancel` is set it stops before the next file (ScanCancelled) after
// confirming what it wrote. Throws repair::Error for what stops it: an
// unwritable `own`, a write that fails. When `restoredFiles` is given, the
// path of each file restored is appended to it, in the journal's order, also
// when the undo stops early.
UndoReport UndoJournal(const JournalRun& run, Journal* own, ScanProgress* progress = nullptr,
                       std::vector<std::string>* restoredFiles = nullptr);

// A whole rewrite with its journal in `journalFolder`: the trailer says how
// it ended, a run that wrote nothing leaves no journal, and old journals are
// pruned. The error of the rewrite is rethrown; a journal that cannot be
// started stops it before any file.
// `resetFiles` as for RewriteBadFiles. `journalPath`, where given, is set to
// the journal's path when one is kept, also when the rewrite stops early.
void RewriteWithJournal(const std::string& folder, const ScanOptions& options,
                        const std::string& journalFolder,
                        std::vector<std::string>* resetFiles = nullptr,
                        std::string* journalPath = nullptr);

}  // namespace repair
