// The file services on Linux: every lookup is relative to an open directory,
// so no path is resolved twice and no symlink is followed into.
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
#include "repair/platform/file_services.h"
#include "repair/walk/folder_scan.h"

namespace repair::files {
namespace {

constexpr int kDataOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Outcome Failure(int errorNumber, Cause cause = Cause::System) {
    return {false, cause == Cause::System ? CauseOfErrno(errorNumber) : cause, errorNumber};
}

// Where each call is a round trip and syncfs does not reach the server: FUSE
// (which passes syncfs on only where the server asks for it), and network
// file systems, whose server is asked to flush by fsync.
bool IsRemoteFileSystem(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    constexpr unsigned long kFuse = 0x65735546;
    constexpr unsigned long kCifs = 0xFF534D42;
    constexpr unsigned long kSmb2 = 0xFE534D42;
    constexpr unsigned long kCeph = 0x00C36400;
    constexpr unsigned long kAfs = 0x5346414F;
    switch (static_cast<unsigned long>(fs.f_type)) {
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

// Takes ownership of `fd` whatever happens. A folder on the same file
// system as `near` is of its kind; any other is asked.
Outcome AdoptFolder(int fd, Folder& folder, const Folder* near) {
    if (fd < 0) return Failure(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Failure(error);
    }
    const bool remote =
        near != nullptr && near->device == st.st_dev ? near->remote : IsRemoteFileSystem(fd);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return Failure(error);
    }
    folder = Folder();
    folder.dir = dir;
    folder.device = st.st_dev;
    folder.inode = st.st_ino;
    folder.remote = remote;
    return {};
}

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

// A failed open says "permission denied"; say "read-only" where that is why.
[[noreturn]] void ThrowOpenFailure(int dirFd, const char* name, const std::string& path,
                                   int errorNumber) {
    struct stat st;
    if (errorNumber == EACCES && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)
        ThrowOpenError(path, Cause::ReadOnly, errorNumber);
    ThrowOpenError(path, CauseOfErrno(errorNumber), errorNumber);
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

bool RunningAsRoot() {
    static const bool root = ::geteuid() == 0;
    return root;
}

// Read-write, exclusive, never through a symlink, never blocking on a FIFO,
// and only a regular file with the owner's write bit: the read-only
// attribute must stop root too. Root does not follow a second name of
// another user's file out of a folder. With `mayDefer`, what would need a
// change (the write bit), a free descriptor or a lock refused now returns
// -1 instead, to be done whole at the file's turn. `st` is the file's.
int OpenDataFile(int dirFd, const char* name, const std::string& path, bool clearAttributes,
                 bool mayDefer, struct stat& st) {
    int fd = ::openat(dirFd, name, kDataOpenFlags);
    if (fd < 0 && mayDefer && (OutOfHandles(errno) || (errno == EACCES && clearAttributes)))
        return -1;
    if (fd < 0 && errno == EACCES && clearAttributes) fd = OpenAfterClearing(dirFd, name, path);
    if (fd < 0) ThrowOpenFailure(dirFd, name, path, errno);
    FileDescriptor file(fd);
    if (::fstat(file.get(), &st) != 0) ThrowOpenError(path, Cause::System, errno);
    if (!S_ISREG(st.st_mode)) ThrowOpenError(path, Cause::NotRegularFile);
    if (RunningAsRoot() && st.st_nlink > 1 && dirFd != AT_FDCWD) {
        struct stat folder;
        if (::fstat(dirFd, &folder) != 0) ThrowOpenError(path, Cause::System, errno);
        if (folder.st_uid != st.st_uid) ThrowOpenError(path, Cause::ForeignHardLink);
    }
    if ((st.st_mode & S_IWUSR) == 0) {
        if (clearAttributes && mayDefer) return -1;
        // Root opens anything; the mode is the one the file has now.
        if (!clearAttributes || ::fchmod(file.get(), (st.st_mode & 07777) | S_IWUSR) != 0)
            ThrowOpenError(path, Cause::ReadOnly);
    }
    // Whatever errno a refused lock gives (SMB says EACCES), the file is
    // held by someone else.
    if (RetryOnSignal([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) != 0) {
        if (mayDefer) return -1;
        ThrowOpenError(path, Cause::Locked, errno);
    }
    return file.release();
}

// Whether the open data file's status word is 2 or more; `value` gets it.
bool ReadIsBad(const FileDescriptor& file, const std::string& path,
               std::uint16_t* value = nullptr) {
    const std::uint16_t read = ReadStatusWord(file.get(), path);
    if (value != nullptr) *value = read;
    return read >= 2;
}

// Anything but a plain file (FIFO, device, symlink) is never opened.
void ThrowUnlessRegular(unsigned char type, const std::string& path) {
    if (type != DT_REG)
        ThrowOpenError(path, type == DT_LNK ? Cause::SymbolicLink : Cause::NotRegularFile);
}

// syncfs, then close; the errno of a failed syncfs, or 0.
int SyncAndClose(int fd) {
    const int error = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

void NoteWrite(WrittenFolders& written, int dirFd, dev_t device, const std::string& path) {
    for (const auto& fs : written.fileSystems)
        if (fs.device == device) return;
    // Keep the descriptors few: confirm the oldest file system at once.
    constexpr std::size_t kMaxFileSystems = 4;
    // Its writes came before this file's, which is not written then.
    if (written.fileSystems.size() == kMaxFileSystems) {
        const int oldest = written.fileSystems.front().fd;
        written.fileSystems.erase(written.fileSystems.begin());
        if (const int error = SyncAndClose(oldest); error != 0)
            throw Error(FolderWriteErrorMessage(written.folderText), written.folderText,
                        Cause::System, error);
    }
    // The duplicate shares the directory's open file, opened before this
    // write, so syncfs on it reports any write-back error since.
    const int fd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw Error(WriteErrorMessage(path), path, Cause::System, errno);
    written.fileSystems.push_back({device, fd});
}

void FlushAndClose(FileDescriptor& file, const std::string& path) {
    if (RetryOnSignal([&] { return ::fdatasync(file.get()); }) != 0)
        throw Error(WriteErrorMessage(path), path, Cause::System, errno);
    if (const int error = file.close(); error != 0)
        throw Error(WriteErrorMessage(path), path, Cause::System, error);
}

// Writes 0 into the status word of the open, locked `file`, which is on
// `fileDevice`, and closes it or hands it over for its flush. The file is
// at least 110 bytes long, so the write never extends it. `written` null:
// the write goes to storage before this returns. A file on a file system
// that syncfs does not reach, or on another than its folder's (a mount),
// is flushed by itself.
void WriteZeroWord(FileDescriptor& file, dev_t fileDevice, const SharedFolder& folder,
                   const std::string& path, std::uint16_t oldWord, WrittenFolders* written) {
    const bool flushItself = written == nullptr || folder.remote || fileDevice != folder.device;
    if (written != nullptr && written->beforeWrite) written->beforeWrite();
    if (!flushItself) NoteWrite(*written, folder.fd, folder.device, path);
    if (written != nullptr && written->journal) {
        struct stat st;
        if (::fstat(file.get(), &st) != 0)
            throw Error(WriteErrorMessage(path), path, Cause::System, errno);
        written->journal(RecordOf(st, path, oldWord));
    }
    static const unsigned char zero[2] = {0, 0};
    const ssize_t put =
        RetryOnSignal([&] { return ::pwrite(file.get(), zero, sizeof zero, kStatusWordOffset); });
    if (put < 0) throw Error(WriteErrorMessage(path), path, Cause::System, errno);
    if (put != static_cast<ssize_t>(sizeof zero))
        throw Error(WriteErrorMessage(path), path, Cause::ShortWrite);
    if (flushItself && written != nullptr && written->flushLater)
        return written->flushLater(UnflushedFile(file.release(), path));
    if (flushItself) return FlushAndClose(file, path);
    if (const int error = file.close(); error != 0)
        throw Error(WriteErrorMessage(path), path, Cause::System, error);
}

// `written` null: the write goes to storage before this returns.
bool CheckStatusWordAt(const SharedFolder& folder, const char* name, const std::string& path,
                       StatusAction action, bool clearAttributes, WrittenFolders* written) {
    struct stat st;
    FileDescriptor file(OpenDataFile(folder.fd, name, path, clearAttributes, false, st));
    std::uint16_t word = 0;
    const bool bad = ReadIsBad(file, path, &word);
    if (!bad || action == StatusAction::Test) return bad;

    WriteZeroWord(file, st.st_dev, folder, path, word, written);
    return true;
}

}  // namespace

std::uint16_t ReadStatusWord(int fd, const std::string& path) {
    unsigned char word[2];
    const ssize_t got =
        RetryOnSignal([&] { return ::pread(fd, word, sizeof word, kStatusWordOffset); });
    if (got < 0) throw Error(kReadErrorMessage, path, Cause::System, errno);
    if (got != static_cast<ssize_t>(sizeof word))
        throw Error(kReadErrorMessage, path, Cause::TooShort);
    return static_cast<std::uint16_t>(word[0] | (word[1] << 8));
}

FileRecord RecordOf(const struct stat& st, const std::string& path, std::uint16_t word) {
    FileRecord record;
    record.path = path;
    record.device = static_cast<std::uint64_t>(st.st_dev);
    record.file = static_cast<std::uint64_t>(st.st_ino);
    record.size = static_cast<std::uint64_t>(st.st_size);
    record.modified =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    record.oldWord = word;
    return record;
}

UnflushedFile::~UnflushedFile() {
    if (fd >= 0) ::close(fd);
}

WrittenFolders::~WrittenFolders() {
    for (const auto& fs : fileSystems) ::close(fs.fd);
}

Outcome OpenTopFolder(const std::string& path, Folder& folder) {
    // The folder the user named may itself be a link; what it holds is not
    // followed.
    return AdoptFolder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder, nullptr);
}

Outcome OpenSubFolder(Folder& parent, const Entry& entry, Folder& child) {
    return AdoptFolder(::openat(::dirfd(parent.dir), entry.name, kFolderOpenFlags), child, &parent);
}

bool NextEntry(Folder& folder, std::uint16_t mask, Entry& entry, Outcome& outcome) {
    if (folder.listedWhole) {
        if (folder.nextSaved < folder.rest.size()) {
            const SavedEntry& saved = folder.rest[folder.nextSaved++];
            entry.name = saved.name.c_str();
            entry.length = saved.name.size();
            entry.attributes = saved.attributes;
            entry.type = saved.type;
            entry.realDirectory = saved.realDirectory;
            return true;
        }
        if (folder.restError != 0) outcome = Failure(std::exchange(folder.restError, 0));
        return false;
    }
    const int dirFd = ::dirfd(folder.dir);
    for (;;) {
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
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
        }
        entry.type = type;
        entry.realDirectory = type == DT_DIR;

        // A symlink takes its target's kind; only look when the answer matters.
        bool directory = type == DT_DIR;
        bool regular = type == DT_REG;
        const bool filtersByKind = (mask & (kSystem | kDirectory)) != (kSystem | kDirectory);
        if (type == DT_LNK &&
            (filtersByKind || HasDataExtension(std::string_view(name, entry.length)))) {
            struct stat target;
            if (::fstatat(dirFd, name, &target, 0) == 0) {
                directory = S_ISDIR(target.st_mode);
                regular = S_ISREG(target.st_mode);
            }
        }
        entry.attributes = directory ? kDirectory : regular ? kArchive : kSystem;
        if (name[0] == '.') entry.attributes |= kHidden;
        return true;
    }
}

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
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? kEnough : std::min(limit.rlim_max, kEnough);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

void Suspend(Folder& folder, std::uint16_t mask) {
    if (!folder.listedWhole) {
        // Where a new stream would resume is not defined by a position of
        // this one, so the listing is finished now, with this stream.
        std::vector<SavedEntry> rest;
        Entry entry;
        Outcome listed;
        while (NextEntry(folder, mask, entry, listed))
            rest.push_back({std::string(entry.name, entry.length), entry.attributes, entry.type,
                            entry.realDirectory});
        folder.rest = std::move(rest);
        folder.nextSaved = 0;
        folder.restError = listed.ok ? 0 : listed.errorNumber;
        folder.listedWhole = true;
    }
    folder.Close();
}

bool IsSuspended(const Folder& folder) { return folder.dir == nullptr; }

Outcome Resume(Folder& folder, Folder& child) {
    // ".." is never a link, and the identity check catches a folder that was
    // moved or replaced while it was suspended.
    Folder reopened;
    const Outcome outcome = AdoptFolder(
        ::openat(::dirfd(child.dir), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC), reopened, &folder);
    if (!outcome.ok) return outcome;
    if (reopened.device != folder.device || reopened.inode != folder.inode)
        return {false, Cause::FolderChanged, 0};
    folder.dir = std::exchange(reopened.dir, nullptr);
    return {};
}

bool OutOfHandles(int errorNumber) { return errorNumber == EMFILE || errorNumber == ENFILE; }

bool CheckDataFile(Folder& folder, const Entry& entry, const std::string& fullPath,
                   StatusAction action, bool clearAttributes, WrittenFolders& written) {
    ThrowUnlessRegular(entry.type, fullPath);
    return CheckStatusWordAt(ShareFolder(folder), entry.name, fullPath, action, clearAttributes,
                             &written);
}

void FlushWrittenFile(UnflushedFile& file) {
    FileDescriptor fd(std::exchange(file.fd, -1));
    FlushAndClose(fd, file.path);
}

void ConfirmWrites(WrittenFolders& written, const std::string& folderText) {
    while (!written.fileSystems.empty()) {
        const int fd = written.fileSystems.front().fd;
        written.fileSystems.erase(written.fileSystems.begin());
        if (const int error = SyncAndClose(fd); error != 0)
            throw Error(FolderWriteErrorMessage(folderText), folderText, Cause::System, error);
    }
}

bool CheckDataFileAtPath(const std::string& path, StatusAction action) {
    // An embedded NUL would quietly name a different file.
    if (path.empty() || path.find('\0') != std::string::npos)
        ThrowOpenError(path, Cause::System, ENOENT);
    // A path given directly may name anything; look before opening so that a
    // device is never opened read-write.
    struct stat st;
    if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        ThrowOpenError(path, CauseOfErrno(errno), errno);
    if (S_ISLNK(st.st_mode)) ThrowOpenError(path, Cause::SymbolicLink);
    if (!S_ISREG(st.st_mode)) ThrowOpenError(path, Cause::NotRegularFile);
    return CheckStatusWordAt(SharedFolder{AT_FDCWD, st.st_dev, false}, path.c_str(), path, action,
                             false, nullptr);
}

PreparedFile::~PreparedFile() { Release(); }

bool PreparedFile::Release() {
    if (fd < 0) return false;
    ::close(std::exchange(fd, -1));
    return true;
}

bool IsSlowFileSystem(const Folder& folder) { return folder.remote; }

SharedFolder ShareFolder(const Folder& folder) {
    return {::dirfd(folder.dir), folder.device, folder.remote};
}

void DescribePreparedFile(const Entry& entry, const std::string& fullPath, PreparedFile& prepared) {
    prepared.name.assign(entry.name, entry.length);
    prepared.fullPath = fullPath;
    prepared.type = entry.type;
}

Preparation PrepareDataFile(const SharedFolder& folder, bool clearAttributes, bool keepRecord,
                            PreparedFile& prepared) noexcept {
    try {
        ThrowUnlessRegular(prepared.type, prepared.fullPath);
        struct stat st;
        const int fd = OpenDataFile(folder.fd, prepared.name.c_str(), prepared.fullPath,
                                    clearAttributes, true, st);
        if (fd < 0) return Preparation::Deferred;
        FileDescriptor file(fd);
        std::uint16_t word = 0;
        prepared.bad = ReadIsBad(file, prepared.fullPath, &word);
        // A bad file stays locked until its turn, when it is looked at again.
        if (prepared.bad) {
            if (keepRecord) prepared.record = RecordOf(st, prepared.fullPath, word);
            prepared.device = st.st_dev;
            prepared.inode = st.st_ino;
            prepared.fd = file.release();
        }
        return Preparation::Done;
    } catch (...) {
        prepared.error = std::current_exception();
        return Preparation::Failed;
    }
}

bool FinishDataFile(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                    PreparedFile& prepared, WrittenFolders& written) {
    if (prepared.fd < 0) return prepared.bad;
    FileDescriptor file(std::exchange(prepared.fd, -1));
    // Other programs do not honour the lock: the file may have been
    // renamed, replaced, shortened, mended or made read-only since it was
    // read. It is written only where one at a time could open it now.
    struct stat now;
    if (::fstatat(folder.fd, prepared.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != prepared.device || now.st_ino != prepared.inode ||
        (now.st_mode & S_IWUSR) == 0) {
        file.close();
        return CheckDataFileWhole(folder, action, clearAttributes, prepared, written);
    }
    std::uint16_t word = 0;
    if (!ReadIsBad(file, prepared.fullPath, &word)) return false;
    if (action == StatusAction::Test) return true;
    WriteZeroWord(file, prepared.device, folder, prepared.fullPath, word, &written);
    return true;
}

bool CheckDataFileWhole(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                        PreparedFile& prepared, WrittenFolders& written) {
    prepared.Release();
    ThrowUnlessRegular(prepared.type, prepared.fullPath);
    return CheckStatusWordAt(folder, prepared.name.c_str(), prepared.fullPath, action,
                             clearAttributes, &written);
}

}  // namespace repair::files
