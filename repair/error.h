#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

namespace repair {

// Why an operation failed, for the front ends to word in their own language.
enum class Cause {
    Unspecified,
    System,                  // code() holds the system's error
    ReadOnly,                // the owner has no write permission
    Locked,                  // another process holds the file
    NotRegularFile,          // a FIFO, device, socket or folder
    SymbolicLink,            // never opened or followed
    TooShort,                // shorter than 110 bytes: no status word
    ShortWrite,              // fewer than 2 bytes were written
    FolderChanged,           // a folder was moved or replaced during the scan
    ForeignHardLink,         // as root: a second name of a file that another user owns
    Journal,                 // the journal that makes a rewrite undoable cannot be written
    UntrustedJournal,        // a journal that another user could have written
    SharedJournal,           // a journal that others may write, or whose folder they may
    UntrustedJournalFolder,  // a journal folder whose journals undo would refuse
};

// The category of the system's error numbers the core carries: errno on
// Linux, a Win32 error code on Windows, so that the two are never confused.
const std::error_category& SystemErrorCategory() noexcept;

// Every failure of the core. what() is the message shown to the user (UTF-8,
// with any path left as the file system's bytes); path() and the cause say
// which file or folder and why, also where the message does not.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    Error(const std::string& message, std::string path, Cause cause, int errorNumber = 0)
        : std::runtime_error(message),
          path_(std::move(path)),
          cause_(cause),
          errorNumber_(errorNumber) {}

    const std::string& path() const noexcept { return path_; }
    Cause cause() const noexcept { return cause_; }
    int errorNumber() const noexcept { return errorNumber_; }
    // The system's error, or none.
    std::error_code code() const noexcept {
        return errorNumber_ == 0 ? std::error_code()
                                 : std::error_code(errorNumber_, SystemErrorCategory());
    }

private:
    std::string path_;
    Cause cause_ = Cause::Unspecified;
    int errorNumber_ = 0;
};

// A write that was made but may not be on storage: its flush, or the
// confirmation of its file system, failed. What was written in the run may
// be lost.
class WriteNotConfirmed : public Error {
public:
    using Error::Error;
};

// The folder that was listed is not the folder its path leads to now: the
// rewrite refused it before any file, and its message says it all.
class FolderNotAsListed : public Error {
public:
    using Error::Error;
};

std::string OpenErrorMessage(const std::string& path);
std::string WriteErrorMessage(const std::string& path);
std::string FolderOpenErrorMessage(const std::string& folder);
std::string FolderWriteErrorMessage(const std::string& folder);
std::string JournalErrorMessage(const std::string& journal);
// The folder listed is not the folder its path leads to now.
std::string FolderChangedMessage(const std::string& folder);
inline constexpr const char* kReadErrorMessage = "ストリームからの読み込みエラー";
inline constexpr const char* kNoFolderMessage = "フォルダが指定されていません";

// A system error (as SystemErrorCategory numbers it) that says more than
// "system error", as a cause of its own: a lock held elsewhere, a link.
Cause CauseOfSystemError(int errorNumber);
// The system's own words for such an error, in English where it has them,
// without a closing period, since the words go on after them.
std::string SystemErrorText(int errorNumber);

}  // namespace repair
