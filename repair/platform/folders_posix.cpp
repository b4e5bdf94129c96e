// The folders of a walk on Linux: every lookup is relative to an open
// directory, so no path is resolved twice and no symlink is followed into.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "repair/data_file/status_word.h"
#include "repair/file_values.h"
#include "repair/platform/file_services.h"

namespace repair::files {

// The cast matters where long has 32 bits: 0xFF534D42 then arrives as -11317950 and only matches
// its constant once it is unsigned. A type that is not listed counts as local.
bool IsRemoteFileSystemType(long type) {
    constexpr unsigned long kFuse = 0x65735546;
    constexpr unsigned long kCifs = 0xFF534D42;
    constexpr unsigned long kSmb2 = 0xFE534D42;
    constexpr unsigned long kCeph = 0x00C36400;
    constexpr unsigned long kAfs = 0x5346414F;
    switch (static_cast<unsigned long>(type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CODA_SUPER_MAGIC:
        case kFuse:
        case kCifs:
        case kSmb2:
        case kCeph:
        case kAfs:
            return true;
        default:
            return false;
    }
}

namespace {

// With O_NOFOLLOW, an entry replaced by a symlink after it was listed fails to open instead of
// leading elsewhere.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The cause is worked out from the error number only while it is left at System; the number itself
// is kept either way.
Outcome Failure(int errorNumber, Cause cause = Cause::System) {
    return {false, cause == Cause::System ? CauseOfSystemError(errorNumber) : cause, errorNumber};
}

// Takes ownership of `fd` whatever happens. A folder on the same file
// system as `near` is of its kind; any other is asked.
Outcome AdoptFolder(int fd, Folder& folder, const Folder* near) {
    if (fd < 0) return Failure(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return Failure(error);
    }
    FileSystemOf fileSystem;
    // Spares a statfs for each subfolder on the parent's device, so only a crossed mount point
    // asks. If fstatfs fails, the default value stays and the folder still opens.
    if (near != nullptr && near->device == st.st_dev) {
        fileSystem = near->fileSystem;
    } else if (struct statfs fs; ::fstatfs(fd, &fs) == 0) {
        fileSystem = {static_cast<long>(fs.f_type), fs.f_fsid};
    }
    // From here on the stream owns `fd`, so only the failure path closes it directly.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return Failure(error);
    }
    // The caller's folder is replaced only now that nothing more can fail; every earlier return
    // leaves it as it was.
    folder = Folder();
    folder.dir = dir;
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    folder.fileSystem = fileSystem;
    return {};
}

}  // namespace

Outcome OpenTopFolder(const std::string& path, Folder& folder) {
    // The folder the user named may itself be a link; what it holds is not
    // followed.
    return AdoptFolder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder, nullptr);
}

Outcome OpenSubFolder(Folder& parent, const Entry& entry, Folder& child) {
    return AdoptFolder(::openat(::dirfd(parent.dir), entry.name, kFolderOpenFlags), child, &parent);
}

// False means either the end or an error, and `outcome` is written only for an error, so it must
// be good on entry. `entry.name` points into the stream's buffer and lasts until the next read or
// the close.
bool ListNext(Folder& folder, std::uint16_t mask, Entry& entry, Outcome& outcome) {
    const int dirFd = ::dirfd(folder.dir);
    for (;;) {
        // readdir() returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* raw = ::readdir(folder.dir);
        if (raw == nullptr) {
            if (errno != 0) outcome = Failure(errno);
            return false;
        }
        const char* name = raw->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        entry.name = name;
        entry.length = std::strlen(name);

        unsigned char type = raw->d_type;
        // Some file systems don't report the type. If the lookup fails too, the entry is still
        // handed out, as kSystem.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
        }
        entry.type = type;
        // Taken from the entry itself, so a link to a folder may get kDirectory below but is never
        // a real directory.
        entry.realDirectory = type == DT_DIR;

        // A symlink takes its target's kind; only look when the answer matters.
        bool directory = type == DT_DIR;
        bool regular = type == DT_REG;
        // False only when the mask has both bits. A link's target is then looked up only if its
        // name has a data extension.
        const bool filtersByKind = (mask & (kSystem | kDirectory)) != (kSystem | kDirectory);
        if (type == DT_LNK &&
            (filtersByKind || HasDataExtension(std::string_view(name, entry.length)))) {
            struct stat target;
            // Flag 0 follows the link. A dangling one fails here and stays kSystem.
            if (::fstatat(dirFd, name, &target, 0) == 0) {
                directory = S_ISDIR(target.st_mode);
                regular = S_ISREG(target.st_mode);
            }
        }
        // A regular file named ".x" ends up as kArchive | kHidden; a link that was not looked up
        // is kSystem.
        entry.attributes = directory ? kDirectory : regular ? kArchive : kSystem;
        if (name[0] == '.') entry.attributes |= kHidden;
        return true;
    }
}

// A limit of 1024 gives 64 folders, 256 gives 16, and 20 would give 1 but is lifted to 2.
std::size_t OpenFolderBudget() { return std::clamp<std::size_t>(HandleLimit() / 16, 2, 64); }

std::size_t HandleLimit() {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
    return static_cast<std::size_t>(limit.rlim_cur);
}

void RaiseHandleLimit() {
    // Enough for every file a rewrite holds; more would only invite
    // select() trouble in programs started from here.
    constexpr rlim_t kEnough = 65536;
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= kEnough) return;
    // An unprivileged process may raise its soft limit only up to the hard one: a hard limit of
    // 4096 gives 4096, one of 1048576 gives 65536. If the call fails, the old limit stays.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(limit.rlim_max, kEnough);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Copies the name, since the entry's pointer does not outlive the next read of the stream.
SavedEntry SaveEntry(const Entry& entry) {
    return {std::string(entry.name, entry.length), entry.attributes, entry.type,
            entry.realDirectory};
}

// The entry borrows the name from `saved`, which must stay alive and unchanged while the entry is
// in use.
void DescribeSaved(Folder&, const SavedEntry& saved, Entry& entry) {
    entry.name = saved.name.c_str();
    entry.length = saved.name.size();
    entry.attributes = saved.attributes;
    entry.type = saved.type;
    entry.realDirectory = saved.realDirectory;
}

// An inode number is unique only within its device, so both are needed.
FolderId IdentityOf(const Folder& folder) {
    return {static_cast<std::uint64_t>(folder.device), static_cast<std::uint64_t>(folder.inode)};
}

Outcome LookUp(Folder& folder, const std::string& name, SavedEntry& saved) {
    struct stat st;
    if (::fstatat(::dirfd(folder.dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Failure(errno);
    const auto type = static_cast<unsigned char>(IFTODT(st.st_mode));
    // Attributes are left at 0, not derived as in ListNext. A link is reported as a link, never as
    // a real directory.
    saved = {name, 0, type, type == DT_DIR};
    return {};
}

void CloseFolder(Folder& folder) { folder.Close(); }

bool IsSuspended(const Folder& folder) { return folder.dir == nullptr; }

// Needs `child` still open, as the way up starts from its descriptor.
Outcome Resume(Folder& folder, Folder& child) {
    // ".." is never a link, and the identity check catches a folder that was
    // moved or replaced while it was suspended.
    Folder reopened;
    const Outcome outcome = AdoptFolder(
        ::openat(::dirfd(child.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC), reopened, &folder);
    if (!outcome.ok) return outcome;
    if (reopened.device != folder.device || reopened.inode != folder.inode)
        return {false, Cause::FolderChanged, 0};
    // Only the stream is taken over; the saved listing and the identity in `folder` stay. The
    // exchange leaves the stream with a single owner.
    folder.dir = std::exchange(reopened.dir, nullptr);
    return {};
}

// EMFILE is the process's own limit, ENFILE that of the whole system.
bool OutOfHandles(int errorNumber) { return errorNumber == EMFILE || errorNumber == ENFILE; }

bool NotAFolder(int errorNumber) { return errorNumber == ENOTDIR; }

bool IsSlowFileSystem(const Folder& folder) { return folder.fileSystem.remote(); }

SharedFolder ShareFolder(const Folder& folder) {
    // The descriptor is lent, not duplicated: it is good only until the folder's stream is closed.
    return {::dirfd(folder.dir), folder.device, folder.fileSystem};
}

}  // namespace repair::files
