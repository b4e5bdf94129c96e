// The journal's file work on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "repair/error.h"
#include "repair/platform/file_services.h"
#include "repair/platform/journal_io.h"

namespace repair::journal_io {
namespace {

// Appends up to `limit` bytes of the open file to `data`; 0 or the error.
int ReadUpTo(int fd, std::size_t limit, std::string& data) {
    char buffer[65536];
    for (std::size_t left = limit; left > 0;) {
        // Never asks for more than is left, so a limit of 64 reads at most 64 bytes even from a
        // longer file. After an error, `data` keeps what was read before it.
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, left));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        left -= static_cast<std::size_t>(got);
    }
    return 0;
}

// Makes each level in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty part
// before a leading slash. EEXIST also covers a plain file with the last name, which the later open
// with O_DIRECTORY turns down.
int MakeFolders(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

}  // namespace

std::string DefaultFolder() {
    // The variable counts only when it is an absolute path.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string(state) + "/qdrfix/journal";
    std::string home;
    // An unset or relative HOME falls back to the password entry of the effective user. With
    // neither, the result is empty and there is no default folder.
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
        home = h;
    } else if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir) {
        home = user->pw_dir;
    }
    if (home.empty()) return "";
    return home + "/.local/state/qdrfix/journal";
}

std::string UserName() {
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_name)
        return user->pw_name;
    // A user without a password entry is named by number, such as "1000".
    return std::to_string(::geteuid());
}

std::string HostName() {
    // The zeroed last byte is kept out of the call's reach, because a name that is cut short may
    // come back without a terminator.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string BootId() {
    // The kernel ends the ID with a newline, which is trimmed so that IDs compare equal as plain
    // text. An unreadable file gives an empty ID.
    std::string id = ReadHead("/proc/sys/kernel/random/boot_id", 64);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
}

char Separator() { return '/'; }

// Works on the text alone: ".." and links stay in the result. An empty path, or one whose working
// folder cannot be found, comes back unchanged.
std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::string folder(4096, '\0');
    // ERANGE means the buffer is too small, so it doubles from 4096 to 8192 and so on.
    while (::getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) return path;
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    // In the root folder "x" becomes "/x", not "//x".
    return folder + (folder.back() == '/' ? "" : "/") + path;
}

std::string FileInTheWay(const std::string& folder, int& error) {
    const std::string full = Absolute(folder);
    // For "/a/f/c" where "f" is a file, "/a" passes and "/a/f" is returned. stat() follows links,
    // so a link to a folder is not in the way, and a missing level is passed over.
    for (std::size_t at = 1; at <= full.size(); ++at) {
        if (at != full.size() && full[at] != '/') continue;
        std::string part = full.substr(0, at);
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            error = ENOTDIR;
            return part;
        }
    }
    return "";
}

namespace {

std::string NameOfUser(uid_t uid) {
    if (const passwd* user = ::getpwuid(uid); user != nullptr && user->pw_name)
        return user->pw_name;
    return "user " + std::to_string(uid);
}

// Why a file or folder that `owner` should own may not be trusted; empty
// when it may. Root's own are trusted by everyone.
std::string Distrust(const struct stat& st, uid_t owner, const std::string& what, bool& shared) {
    // Ownership is judged first, and `shared` is set only once it passes. Mode 0644 is accepted;
    // 0664 is refused for its group write bit.
    if (st.st_uid != owner && st.st_uid != 0)
        return what + " belongs to " + NameOfUser(st.st_uid) + ", not to " + NameOfUser(owner);
    shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (shared) return what + " may be written by others";
    return "";
}

// A journal's folder, looked at as opened, so that what is checked is what
// is used: one rule for the journals read and those written. Not valid
// where it cannot be opened (`error`) or is not to be trusted (`refusal`).
files::FileDescriptor OpenTrustedFolder(const std::string& folder, uid_t owner, int& error,
                                        std::string& refusal, bool& shared) {
    // O_NOFOLLOW covers only the last part of the path; links in the levels above it are still
    // followed.
    files::FileDescriptor dir(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!dir.valid()) {
        error = errno;
        // A link and a plain file can fail with the same code, so lstat() tells them apart. A link
        // becomes a refusal with `error` back at 0; for a plain file the error stands.
        if ((error == ELOOP || error == ENOTDIR) && ::lstat(folder.c_str(), &st) == 0 &&
            S_ISLNK(st.st_mode)) {
            error = 0;
            refusal = "its folder " + folder + " is a symbolic link";
        }
        return {};
    }
    if (::fstat(dir.get(), &st) != 0) {
        error = errno;
        return {};
    }
    if (refusal = Distrust(st, owner, "its folder " + folder, shared); !refusal.empty()) return {};
    return dir;
}

}  // namespace

Handle CreateNew(const std::string& folder, const std::string& name, int& error, bool& nameTaken,
                 std::string& refusal) {
    nameTaken = false;
    refusal.clear();
    if ((error = MakeFolders(folder)) != 0) return {};
    // A journal that its own undo would refuse is never started.
    bool shared = false;
    // On a refusal `error` is still 0 from MakeFolders, so a caller has to look at `refusal` or
    // the handle, not at `error` alone.
    const files::FileDescriptor dir =
        OpenTrustedFolder(folder, ::geteuid(), error, refusal, shared);
    if (!dir.valid()) return {};
    // Created relative to the folder just checked, so a swap of the path in between changes
    // nothing. O_EXCL fails on a name that exists, even a dangling link, and O_APPEND puts each
    // write at the end.
    Handle file(::openat(dir.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        error = errno;
        nameTaken = error == EEXIST;
    }
    return file;
}

int AppendAndSync(const Handle& handle, const std::string& data) {
    const int fd = static_cast<int>(handle.get());
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take only a part: of 10 bytes, 6 may go out first and the next round sends
        // the other 4. After an error, the part already written stays in the file.
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        // Without this, a write that makes no progress would loop forever.
        if (put == 0) return EIO;
        done += static_cast<std::size_t>(put);
    }
    // fdatasync also stores the new file size, without which appended bytes could not be read
    // back. It runs even when `data` is empty.
    while (::fdatasync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

void SyncFolder(const std::string& folder) {
    const files::FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing a file does not promise that its name in the folder is stored; that takes a sync of
    // the folder. A failure is not reported.
    if (dir.get() >= 0) ::fsync(dir.get());
}

void Close(std::intptr_t handle) {
    // Handle calls this for its empty value of -1 too, after a move or a release, so negative
    // values must be ignored.
    if (handle >= 0) ::close(static_cast<int>(handle));
}

// A refusal also returns 0, so the caller must check `read.refusal` before using the data.
int ReadTrusted(const std::string& path, const std::string& trustedUser, TrustedRead& read) {
    read = {};
    uid_t owner = ::geteuid();
    if (!trustedUser.empty()) {
        const passwd* user = ::getpwnam(trustedUser.c_str());
        if (user == nullptr) {
            read.refusal = "there is no user " + trustedUser;
            return 0;
        }
        // The named user takes the place of the one running this: the journal and its folder must
        // then belong to that user or to root.
        owner = user->pw_uid;
    }
    const std::size_t slash = path.rfind('/');
    // "a/b" splits into "a" and "b", "/b" into "/" and "b", and a bare "b" is looked for in ".". A
    // path ending in a slash leaves no name and is an error.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return EISDIR;
    int error = 0;
    const files::FileDescriptor dir =
        OpenTrustedFolder(folder, owner, error, read.refusal, read.shared);
    if (!dir.valid()) return error;
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the check for a regular
    // file then turns it away. Opening relative to `dir` ties the file to the folder that was
    // checked.
    const files::FileDescriptor file(::openat(
        dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        // With O_NOFOLLOW, ELOOP here means that the name itself is a link, which is a refusal and
        // not a system error.
        if (errno != ELOOP) return errno;
        read.refusal = "it is a symbolic link";
        return 0;
    }
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (read.refusal = Distrust(st, owner, "it", read.shared); !read.refusal.empty()) return 0;
    // Root's rights only for root's journals: another's restores what its
    // owner could have written.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) read.owner = st.st_uid;
    // The largest size_t means no limit: the file is read to its end.
    return ReadUpTo(file.get(), std::numeric_limits<std::size_t>::max(), read.data);
}

std::string ReadHead(const std::string& path, std::size_t limit) {
    std::string data;
    const files::FileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    // The result is dropped, so a read that fails midway returns the bytes it got before.
    if (file.get() >= 0) ReadUpTo(file.get(), limit, data);
    return data;
}

// The names come in the system's order and include "." and "..". They are copied, as each
// readdir() may overwrite the last entry.
std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
    return names;
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

namespace {

// The raw calls, as glibc's setgroups changes every thread of the process;
// the kernel's are this thread's alone.
#ifdef SYS_setfsuid32
constexpr long kSetFsUid = SYS_setfsuid32, kSetFsGid = SYS_setfsgid32;
// Where these names exist, the calls without the suffix take 16-bit IDs and could not carry a
// larger one.
constexpr long kSetGroups = SYS_setgroups32, kGetGroups = SYS_getgroups32;
#else
constexpr long kSetFsUid = SYS_setfsuid, kSetFsGid = SYS_setfsgid;
constexpr long kSetGroups = SYS_setgroups, kGetGroups = SYS_getgroups;
#endif

// Sets the ID, and whether it is now in force: the call says nothing of a
// failure but returns the ID before it, so a second call reads it back.
bool SetFileSystemId(long call, std::uint32_t id) {
    ::syscall(call, id);
    // Going from 0 to 1000, the first call returns 0 and this one 1000 if the change took, or 0 if
    // it was denied.
    return static_cast<std::uint32_t>(::syscall(call, id)) == id;
}

bool GroupsOfThread(std::vector<std::uint32_t>& groups) {
    // A size of 0 only asks for the count; the second call fills the list and must agree with it.
    const long count = ::syscall(kGetGroups, 0, nullptr);
    if (count < 0) return false;
    groups.resize(static_cast<std::size_t>(count));
    return ::syscall(kGetGroups, count, groups.data()) == count;
}

// Only a change asks for the right to make it.
bool SetGroupsOfThread(const std::vector<std::uint32_t>& groups) {
    // A thread that already has these groups passes without privilege. Otherwise they are set and
    // read back. The comparison is by position, so `groups` must be in the kernel's order, as
    // RightsOf leaves them.
    std::vector<std::uint32_t> now;
    if (GroupsOfThread(now) && now == groups) return true;
    return ::syscall(kSetGroups, groups.size(), groups.data()) == 0 && GroupsOfThread(now) &&
           now == groups;
}

}  // namespace

UserRights RightsOf(std::int64_t owner) {
    UserRights rights;
    rights.user = owner;
    if (owner < 0) return rights;
    const auto uid = static_cast<uid_t>(owner);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // The strings of `entry` live in `buffer`, which doubles from 16384 until they fit.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    // `found` is null both for an unknown user and for a failed lookup; both end as UnknownUser.
    if (found == nullptr || found->pw_name == nullptr) {
        rights.refusal = RightsRefusal::UnknownUser;
        return rights;
    }
    rights.name = found->pw_name;
    rights.group = found->pw_gid;
    for (int count = 64; count <= 65536;) {
        std::vector<gid_t> list(static_cast<std::size_t>(count));
        const int room = count;
        // On failure `count` becomes the number needed. With room for 64 and 100 needed, the next
        // try uses 128, the larger of 100 and twice the room. Past 65536 the loop gives up.
        if (::getgrouplist(found->pw_name, found->pw_gid, list.data(), &count) >= 0) {
            // As the kernel keeps them, so that they can be compared.
            rights.groups.assign(list.begin(), list.begin() + count);
            std::sort(rights.groups.begin(), rights.groups.end());
            rights.groups.erase(std::unique(rights.groups.begin(), rights.groups.end()),
                                rights.groups.end());
            return rights;
        }
        count = std::max(count, room * 2);
    }
    rights.refusal = RightsRefusal::NotTaken;
    return rights;
}

WithRights::WithRights(const UserRights& rights) {
    // With no other user to stand in for, nothing is changed and the destructor has nothing to
    // undo.
    if (rights.user < 0) return;
    if (rights.refusal != RightsRefusal::None) {
        refusal_ = rights.refusal;
        return;
    }
    if (!GroupsOfThread(savedGroups_)) {
        refusal_ = RightsRefusal::NotTaken;
        return;
    }
    // -1 is no valid ID, so these calls change nothing and just return the current one.
    savedUser_ = ::syscall(kSetFsUid, static_cast<std::uint32_t>(-1));
    savedGroup_ = ::syscall(kSetFsGid, static_cast<std::uint32_t>(-1));
    // Set before the first change, so that Restore also undoes one that got only halfway.
    changed_ = true;
    // Only the IDs used for file access change; the effective user stays, so geteuid() answers as
    // before. When the file system user goes from 0 to another, the kernel also suspends root's
    // power to override file permissions.
    if (!SetGroupsOfThread(rights.groups) || !SetFileSystemId(kSetFsGid, rights.group) ||
        !SetFileSystemId(kSetFsUid, static_cast<std::uint32_t>(rights.user))) {
        Restore();
        refusal_ = RightsRefusal::NotTaken;
    }
}

// Has to run on the thread that constructed the object, since the IDs belong to that thread alone.
WithRights::~WithRights() { Restore(); }

void WithRights::Restore() {
    // Clearing the flag makes this a one-time step: after a failed constructor has restored, the
    // destructor does nothing.
    if (!std::exchange(changed_, false)) return;
    if (!SetFileSystemId(kSetFsUid, static_cast<std::uint32_t>(savedUser_)) ||
        !SetFileSystemId(kSetFsGid, static_cast<std::uint32_t>(savedGroup_)) ||
        !SetGroupsOfThread(savedGroups_))
        // A thread left with another user's rights must not go on.
        std::abort();
}

}  // namespace repair::journal_io
