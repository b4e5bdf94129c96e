/*
 * Walks one folder sequentially with plain system calls, locking and reading each regular data
 * file and, if asked, zeroing its bad word. A failed open, lock, read, write or flush aborts the
 * process, so no timing comes from a scan cut short by one.
 */
#include "bench/floor_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace bench {

bool IsDataName(const char* name) {
    const std::size_t n = std::strlen(name);
    // The length test keeps the comparison from starting before the name.
    return n >= 4 && std::memcmp(name + n - 4, ".qdr", 4) == 0;
}

std::size_t FloorScan(const std::string& folder, bool rewrite, Flush flush) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) std::abort();
    const int dirFd = ::dirfd(dir);
    std::size_t bad = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type != DT_REG || !IsDataName(entry->d_name)) continue;
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        struct stat st;
        unsigned char word[2];
        if (fd < 0 || ::fstat(fd, &st) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            ::pread(fd, word, 2, 108) != 2)
            std::abort();
        // Bytes 5 and 1 give 5 + 256 = 261, a bad word.
        if ((word[0] | (word[1] << 8)) >= 2) {
            ++bad;
            static const unsigned char zero[2] = {0, 0};
            if (rewrite && ::pwrite(fd, zero, 2, 108) != 2) std::abort();
            if (rewrite && flush == Flush::EachFile && ::fdatasync(fd) != 0) std::abort();
        }
        ::close(fd);
    }
    // Has to come before closedir, which also closes dirFd. With no bad file nothing was written,
    // so there is nothing to flush.
    if (rewrite && bad > 0 && flush == Flush::OncePerFileSystem && ::syncfs(dirFd) != 0)
        std::abort();
    ::closedir(dir);
    return bad;
}

}  // namespace bench
