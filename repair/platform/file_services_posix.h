#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>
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
#include "repair/platform/saved_listing.h"

namespace repair::files {

// Whether a file's ID is never given to another file (NTFS's carries the
// entry's sequence number); an inode number is.
inline constexpr bool kFileIdsOutliveFiles = false;

inline constexpr char kSeparator = '/';

// An open descriptor, closed on every way out.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    // Closes now and reports whether the kernel accepted it: on a network
    // file system a failed close can be the only sign of a lost write.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

// An entry of a folder's listing kept in memory, for a folder that had to be
// let go before its listing was read to the end.
struct SavedEntry {
    std::string name;
    std::uint16_t attributes;
    unsigned char type;
    bool realDirectory;
};

// Where each call is a round trip and syncfs does not reach the server: FUSE
// (which passes syncfs on only where the server asks for it), and network
// file systems, whose server is asked to flush by fsync. `type` is statfs's.
bool IsRemoteFileSystemType(long type);

// A folder's file system as statfs gives it: its type and its ID (which an
// SMB client takes from the server's volume).
struct FileSystemOf {
    long type = 0;
    fsid_t id{};
    // Each written file of it is then flushed by itself.
    bool remote() const { return IsRemoteFileSystemType(type); }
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
            fileSystem = other.fileSystem;
            saved = std::move(other.saved);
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
    // What statfs said of its file system, asked once per file system.
    FileSystemOf fileSystem;
    // The rest of the listing, once the folder has let go of its stream.
    SavedListing<SavedEntry> saved;
};

struct Entry {
    const char* name = nullptr;
    std::size_t length = 0;
    std::uint16_t attributes = 0;
    unsigned char type = DT_UNKNOWN;  // the entry itself, links not followed
    bool realDirectory = false;       // a directory itself: the walk may descend
};

// An open data file: read-write, locked, never reached through a link.
using DataFile = FileDescriptor;

// How a folder names one of its data files.
struct FileName {
    std::string name;                 // in its folder
    unsigned char type = DT_UNKNOWN;  // as listed, links not followed
};

// The file systems a rewrite has written to, each to be confirmed with one
// syncfs: a descriptor of each, opened before the writes, so that syncfs
// reports any write-back error since.
class FileSystemsWritten {
public:
    FileSystemsWritten() = default;
    FileSystemsWritten(const FileSystemsWritten&) = delete;
    FileSystemsWritten& operator=(const FileSystemsWritten&) = delete;
    ~FileSystemsWritten();

    struct FileSystem {
        dev_t device;
        int fd;
    };
    std::vector<FileSystem> fileSystems;
};

// A file flushed by itself is confirmed before the next file is written.
inline constexpr std::size_t kUnconfirmedWrites = 0;

// The file as the journal keeps it, from its statx and its status word.
FileRecord RecordOf(const struct statx& st, const std::string& path, std::uint16_t word);

// The open folder that a file in flight belongs to. The walk keeps the
// folder open until every file of it in flight has had its turn.
struct SharedFolder {
    int fd = -1;
    dev_t device = 0;
    FileSystemOf fileSystem;
};

}  // namespace repair::files
