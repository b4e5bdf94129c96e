#include "repair/status_word.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "repair/error.h"
#include "repair/status_word_at.h"

namespace repair {

std::string OpenErrorMessage(const std::string& path) {
    return "ファイル " + path + " は開けません";
}

std::string WriteErrorMessage(const std::string& path) {
    return "ファイル " + path + " に書き込めません";
}

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports whether the kernel accepted it: a failed close
    // after a write can mean the data never reached the disk.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Read-write, exclusive, never through a symlink, never blocking on a FIFO,
// and only a regular file with the owner's write bit: the read-only attribute
// must stop root too.
void OpenDataFile(FileDescriptor& file, const std::string& fullPath) {
    if (file.get() < 0) throw Error(OpenErrorMessage(fullPath));
    struct stat st;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0)
        throw Error(OpenErrorMessage(fullPath));
    int rc;
    do {
        rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw Error(OpenErrorMessage(fullPath));
}

constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

}  // namespace

bool CheckStatusWordAt(int dirFd, const char* name, const std::string& fullPath,
                       StatusAction action) {
    FileDescriptor file(::openat(dirFd, name, kOpenFlags));
    OpenDataFile(file, fullPath);

    unsigned char word[2];
    ssize_t got;
    do {
        got = ::pread(file.get(), word, sizeof word, kStatusWordOffset);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof word)) throw Error(kReadErrorMessage);

    const std::uint16_t value = static_cast<std::uint16_t>(word[0] | (word[1] << 8));
    const bool bad = value >= 2;
    if (!bad || action == StatusAction::Test) return bad;

    static const unsigned char zero[2] = {0, 0};
    ssize_t put;
    do {
        put = ::pwrite(file.get(), zero, sizeof zero, kStatusWordOffset);
    } while (put < 0 && errno == EINTR);
    if (put != static_cast<ssize_t>(sizeof zero)) throw Error(WriteErrorMessage(fullPath));
    if (!file.close()) throw Error(WriteErrorMessage(fullPath));
    return true;
}

namespace {

// A path given directly may name anything; look before opening so that a
// device is never opened read-write.
bool CheckStatusWord(const std::string& path, StatusAction action) {
    // An embedded NUL would quietly name a different file.
    if (path.empty() || path.find('\0') != std::string::npos) throw Error(OpenErrorMessage(path));
    struct stat st;
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        throw Error(OpenErrorMessage(path));
    return CheckStatusWordAt(AT_FDCWD, path.c_str(), path, action);
}

}  // namespace

bool IsBadFile(const std::string& path) { return CheckStatusWord(path, StatusAction::Test); }

bool ResetBadFile(const std::string& path) { return CheckStatusWord(path, StatusAction::Reset); }

}  // namespace repair
