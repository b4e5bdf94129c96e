// The data files on Linux: each is opened relative to its open folder, so
// no path is resolved twice and no symlink is followed into.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "repair/data_file/status_word.h"
#include "repair/platform/file_services.h"

namespace repair::files {
namespace {

constexpr int kDataOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

template <typename Call>
auto RetryOnSignal(Call call) {
    decltype(call()) rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

[[noreturn]] void ThrowOpenError(const std::string& path, Cause cause, int errorNumber = 0) {
    throw Error(OpenErrorMessage(path), path, cause, errorNumber);
}

[[noreturn]] void ThrowWriteError(const std::string& path, Cause cause, int errorNumber = 0) {
    throw Error(WriteErrorMessage(path), path, cause, errorNumber);
}

// A write made, but not confirmed on storage: `message` names what was.
[[noreturn]] void ThrowNotConfirmed(const std::string& message, const std::string& path,
                                    int errorNumber) {
    throw WriteNotConfirmed(message, path, Cause::System, errorNumber);
}

// A failed open says "permission denied"; say "read-only" where that is why.
[[noreturn]] void ThrowOpenFailure(int dirFd, const char* name, const std::string& path,
                                   int errorNumber) {
    struct stat st;
    if (errorNumber == EACCES && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        ThrowOpenError(path, Cause::ReadOnly, errorNumber);
    ThrowOpenError(path, CauseOfSystemError(errorNumber), errorNumber);
}

// Gives a read-only data file its owner's write bit through a descriptor of
// its own, where only the owner (who may change the mode) can open it for
// reading. Returns the read-write descriptor of that same file, or -1 with
// errno: EACCES where clearing cannot help, else why it could not be done.
// The mode is changed only when the open that follows can be made.
int OpenAfterClearing(int dirFd, const char* name, const std::string& path) {
    FileDescriptor readOnly(
        ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (readOnly.get() < 0) return -1;
    struct stat before;
    if (::fstat(readOnly.get(), &before) != 0) return -1;
    if (!S_ISREG(before.st_mode) || (before.st_mode & S_IWUSR) != 0) {
        errno = EACCES;
        return -1;
    }
    // A handle kept free for the read-write open.
    FileDescriptor spare(::fcntl(readOnly.get(), F_DUPFD_CLOEXEC, 0));
    if (spare.get() < 0) return -1;
    if (::fchmod(readOnly.get(), (before.st_mode & 07777) | S_IWUSR) != 0) {
        errno = EACCES;
        return -1;
    }
    spare.close();
    const auto restore = [&] { ::fchmod(readOnly.get(), before.st_mode & 07777); };
    FileDescriptor file(::openat(dirFd, name, kDataOpenFlags));
    if (file.get() < 0) {
        const int error = errno;
        restore();
        errno = error;
        return -1;
    }
    // The name may have been given to another file meanwhile.
    struct stat after;
    if (::fstat(file.get(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino) {
        restore();
        ThrowOpenError(path, Cause::FolderChanged);
    }
    return file.release();
}

// What a scan learns of a file with one call: statx costs what fstat does
// and also gives the birth time, where the file system keeps one.
constexpr unsigned kIdentityMask = STATX_BASIC_STATS | STATX_BTIME;

std::int64_t Nanoseconds(const statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool RunningAsRoot() {
    static const bool root = ::geteuid() == 0;
    return root;
}

// syncfs, then close; the errno of a failed syncfs, or 0.
int SyncAndClose(int fd) {
    const int error = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

void AppendHex(std::string& out, const unsigned char* bytes, std::size_t count) {
    constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < count; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
}

// The file's identity as its server gives it: NFS's file handle, which the
// client takes from the server; else the file system's ID with the inode,
// where the client takes the ID from the server (SMB: the volume's serial
// number); none where neither is known. FUSE's handles number the files of
// one mount only, and its ID is 0. The folder's file system is the file's
// but for a file mounted over its name.
std::optional<std::string> ServerIdOf(int fd, const SharedFolder& folder,
                                      const FileRecord& identity) {
    FileSystemOf fileSystem = folder.fileSystem;
    if (identity.device != static_cast<std::uint64_t>(folder.device)) {
        struct statfs fs;
        if (::fstatfs(fd, &fs) != 0) return std::nullopt;
        fileSystem = {static_cast<long>(fs.f_type), fs.f_fsid};
    }
    if (!fileSystem.remote()) return std::nullopt;
    if (fileSystem.type != NFS_SUPER_MAGIC) {
        const fsid_t& id = fileSystem.id;
        if (id.__val[0] == 0 && id.__val[1] == 0) return std::nullopt;
        std::string text = "f";
        AppendHex(text, reinterpret_cast<const unsigned char*>(&id), sizeof id);
        return text + ":" + std::to_string(identity.file);
    }
    struct {
        file_handle header;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle{};
    handle.header.handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(fd, "", &handle.header, &mountId, AT_EMPTY_PATH) == 0) {
        char type[16];
        std::snprintf(type, sizeof type, "h%x:", static_cast<unsigned>(handle.header.handle_type));
        std::string id = type;
        AppendHex(id, handle.header.f_handle, handle.header.handle_bytes);
        return id;
    }
    return std::nullopt;
}

}  // namespace

FileSystemsWritten::~FileSystemsWritten() {
    for (const auto& fs : fileSystems) ::close(fs.fd);
}

FileName NameOf(const Entry& entry) { return {std::string(entry.name, entry.length), entry.type}; }

void NameAtPath(const std::string& path, SharedFolder& folder, FileName& name) {
    // An embedded NUL would quietly name a different file.
    if (path.empty() || path.find('\0') != std::string::npos)
        ThrowOpenError(path, Cause::System, ENOENT);
    // A path given directly may name anything; look before opening so that a
    // device is never opened read-write.
    struct stat st;
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        ThrowOpenError(path, CauseOfSystemError(errno), errno);
    folder = SharedFolder();
    folder.fd = AT_FDCWD;
    folder.device = st.st_dev;
    name = {path, static_cast<unsigned char>(IFTODT(st.st_mode))};
}

DataFile OpenDataFile(const SharedFolder& folder, const FileName& name, const std::string& path,
                      bool clearAttributes, bool mayDefer, FileRecord& identity) {
    // Anything but a plain file (FIFO, device, symlink) is never opened.
    if (name.type != DT_REG)
        ThrowOpenError(path, name.type == DT_LNK ? Cause::SymbolicLink : Cause::NotRegularFile);
    const int dirFd = folder.fd;
    const char* const entry = name.name.c_str();
    int fd = ::openat(dirFd, entry, kDataOpenFlags);
    if (fd < 0 && mayDefer && (OutOfHandles(errno) || (errno == EACCES && clearAttributes)))
        return {};
    if (fd < 0 && errno == EACCES && clearAttributes) fd = OpenAfterClearing(dirFd, entry, path);
    if (fd < 0) ThrowOpenFailure(dirFd, entry, path, errno);
    DataFile file(fd);
    struct statx st;
    if (::statx(file.get(), "", AT_EMPTY_PATH, kIdentityMask, &st) != 0)
        ThrowOpenError(path, Cause::System, errno);
    if (!S_ISREG(st.stx_mode)) ThrowOpenError(path, Cause::NotRegularFile);
    // Root does not follow a second name of another user's file out of a
    // folder.
    if (RunningAsRoot() && st.stx_nlink > 1 && dirFd != AT_FDCWD) {
        struct stat owner;
        if (::fstat(dirFd, &owner) != 0) ThrowOpenError(path, Cause::System, errno);
        if (owner.st_uid != st.stx_uid) ThrowOpenError(path, Cause::ForeignHardLink);
    }
    if ((st.stx_mode & S_IWUSR) == 0) {
        if (clearAttributes && mayDefer) return {};
        // Root opens anything; the mode is the one the file has now.
        if (!clearAttributes || ::fchmod(file.get(), (st.stx_mode & 07777) | S_IWUSR) != 0)
            ThrowOpenError(path, Cause::ReadOnly);
    }
    // Whatever errno a refused lock gives (SMB says EACCES), the file is
    // held by someone else.
    if (RetryOnSignal([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (mayDefer) return {};
        ThrowOpenError(path, Cause::Locked, errno);
    }
    identity = RecordOf(st, {}, 0);
    return file;
}

std::uint16_t ReadStatusWord(const DataFile& file, const std::string& path) {
    unsigned char word[2];
    const ssize_t got =
        RetryOnSignal([&] { return ::pread(file.get(), word, sizeof word, kStatusWordOffset); });
    if (got < 0) throw Error(kReadErrorMessage, path, Cause::System, errno);
    if (got != static_cast<ssize_t>(sizeof word))
        throw Error(kReadErrorMessage, path, Cause::TooShort);
    return static_cast<std::uint16_t>(word[0] | (word[1] << 8));
}

FileRecord RecordOf(const struct statx& st, const std::string& path, std::uint16_t word) {
    FileRecord record;
    record.path = path;
    record.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    record.file = st.stx_ino;
    record.size = st.stx_size;
    record.modified = Nanoseconds(st.stx_mtime);
    if ((st.stx_mask & STATX_BTIME) != 0) record.born = Nanoseconds(st.stx_btime);
    record.oldWord = word;
    return record;
}

FileRecord RecordOf(const DataFile& file, const SharedFolder& folder, const FileRecord& identity,
                    const std::string& path, std::uint16_t word) {
    // The open's statx, or the second look's, filled it. The generation
    // costs a call, paid only for the journal and once for a held file; it
    // says nothing where the file system does not keep one.
    FileRecord record = identity;
    record.path = path;
    record.oldWord = word;
    unsigned int generation = 0;
    if (!record.generation && ::ioctl(file.get(), FS_IOC_GETVERSION, &generation) == 0)
        record.generation = generation;
    if (!record.serverId) record.serverId = ServerIdOf(file.get(), folder, record);
    return record;
}

bool ModifiedAfterWrite(const DataFile& file, const SharedFolder& folder,
                        const FileRecord& identity, std::int64_t& modified) {
    // A share's client may learn the server's time only later.
    if (FlushesItself(folder, identity)) return false;
    struct statx st;
    if (::statx(file.get(), "", AT_EMPTY_PATH, STATX_MTIME, &st) != 0) return false;
    modified = Nanoseconds(st.stx_mtime);
    return true;
}

void WriteStatusWord(DataFile& file, const std::string& path, std::uint16_t word) {
    // The file is at least 110 bytes long, so the write never extends it.
    const unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF),
                                    static_cast<unsigned char>(word >> 8)};
    const ssize_t put =
        RetryOnSignal([&] { return ::pwrite(file.get(), bytes, sizeof bytes, kStatusWordOffset); });
    if (put < 0) ThrowWriteError(path, Cause::System, errno);
    if (put != static_cast<ssize_t>(sizeof bytes)) ThrowWriteError(path, Cause::ShortWrite);
}

void FlushAndClose(DataFile& file, const std::string& path) {
    if (RetryOnSignal([&] { return ::fdatasync(file.get()); }) != 0)
        ThrowNotConfirmed(WriteErrorMessage(path), path, errno);
    CloseWritten(file, path);
}

void CloseWritten(DataFile& file, const std::string& path) {
    if (const int error = file.close(); error != 0)
        ThrowNotConfirmed(WriteErrorMessage(path), path, error);
}

bool StillWritable(const SharedFolder& folder, const FileName& name, const DataFile&,
                   FileRecord& identity) {
    struct statx now;
    if (folder.fileSystem.remote()) {
        // A network client answers a look at a name from its own cache, and
        // another client may have renamed, replaced or changed the file.
        // Asking the server for the folder's attributes lets the client see
        // that its names changed (NFSv3 trusts a cached name while the
        // folder's attributes are fresh); the open then looks the name up,
        // the forced statx asks the server for the file's attributes, and
        // the word is then read from the server, not from pages the client
        // kept since the file was read ahead.
        struct statx folderNow;
        ::statx(folder.fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_MTIME | STATX_CTIME,
                &folderNow);
        const FileDescriptor fresh(
            ::openat(folder.fd, name.name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (fresh.get() < 0 ||
            ::statx(fresh.get(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, kIdentityMask, &now) != 0)
            return false;
        ::posix_fadvise(fresh.get(), 0, 0, POSIX_FADV_DONTNEED);
    } else if (::statx(folder.fd, name.name.c_str(), AT_SYMLINK_NOFOLLOW, kIdentityMask, &now) !=
               0) {
        return false;
    }
    FileRecord record = RecordOf(now, {}, 0);
    if (record.device != identity.device || record.file != identity.file ||
        (now.stx_mode & S_IWUSR) == 0)
        return false;
    // The held file is the same inode: its generation and server identity,
    // if asked, still hold.
    record.generation = identity.generation;
    record.serverId = identity.serverId;
    identity = std::move(record);
    return true;
}

bool FlushesItself(const SharedFolder& folder, const FileRecord& identity) {
    // syncfs does not reach the server of a remote file system, nor a file
    // mounted from another file system.
    return folder.fileSystem.remote() ||
           identity.device != static_cast<std::uint64_t>(folder.device);
}

void NoteWrite(FileSystemsWritten& written, const SharedFolder& folder,
               const std::string& folderText) {
    for (const auto& fs : written.fileSystems)
        if (fs.device == folder.device) return;
    // Keep the descriptors few: confirm the oldest file system at once. Its
    // writes came before this file's, which is not written then.
    constexpr std::size_t kMaxFileSystems = 4;
    if (written.fileSystems.size() == kMaxFileSystems) {
        const int oldest = written.fileSystems.front().fd;
        written.fileSystems.erase(written.fileSystems.begin());
        if (const int error = SyncAndClose(oldest); error != 0)
            ThrowNotConfirmed(FolderWriteErrorMessage(folderText), folderText, error);
    }
    // The duplicate shares the directory's open file, opened before this
    // write, so syncfs on it reports any write-back error since.
    // Nothing is written yet: where no descriptor is to be had, the folder
    // is what cannot be opened (and a walk may free one and try again).
    const int fd = ::fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw Error(FolderOpenErrorMessage(folderText), folderText, Cause::System, errno);
    written.fileSystems.push_back({folder.device, fd});
}

void ConfirmWrites(FileSystemsWritten& written, const std::string& folderText) {
    // Every file system is confirmed, whatever another's says: each may hold
    // the only sign of its own lost writes. The first failure is reported.
    int firstError = 0;
    for (const auto& fs : written.fileSystems)
        if (const int error = SyncAndClose(fs.fd); error != 0 && firstError == 0)
            firstError = error;
    written.fileSystems.clear();
    if (firstError != 0)
        ThrowNotConfirmed(FolderWriteErrorMessage(folderText), folderText, firstError);
}

}  // namespace repair::files
