// The folders of a walk on Windows, through the wide Win32 API and long
// paths. Folders being listed are held open, so no path that the walk builds
// can be redirected, and no junction or symbolic link is ever descended into.
#include <cstring>

#include "repair/file_values.h"
#include "repair/platform/file_services.h"

namespace repair::files {

namespace {

constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

Outcome Failure(DWORD error) { return {false, Cause::System, static_cast<int>(error)}; }

// Opens the folder and lists it; through a link only when `followLink`.
Outcome OpenFolderAt(std::wstring path, Folder& folder, bool followLink) {
    const DWORD flags =
        FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    FileHandle directory(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                       kFolderShare, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!directory.valid()) return Failure(::GetLastError());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!AttributesOf(directory.get(), tag) ||
        !::GetFileInformationByHandle(directory.get(), &info))
        return Failure(::GetLastError());
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Failure(ERROR_DIRECTORY);
    if (!followLink && IsLink(tag.FileAttributes, tag.ReparseTag))
        return {false, Cause::SymbolicLink, ERROR_CANT_ACCESS_FILE};

    Folder opened;
    opened.path = std::move(path);
    opened.find.reset(::FindFirstFileExW((opened.path + L"*").c_str(), FindExInfoBasic,
                                         &opened.data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
    if (!opened.find.valid()) {
        const DWORD error = ::GetLastError();
        // An empty folder has at least "." and ".."; a root has none.
        if (error != ERROR_FILE_NOT_FOUND) return Failure(error);
    } else {
        opened.pending = true;
    }
    opened.directory = std::move(directory);
    opened.volume = info.dwVolumeSerialNumber;
    opened.fileIndex = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    folder = std::move(opened);
    return {};
}

}  // namespace

Outcome OpenTopFolder(const std::string& path, Folder& folder) {
    std::wstring wide = LongPath(path);
    if (wide.empty()) return Failure(ERROR_PATH_NOT_FOUND);
    if (wide.back() != L'\\') wide.push_back(L'\\');
    // The folder the user named may itself be a link; what it holds is not
    // followed.
    const Outcome outcome = OpenFolderAt(std::move(wide), folder, true);
    if (outcome.ok) folder.remote = IsOnShare(folder.path);
    return outcome;
}

Outcome OpenSubFolder(Folder& parent, const Entry& entry, Folder& child) {
    // The parent is held open, so this path can only name its entry; the
    // entry itself is checked again once open.
    const Outcome outcome = OpenFolderAt(parent.path + entry.wideName + L'\\', child, false);
    if (outcome.ok) child.remote = parent.remote;
    return outcome;
}

// Fills `entry` from what the system reported; `name` stays where it is
// until the next entry.
void DescribeEntry(Folder& folder, const wchar_t* name, DWORD attributes, DWORD reparseTag,
                   Entry& entry) {
    folder.name = Narrow(name, std::wcslen(name));
    entry.name = folder.name.c_str();
    entry.length = folder.name.size();
    entry.wideName = name;
    entry.fileAttributes = attributes;
    entry.reparseTag = reparseTag;
    entry.attributes = static_cast<std::uint16_t>(attributes & kAllAttributes);
    entry.link = IsLink(attributes, reparseTag);
    entry.realDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !entry.link;
}

bool ListNext(Folder& folder, std::uint16_t mask, Entry& entry, Outcome& outcome) {
    (void)mask;  // the walk filters by the attributes given here
    for (;;) {
        if (!folder.pending) {
            if (!folder.find.valid()) return false;
            if (!::FindNextFileW(folder.find.get(), &folder.data)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_NO_MORE_FILES) outcome = Failure(error);
                folder.find.reset();
                return false;
            }
        }
        folder.pending = false;
        const WIN32_FIND_DATAW& data = folder.data;
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0')))
            continue;
        DescribeEntry(folder, name, data.dwFileAttributes, data.dwReserved0, entry);
        return true;
    }
}

std::size_t OpenFolderBudget() {
    // Handles are plentiful; suspending is for trees deeper than any real one.
    return 128;
}

// A process may hold millions of handles; this is what a scan plans with.
std::size_t HandleLimit() { return 65536; }

void RaiseHandleLimit() {}

SavedEntry SaveEntry(const Entry& entry) {
    return {entry.wideName, entry.fileAttributes, entry.reparseTag};
}

void DescribeSaved(Folder& folder, const SavedEntry& saved, Entry& entry) {
    DescribeEntry(folder, saved.name.c_str(), saved.attributes, saved.reparseTag, entry);
}

FolderId IdentityOf(const Folder& folder) { return {folder.volume, folder.fileIndex}; }

Outcome LookUp(Folder& folder, const std::string& name, SavedEntry& saved) {
    const std::wstring wide = Widen(name);
    FileHandle entry(::CreateFileW(
        (folder.path + wide).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!entry.valid()) return Failure(::GetLastError());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!AttributesOf(entry.get(), tag)) return Failure(::GetLastError());
    saved = {wide, tag.FileAttributes, tag.ReparseTag};
    return {};
}

void CloseFolder(Folder& folder) {
    folder.find.reset();
    folder.directory.reset();
}

bool IsSuspended(const Folder& folder) { return !folder.directory.valid(); }

Outcome Resume(Folder& folder, Folder& child) {
    (void)child;
    Folder reopened;
    // The identity check below, not the path, says whether it is the same.
    const Outcome outcome = OpenFolderAt(folder.path, reopened, true);
    if (!outcome.ok) return outcome;
    if (reopened.volume != folder.volume || reopened.fileIndex != folder.fileIndex)
        return {false, Cause::FolderChanged, 0};
    // The listing goes on from memory; only the hold on the folder is new.
    folder.directory = std::move(reopened.directory);
    return {};
}

bool OutOfHandles(int errorNumber) {
    return errorNumber == ERROR_TOO_MANY_OPEN_FILES || errorNumber == ERROR_NO_SYSTEM_RESOURCES;
}

// A file's name with a separator after it is no valid name to Windows.
bool NotAFolder(int errorNumber) {
    return errorNumber == ERROR_DIRECTORY || errorNumber == ERROR_INVALID_NAME;
}

void ClearEntryAttributes(Folder& folder, const Entry& entry) {
    // A link is left alone, and so is what it points to.
    if (!HasAttributesToClear(entry)) return;
    const DWORD cleared =
        entry.fileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ::SetFileAttributesW((folder.path + entry.wideName).c_str(),
                         cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared);
}

bool IsSlowFileSystem(const Folder& folder) { return folder.remote; }

SharedFolder ShareFolder(const Folder& folder) { return {folder.path, folder.remote}; }

}  // namespace repair::files
