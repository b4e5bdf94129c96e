// A passthrough FUSE file system that waits a fixed time before answering
// each request, like a network share whose every call is a round trip.
//
//   latency_fs BACKING MOUNTPOINT DELAY_US [--fail-fsync=TEXT] [--ordinal-offsets]
//              [--client-cache] [-f]
//
// With --fail-fsync, an fsync of a file whose path holds TEXT fails with EIO,
// as a server that cannot put a write on storage does. With
// --ordinal-offsets, a folder lists its names sorted, and a position in the
// listing is the count of names before it, as on file systems whose listing
// positions shift when an earlier name goes.
// Nothing is cached by the kernel (entry, attribute and negative timeouts 0,
// direct I/O), and flock is passed through, so each lookup, open, stat,
// lock, read, write and flush really crosses to here. With --client-cache,
// it behaves as an NFS client does: a look at a name is answered from what
// was last learnt of it, and an open of it opens the file it led to then,
// until the folder's own attributes are asked for (as a client that finds
// its folder changed looks its names up again); an open learns the file's
// attributes afresh; and the kernel keeps a file's pages across opens
// unless an open finds the file changed. A change made in BACKING is then
// a change on the server that the client does not know of.
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

int g_base = -1;
useconds_t g_delayUs = 0;
std::string g_failFsync;
bool g_ordinalOffsets = false;
bool g_clientCache = false;

void Wait() {
    if (g_delayUs > 0) ::usleep(g_delayUs);
}

// Paths come as "/a/b"; the backing folder takes "a/b", and "." for "/".
const char* Relative(const char* path) { return path[1] == '\0' ? "." : path + 1; }

int Fail() { return -errno; }

void* Init(fuse_conn_info*, fuse_config* config) {
    config->entry_timeout = 0;
    // A client trusts what it has learnt of an open file for a while; only
    // a forced look asks again.
    config->attr_timeout = g_clientCache ? 3600 : 0;
    config->negative_timeout = 0;
    config->direct_io = g_clientCache ? 0 : 1;
    config->use_ino = 1;
    return nullptr;
}

// What the client last learnt of each name, with --client-cache: the
// attributes, and the file it led to as a handle, which an open uses as an
// NFS client opens a name it trusts by its file handle.
struct Learnt {
    struct stat st {};
    std::vector<unsigned char> handle;
};
std::mutex g_learntMutex;
std::map<std::string, Learnt> g_learnt;

std::vector<unsigned char> HandleOf(int dirFd, const char* name, int flags) {
    std::vector<unsigned char> buffer(sizeof(file_handle) + MAX_HANDLE_SZ);
    auto* handle = reinterpret_cast<file_handle*>(buffer.data());
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(dirFd, name, handle, &mountId, flags) != 0) return {};
    buffer.resize(sizeof(file_handle) + handle->handle_bytes);
    return buffer;
}

// Learns what a name leads to now.
void LearnName(const char* path, const struct stat& st, std::vector<unsigned char> handle) {
    const std::lock_guard lock(g_learntMutex);
    g_learnt[path] = {st, std::move(handle)};
}

// Learns a file's attributes, as the answer to a call on it carries them.
void LearnAttributes(const char* path, const struct stat& st) {
    const std::lock_guard lock(g_learntMutex);
    g_learnt[path].st = st;
}

// The folder's attributes came from the server: a client whose folder
// changed looks its names up again.
void ForgetNamesIn(const std::string& folder) {
    const std::string prefix = folder == "/" ? folder : folder + "/";
    const std::lock_guard lock(g_learntMutex);
    for (auto it = g_learnt.lower_bound(prefix);
         it != g_learnt.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = g_learnt.erase(it);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_mode == b.st_mode;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    Wait();
    if (fi != nullptr) return ::fstat(static_cast<int>(fi->fh), st) == 0 ? 0 : Fail();
    if (g_clientCache) {
        const std::lock_guard lock(g_learntMutex);
        if (const auto known = g_learnt.find(path); known != g_learnt.end()) {
            *st = known->second.st;
            return 0;
        }
    }
    if (::fstatat(g_base, Relative(path), st, AT_SYMLINK_NOFOLLOW) != 0) return Fail();
    if (g_clientCache && S_ISDIR(st->st_mode))
        ForgetNamesIn(path);
    else if (g_clientCache)
        LearnName(path, *st, HandleOf(g_base, Relative(path), 0));
    return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
    Wait();
    const ssize_t n = ::readlinkat(g_base, Relative(path), buffer, size - 1);
    if (n < 0) return Fail();
    buffer[n] = '\0';
    return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
    Wait();
    const int fd = ::openat(g_base, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return Fail();
    }
    fi->fh = reinterpret_cast<std::uint64_t>(dir);
    return 0;
}

// Offsets are the backing folder's own, so a listing can be resumed.
int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags) {
    Wait();
    DIR* dir = reinterpret_cast<DIR*>(fi->fh);
    if (g_ordinalOffsets) {
        ::rewinddir(dir);
        std::vector<std::pair<std::string, dirent>> names;
        while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name, *entry);
        std::sort(names.begin(), names.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = static_cast<std::size_t>(offset); i < names.size(); ++i) {
            struct stat st {};
            st.st_ino = names[i].second.d_ino;
            st.st_mode = static_cast<mode_t>(DTTOIF(names[i].second.d_type));
            if (fill(buffer, names[i].first.c_str(), &st, static_cast<off_t>(i + 1),
                     static_cast<fuse_fill_dir_flags>(0)))
                return 0;
        }
        return 0;
    }
    if (offset != ::telldir(dir)) ::seekdir(dir, offset);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) return errno == 0 ? 0 : Fail();
        struct stat st {};
        st.st_ino = entry->d_ino;
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        if (fill(buffer, entry->d_name, &st, ::telldir(dir), static_cast<fuse_fill_dir_flags>(0)))
            return 0;
    }
}

int ReleaseDir(const char*, fuse_file_info* fi) {
    ::closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    Wait();
    int fd = -1;
    if (g_clientCache) {
        std::vector<unsigned char> handle;
        {
            const std::lock_guard lock(g_learntMutex);
            if (const auto known = g_learnt.find(path); known != g_learnt.end())
                handle = known->second.handle;
        }
        // A file the name no longer leads to is opened as long as it is
        // there under any name; one that is gone is stale, and looked up.
        if (!handle.empty())
            fd = ::open_by_handle_at(g_base, reinterpret_cast<file_handle*>(handle.data()),
                                     fi->flags | O_CLOEXEC);
    }
    if (fd < 0) fd = ::openat(g_base, Relative(path), fi->flags | O_CLOEXEC);
    if (fd < 0) return Fail();
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = g_clientCache ? 0 : 1;
    if (g_clientCache) {
        // Close-to-open: the open learns the file afresh, and the pages kept
        // are dropped if it changed.
        struct stat now;
        if (::fstat(fd, &now) == 0) {
            const std::lock_guard lock(g_learntMutex);
            auto& known = g_learnt[path];
            fi->keep_cache = !known.handle.empty() && SameFile(known.st, now);
            known.st = now;
            if (known.handle.empty()) known.handle = HandleOf(fd, "", AT_EMPTY_PATH);
        }
    }
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Wait();
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? Fail() : static_cast<int>(n);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    Wait();
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    if (n < 0) return Fail();
    // The server's answer carries the file's attributes after the write.
    if (struct stat st; g_clientCache && ::fstat(static_cast<int>(fi->fh), &st) == 0)
        LearnAttributes(path, st);
    return static_cast<int>(n);
}

int Flush(const char*, fuse_file_info*) {
    Wait();
    return 0;
}

int Release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int Fsync(const char* path, int dataOnly, fuse_file_info* fi) {
    Wait();
    if (!g_failFsync.empty() && path != nullptr &&
        std::strstr(path, g_failFsync.c_str()) != nullptr)
        return -EIO;
    const int fd = static_cast<int>(fi->fh);
    return (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : Fail();
}

int Flock(const char*, fuse_file_info* fi, int operation) {
    Wait();
    return ::flock(static_cast<int>(fi->fh), operation) == 0 ? 0 : Fail();
}

int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    Wait();
    const int rc = fi != nullptr ? ::fchmod(static_cast<int>(fi->fh), mode)
                                 : ::fchmodat(g_base, Relative(path), mode, 0);
    if (rc != 0) return Fail();
    if (struct stat st;
        g_clientCache && ::fstatat(g_base, Relative(path), &st, AT_SYMLINK_NOFOLLOW) == 0)
        LearnAttributes(path, st);
    return 0;
}

int StatFs(const char*, struct statvfs* st) {
    Wait();
    return ::fstatvfs(g_base, st) == 0 ? 0 : Fail();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: %s BACKING MOUNTPOINT DELAY_US [--fail-fsync=TEXT] [--ordinal-offsets] "
            "[--client-cache] [-f]\n",
            argv[0]);
        return 2;
    }
    g_base = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_base < 0) {
        std::perror(argv[1]);
        return 1;
    }
    g_delayUs = static_cast<useconds_t>(std::strtoul(argv[3], nullptr, 10));

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readlink = ReadLink;
    ops.opendir = OpenDir;
    ops.readdir = ReadDir;
    ops.releasedir = ReleaseDir;
    ops.open = Open;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.release = Release;
    ops.fsync = Fsync;
    ops.flock = Flock;
    ops.chmod = Chmod;
    ops.statfs = StatFs;

    // Threads enough for every request a scan keeps in flight.
    std::vector<std::string> args{argv[0], argv[2], "-o",
                                  "max_threads=128,fsname=latency_fs,subtype=latency"};
    const std::string failFsync = "--fail-fsync=";
    for (int i = 4; i < argc; ++i) {
        if (std::strncmp(argv[i], failFsync.c_str(), failFsync.size()) == 0)
            g_failFsync = argv[i] + failFsync.size();
        else if (std::strcmp(argv[i], "--ordinal-offsets") == 0)
            g_ordinalOffsets = true;
        else if (std::strcmp(argv[i], "--client-cache") == 0)
            g_clientCache = true;
        else
            args.emplace_back(argv[i]);
    }
    std::vector<char*> fuseArgv;
    for (std::string& arg : args) fuseArgv.push_back(arg.data());
    return fuse_main(static_cast<int>(fuseArgv.size()), fuseArgv.data(), &ops, nullptr);
}
