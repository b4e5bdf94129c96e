#pragma once

// A plain-text record of every change a rewrite or an undo makes, put on
// storage before the change, so that the change can be undone.
//
//   qdrfix journal 1
//   version 1.0.0
//   command rewrite
//   started 2026-12-16T11:50:02.125071133Z
//   folder /srv/data
//   options recursive
//   user alice
//   host lab-3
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
// a "wrote" line, after the write and put on storage with the next line,
// the modification time the write left. Readers pass over keys they do not
// know. An undo's journal names the journal undone in an "undoes" line, and
// the folder of its files in "folder", as a rewrite's does.
// The last line says how the run ended: "end completed", "end cancelled" or
// "end error MESSAGE"; a run that was killed has none.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "repair/data_file/file_record.h"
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

class Journal {
public:
    // Creates the folder where missing and a new journal in it, named by the
    // start time, with its header on storage. Throws repair::Error (Cause::
    // Journal) when it cannot: a rewrite must not start then.
    Journal(const std::string& folder, const RunHeader& header);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    const std::string& path() const { return path_; }

    // Puts the lines of the files about to be written on storage, with one
    // flush; a file whose line is there already costs nothing. Throws
    // repair::Error: then none of them may be written.
    void Cover(const std::vector<files::FileRecord>& files);
    void Cover(const files::FileRecord& file);
    // Whether the file's line, as it is now, is on storage.
    bool Covers(const files::FileRecord& file) const;
    std::size_t Files() const { return files_; }
    // Notes the modification time that the file's write left. It goes on
    // storage with the next line: a run killed before then loses only this
    // extra check of undo's.
    void NoteWritten(const files::FileRecord& file, std::int64_t modified);

    enum class Ending { Completed, Cancelled, Failed };
    // The trailer, on storage. Throws repair::Error.
    void Finish(Ending ending, const std::string& message = {});

private:
    void Append(const std::string& text);
    [[noreturn]] void Fail(int errorNumber);

    std::string path_;
    std::string noted_;
    journal_io::Handle handle_;
    bool broken_ = false;
    std::size_t files_ = 0;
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
    std::string version, command, started, folder, options, user, host, undoes;
    std::vector<files::FileRecord> files;
    std::string ending;  // "completed", "cancelled", "error MESSAGE", or "" when none
};
// Only a journal that its reader may trust is read: the file and its folder
// belong to the user running this (or to `trustedUser`, where named) or to
// root, nobody else may write either, and neither is a link. Throws
// repair::Error when the file cannot be read, is not trusted (Cause::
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

struct UndoReport {
    std::size_t restored = 0;
    std::size_t alreadyAsBefore = 0;  // journaled ahead but never written, or undone already
    std::vector<std::pair<std::string, std::string>> leftAlone;  // path, why (English)
};
// The header of the journal that an undo of `run` keeps.
RunHeader UndoHeader(const JournalRun& run);
// Puts back the old word of each file of `run` where a rewrite of the run's
// folder would write now, and only into the file that was written: reached
// from that folder one name at a time, never through a link, a regular
// ".qdr" file that may be written, the same file (device, inode, birth and
// generation where kept, size, the time its write left where noted) and
// still holding the word written. Anything else is left alone with its
// reason. Each change goes into `own` first, where there is one. With
// `cancel` set, it stops before the next file (ScanCancelled) after
// confirming what it wrote. Throws repair::Error for what stops it: an
// unwritable `own`, a write that fails.
UndoReport UndoJournal(const JournalRun& run, Journal* own,
                       const std::atomic<bool>* cancel = nullptr);

// A whole rewrite with its journal in `journalFolder`: the trailer says how
// it ended, and old journals are pruned. The error of the rewrite is
// rethrown; a journal that cannot be started stops it before any file.
// `resetFiles` as for RewriteBadFiles.
void RewriteWithJournal(const std::string& folder, const ScanOptions& options,
                        const std::string& journalFolder,
                        std::vector<std::string>* resetFiles = nullptr);

}  // namespace repair
