#include "repair/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "repair/error.h"
#include "repair/status_word.h"
#include "repair/status_word_at.h"

namespace repair {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Takes ownership of `fd` whatever happens.
DirHandle OpenDirectory(int fd) {
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) ::close(fd);
    return DirHandle(dir);
}

constexpr std::string_view kExtension = ".qdr";

bool HasDataExtension(std::string_view name) {
    return name.size() >= kExtension.size() &&
           name.substr(name.size() - kExtension.size()) == kExtension;
}

struct Scan {
    const ScanOptions& options;
    std::vector<std::string>* badFiles;  // null for the rewrite
    StatusAction action;
    // The full path being built; each level appends to its own prefix, so a
    // whole walk reuses one buffer.
    std::string path;

    void Walk(DirHandle dir);
    void VisitEntry(int dirFd, const dirent& entry, std::size_t prefixLength);
};

void Scan::Walk(DirHandle dir) {
    if (!dir) return;
    const int dirFd = ::dirfd(dir.get());
    const std::size_t prefixLength = path.size();
    // A read error ends the enumeration quietly, like a folder that cannot be
    // opened.
    while (const dirent* entry = ::readdir(dir.get())) {
        VisitEntry(dirFd, *entry, prefixLength);
    }
    path.resize(prefixLength);
}

void Scan::VisitEntry(int dirFd, const dirent& entry, std::size_t prefixLength) {
    const char* name = entry.d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
    const std::string_view nameView(name);
    const bool dataName = HasDataExtension(nameView);

    unsigned char type = entry.d_type;
    struct stat st;
    bool haveStat = false;
    if (type == DT_UNKNOWN && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = IFTODT(st.st_mode);
        haveStat = true;
    }

    // A symlink takes its target's kind; only look when the answer matters.
    bool directory = type == DT_DIR;
    bool regular = type == DT_REG;
    const std::uint16_t mask = options.attributeMask;
    const bool filtersByKind = (mask & (kSystem | kDirectory)) != (kSystem | kDirectory);
    if (type == DT_LNK && (dataName || filtersByKind)) {
        struct stat target;
        if (::fstatat(dirFd, name, &target, 0) == 0) {
            directory = S_ISDIR(target.st_mode);
            regular = S_ISREG(target.st_mode);
        }
    }

    std::uint16_t attributes = directory ? kDirectory : regular ? kArchive : kSystem;
    if (name[0] == '.') attributes |= kHidden;
    if (attributes & (kHidden | kSystem | kVolumeLabel | kDirectory) & ~mask) return;

    path.resize(prefixLength);
    path.append(nameView);

    if (options.clearAttributes && type != DT_LNK) {
        // Only read-only can be cleared: hiding is part of the name. The
        // result goes unexamined, as a failure here is not the scan's concern.
        if (haveStat || ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if ((st.st_mode & S_IWUSR) == 0 && !S_ISLNK(st.st_mode))
                (void)::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW);
        }
    }

    if (directory) {
        path.push_back('/');
    } else if (dataName) {
        // Anything but a plain file (FIFO, device, symlink) is never opened.
        if (type != DT_REG) throw Error(OpenErrorMessage(path));
        if (CheckStatusWordAt(dirFd, name, path, action) && badFiles != nullptr)
            badFiles->push_back(path);
    }

    if (options.recurse && type == DT_DIR) {
        Walk(OpenDirectory(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    }
}

void RunScan(const std::string& folder, Scan& scan) {
    if (folder.empty()) throw Error(kNoFolderMessage);
    // A name with a NUL cannot exist; cut at it, it would name another folder.
    if (folder.find('\0') != std::string::npos) return;
    scan.path.reserve(folder.size() + 256);
    scan.path = folder;
    if (scan.path.back() != '/') scan.path.push_back('/');
    scan.Walk(OpenDirectory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

}  // namespace

void FindBadFiles(const std::string& folder, const ScanOptions& options,
                  std::vector<std::string>& badFiles, bool clearFirst) {
    if (folder.empty()) throw Error(kNoFolderMessage);
    if (clearFirst) badFiles.clear();
    Scan scan{options, &badFiles, StatusAction::Test, {}};
    RunScan(folder, scan);
}

void RewriteBadFiles(const std::string& folder, const ScanOptions& options) {
    Scan scan{options, nullptr, StatusAction::Reset, {}};
    RunScan(folder, scan);
}

}  // namespace repair
