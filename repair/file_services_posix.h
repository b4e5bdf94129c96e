#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace repair::files {

inline constexpr char kSeparator = '/';

// An open directory stream, or a suspended one that remembers where it was.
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
            position = other.position;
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
    long position = 0;
};

struct Entry {
    const char* name = nullptr;
    std::size_t length = 0;
    std::uint16_t attributes = 0;
    unsigned char type = DT_UNKNOWN;  // the entry itself, links not followed
    bool realDirectory = false;       // a directory itself: the walk may descend
};

// A descriptor per file system written to, opened before the writes, so that
// syncfs reports any write-back error since.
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
};

// Files in flight: a slow file system is scanned with many files opened,
// locked and read at once, while their results are taken in listing order.
inline constexpr bool kConcurrentScan = true;

// A folder's descriptor that stays open for work in flight there, after the
// listing has moved on or let go of the folder.
class SharedFolder {
public:
    SharedFolder(int fd, dev_t device) : fd(fd), device(device) {}
    SharedFolder(const SharedFolder&) = delete;
    SharedFolder& operator=(const SharedFolder&) = delete;
    ~SharedFolder();
    const int fd;
    const dev_t device;
};

// One data file tested ahead of its turn. Nothing is written or changed
// ahead of the turn; a bad file to be reset keeps its locked descriptor.
class PreparedFile {
public:
    PreparedFile() = default;
    PreparedFile(const PreparedFile&) = delete;
    PreparedFile& operator=(const PreparedFile&) = delete;
    ~PreparedFile();
    // Closes the file now, if it is held.
    void Release();

    std::string name;      // in its folder
    std::string fullPath;  // for the list and for messages
    unsigned char type = DT_UNKNOWN;
    int fd = -1;
    bool bad = false;
    // Left whole for its turn: it needs clearing, or handles ran out.
    bool deferred = false;
    std::exception_ptr error;
};

}  // namespace repair::files
