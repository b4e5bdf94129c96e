#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "repair/data_file/write_record.h"
#include "repair/error.h"
#include "repair/file_values.h"

namespace repair {

// Counts for a progress display and a way to stop, shared with the thread
// that runs the scan. A scan stops between files, never in the middle of one.
struct ScanProgress {
    std::atomic<std::size_t> examined{0};  // data files tested or reset so far
    std::atomic<std::size_t> bad{0};       // of them, the bad ones
    std::atomic<std::size_t> written{0};   // files written, by a rewrite or an undo
    // Files passed over whose extension is ".qdr" in another case (".QDR").
    std::atomic<std::size_t> otherCase{0};
    std::atomic<bool> cancel{false};

    // The folder being read, as the scan enters and leaves each: a lock
    // per folder, never per file.
    void SetFolder(std::string_view path) {
        const std::lock_guard lock(folderLock_);
        folder_.assign(path);
    }
    std::string Folder() const {
        const std::lock_guard lock(folderLock_);
        return folder_;
    }

private:
    mutable std::mutex folderLock_;
    std::string folder_;
};

// A scan stopped through ScanProgress::cancel. What was done before stays done.
class ScanCancelled : public Error {
public:
    ScanCancelled() : Error("中止しました") {}
};

// How a scan takes its files: one at a time, or many in flight where each
// file-system call is a round trip. The results are the same either way.
enum class Concurrency {
    Automatic,   // one at a time, until the file system proves slow
    Sequential,  // always one at a time
    Concurrent,  // many in flight from the first file on
};

struct ScanOptions {
    // An entry is left out when it has hidden, system, volume label or
    // directory and the mask lacks that bit.
    std::uint16_t attributeMask;
    // Descend into sub-folders (real directories only, never a symlink).
    bool recurse;
    // Give each read-only data file the owner's write bit just before it is
    // opened. Nothing else is ever changed.
    bool clearAttributes;
    // A folder that cannot be opened or listed ends the scan with
    // 「フォルダ … は開けません」. Off, such a folder is passed over quietly.
    bool failOnUnreadableFolder = false;
    // Counts and cancellation; none when null.
    ScanProgress* progress = nullptr;
    Concurrency concurrency = Concurrency::Automatic;
    // A rewrite puts each file's record in it on storage before the file is
    // written (files about to be written together), and notes each write.
    files::WriteRecord* journal = nullptr;
    // Where set, filled with the folder the scan opened, before any file.
    FolderId* openedFolder = nullptr;
    // Where set, a folder that is not this one (the path now leads
    // elsewhere) stops the scan before any file, with Cause::FolderChanged
    // and FolderChangedMessage.
    const FolderId* expectedFolder = nullptr;
    // A rewrite confirms the folder's file system even where it writes
    // nothing: a retry after writes that could not be confirmed.
    bool confirmAlways = false;
    // Sub-folders not entered, by identity: folders scanned by themselves,
    // so that a scan of several meets each file once.
    const std::vector<FolderId>* scannedApart = nullptr;
};

// The window's settings: every entry of the one folder, nothing changed, and
// a folder that cannot be read is said to be so.
inline constexpr ScanOptions kWindowScan{kAllAttributes, false, false, true};

// For a program's start: raises the process's soft limit on open files
// toward its hard one, so that a journaled rewrite holds more files for each
// flush of its journal. Scans take the limit as they find it.
void RaiseHandleLimit();

// The identity of the folder at `path`, as a scan would open it; false
// where it cannot be opened (its scan says why).
bool IdentityOfFolder(const std::string& path, FolderId& id);

// Appends the full path of every bad ".qdr" file of `folder` to `badFiles`,
// in the order the file system lists them; with recurse, each sub-folder's
// files where the sub-folder is met. The first file that cannot be tested
// ends the scan with its repair::Error; what was appended before stays. An
// empty folder text is an error.
void FindBadFiles(const std::string& folder, const ScanOptions& options,
                  std::vector<std::string>& badFiles, bool clearFirst);

// Resets every bad ".qdr" file of `folder`, walking it afresh. Errors as for
// FindBadFiles; files reset before an error stay reset. Returns once what it
// wrote is on storage, or throws when it cannot be. When `resetFiles` is
// given, the full path of each file reset is appended to it, in listing
// order, also when the scan stops early.
void RewriteBadFiles(const std::string& folder, const ScanOptions& options,
                     std::vector<std::string>* resetFiles = nullptr);

}  // namespace repair
