#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "repair/data_file/file_record.h"

namespace repair::files {

inline constexpr char kSeparator = '/';

// An open descriptor, closed on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports whether the kernel accepted it: on a network
    // file system a failed close can be the only sign of a lost write.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// An entry of a folder's listing kept in memory, for a folder that had to be
// let go before its listing was read to the end.
struct SavedEntry {
    std::string name;
    std::uint16_t attributes;
    unsigned char type;
    bool realDirectory;
};

// An open directory stream. A suspended folder has let go of its stream and
// lists the rest of its entries from memory; its descriptor is given back
// by Resume, for the files and sub-folders named there.
class Folder {
public:
    Folder() = default;
    Folder(Folder&& other) noexcept { *this = std::move(other); }
    Folder& operator=(Folder&& other) noexcept {
        if (this != &other) {
            Close();
            dir = std::exchange(other.dir, nullptr);
            device = other.device;
            inode = other.inode;
            remote = other.remote;
            listedWhole = other.listedWhole;
            rest = std::move(other.rest);
            nextSaved = other.nextSaved;
            restError = other.restError;
        }
        return *this;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() { Close(); }
    void Close() {
        if (dir != nullptr) ::closedir(std::exchange(dir, nullptr));
    }

    DIR* dir = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
    // On a file system where each call is a round trip and syncfs does not
    // reach the server: each written file is flushed by itself.
    bool remote = false;
    // The listing was read to its end into `rest` when the folder was let go.
    bool listedWhole = false;
    std::vector<SavedEntry> rest;
    std::size_t nextSaved = 0;
    int restError = 0;  // errno of a listing that failed after `rest`
};

struct Entry {
    const char* name = nullptr;
    std::size_t length = 0;
    std::uint16_t attributes = 0;
    unsigned char type = DT_UNKNOWN;  // the entry itself, links not followed
    bool realDirectory = false;       // a directory itself: the walk may descend
};

// A written file whose write is still to be put on storage by itself.
struct UnflushedFile {
    UnflushedFile(int fd, std::string path) : fd(fd), path(std::move(path)) {}
    UnflushedFile(UnflushedFile&& other) noexcept
        : fd(std::exchange(other.fd, -1)), path(std::move(other.path)) {}
    UnflushedFile& operator=(UnflushedFile&&) = delete;
    UnflushedFile(const UnflushedFile&) = delete;
    ~UnflushedFile();
    int fd;
    std::string path;
};

// What a scan has written and must still confirm: a descriptor per local
// file system written to, opened before the writes, so that syncfs reports
// any write-back error since. A file to be flushed by itself is flushed
// before it closes, or handed to `flushLater` where that is set.
class WrittenFolders {
public:
    WrittenFolders() = default;
    WrittenFolders(const WrittenFolders&) = delete;
    WrittenFolders& operator=(const WrittenFolders&) = delete;
    ~WrittenFolders();

    struct FileSystem {
        dev_t device;
        int fd;
    };
    std::vector<FileSystem> fileSystems;
    // The folder scanned, as its write error names it.
    std::string folderText;
    // Where set: takes a written file to flush, and is called just before
    // each write (to wait for the flushes handed over).
    std::function<void(UnflushedFile)> flushLater;
    std::function<void()> beforeWrite;
    // Where set: given each file just before it is written; throws to stop
    // the write.
    std::function<void(const FileRecord&)> journal;
};

// A file flushed by itself is confirmed before the next file is written.
inline constexpr std::size_t kUnconfirmedWrites = 0;

// The status word of the open file; throws repair::Error (too short, or the
// read's own error).
std::uint16_t ReadStatusWord(int fd, const std::string& path);
// The file as the journal keeps it, from its fstat and its status word.
FileRecord RecordOf(const struct stat& st, const std::string& path, std::uint16_t word);


// The open folder that a file in flight belongs to. The walk keeps the
// folder open until every file of it in flight has had its turn.
struct SharedFolder {
    int fd = -1;
    dev_t device = 0;
    bool remote = false;
};

// One data file tested ahead of its turn. Nothing is written or changed
// ahead of the turn; a bad file to be reset keeps its locked descriptor.
class PreparedFile {
public:
    PreparedFile() = default;
    PreparedFile(const PreparedFile&) = delete;
    PreparedFile& operator=(const PreparedFile&) = delete;
    ~PreparedFile();
    // Closes the file now, if it is held; true if it was.
    bool Release();

    std::string name;      // in its folder
    std::string fullPath;  // for the list and for messages
    unsigned char type = DT_UNKNOWN;
    int fd = -1;
    dev_t device = 0;  // of the held file, to see at its turn whether
    ino_t inode = 0;   // its name still leads to it
    bool bad = false;
    FileRecord record;  // of a held bad file: as it was read
    std::exception_ptr error;
};

}  // namespace repair::files
