// The journal's file work on Windows, through the wide API and long paths.
#include <shlobj.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "repair/data_file/status_word.h"
#include "repair/error.h"
#include "repair/platform/file_services.h"
#include "repair/platform/journal_io.h"

namespace repair::journal_io {
namespace {

std::string Environment(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value == nullptr ? "" : files::Narrow(value, std::wcslen(value));
}

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A journal's folder, held open without leave to rename or remove it, so
// that what is checked is what the path leads to while it is used: one rule
// for the journals read and written. The folder under %LOCALAPPDATA% is the
// user's by its access rights; what is checked is that no link leads to
// it. Not valid where it cannot be opened (`error`) or is a link (`refusal`).
files::FileHandle OpenTrustedFolder(const std::wstring& folder, int& error, std::string& refusal) {
    files::FileHandle held(::CreateFileW(
        folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!held.valid() || !files::AttributesOf(held.get(), tag)) {
        error = static_cast<int>(::GetLastError());
        return {};
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        refusal = "its folder is a symbolic link or junction";
        return {};
    }
    return held;
}

}  // namespace

// Only a full path counts, as on Linux: an empty or relative variable would
// put journals nowhere or wherever the command runs. Then the folder that
// Windows itself knows for it.
std::string DefaultFolder() {
    std::string local = Environment(L"LOCALAPPDATA");
    const bool absolute =
        (local.size() >= 3 && local[1] == ':' && (local[2] == '\\' || local[2] == '/')) ||
        local.starts_with("\\\\");
    if (!absolute) {
        local.clear();
        wchar_t* known = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known)))
            local = files::Narrow(known, std::wcslen(known));
        ::CoTaskMemFree(known);
    }
    return local.empty() ? "" : local + "\\qdrfix\\journal";
}

std::string UserName() { return Environment(L"USERNAME"); }
std::string HostName() { return Environment(L"COMPUTERNAME"); }
// A volume's serial number and a file's ID hold across boots.
std::string BootId() { return ""; }
char Separator() { return '\\'; }

std::string Absolute(const std::string& path) {
    const std::wstring wide = files::Widen(path);
    std::wstring full(wide.size() + MAX_PATH, L'\0');
    const DWORD got =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (got == 0 || got >= full.size()) return path;
    return files::Narrow(full.c_str(), got);
}

std::string FileInTheWay(const std::string& folder, int& error) {
    const std::string full = Absolute(folder);
    for (std::size_t at = 3; at <= full.size(); ++at) {
        if (at != full.size() && full[at] != '\\') continue;
        const DWORD attributes = ::GetFileAttributesW(files::LongPath(full.substr(0, at)).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            error = ERROR_DIRECTORY;
            return full.substr(0, at);
        }
    }
    return "";
}

Handle CreateNew(const std::string& folder, const std::string& name, int& error, bool& nameTaken,
                 std::string& refusal) {
    nameTaken = false;
    refusal.clear();
    const std::wstring wide = files::LongPath(folder);
    // Each level from the drive or share down; those that exist are kept.
    for (std::size_t at = wide.find(L'\\', 4); at != std::wstring::npos;
         at = wide.find(L'\\', at + 1))
        ::CreateDirectoryW(wide.substr(0, at).c_str(), nullptr);
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = static_cast<int>(::GetLastError());
        return {};
    }
    // A journal that its own undo would refuse is never started.
    const files::FileHandle held = OpenTrustedFolder(wide, error, refusal);
    if (!held.valid()) return {};
    HANDLE file =
        ::CreateFileW((wide + L"\\" + files::Widen(name)).c_str(), FILE_APPEND_DATA,
                      FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        error = static_cast<int>(code);
        nameTaken = code == ERROR_FILE_EXISTS;
        return {};
    }
    return Handle(reinterpret_cast<std::intptr_t>(file));
}

int AppendAndSync(const Handle& handle, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD put = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
        if (!::WriteFile(AsHandle(handle.get()), data.data() + done, size, &put, nullptr))
            return static_cast<int>(::GetLastError());
        if (put == 0) return ERROR_WRITE_FAULT;
        done += put;
    }
    if (!::FlushFileBuffers(AsHandle(handle.get()))) return static_cast<int>(::GetLastError());
    return 0;
}

// NTFS puts a new name on storage with the file's own flush.
void SyncFolder(const std::string&) {}

void Close(std::intptr_t handle) {
    if (handle != -1) ::CloseHandle(AsHandle(handle));
}

// Windows has no journal of another user's to trust by name: a journal is
// the reader's own, and its rights are the reader's.
int ReadTrusted(const std::string& path, const std::string&, TrustedRead& read) {
    read = {};
    const std::wstring wide = files::LongPath(path);
    const std::size_t slash = wide.rfind(L'\\');
    files::FileHandle folder;
    if (slash != std::wstring::npos && slash + 1 < wide.size()) {
        // A folder that cannot be opened here is told of by the file's open.
        int error = 0;
        folder = OpenTrustedFolder(wide.substr(0, slash), error, read.refusal);
        if (!read.refusal.empty()) return 0;
    }
    files::FileHandle file(::CreateFileW(wide.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return static_cast<int>(::GetLastError());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!files::AttributesOf(file.get(), tag)) return static_cast<int>(::GetLastError());
    if (files::IsLink(tag.FileAttributes, tag.ReparseTag)) {
        read.refusal = "it is a symbolic link";
        return 0;
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return static_cast<int>(::GetLastError());
        if (got == 0) return 0;
        read.data.append(buffer, got);
    }
}

std::string ReadHead(const std::string& path, std::size_t limit) {
    std::string data;
    files::FileHandle file(::CreateFileW(files::LongPath(path).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return data;
    data.resize(limit);
    std::size_t got = 0;
    while (got < limit) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(limit - got, 1 << 20));
        if (!::ReadFile(file.get(), data.data() + got, want, &n, nullptr) || n == 0) break;
        got += n;
    }
    data.resize(got);
    return data;
}

UserRights RightsOf(std::int64_t owner) {
    UserRights rights;
    rights.user = owner;
    if (owner >= 0) rights.refusal = RightsRefusal::NotHere;
    return rights;
}
WithRights::WithRights(const UserRights& rights) : refusal_(rights.refusal) {}
WithRights::~WithRights() = default;
void WithRights::Restore() {}

std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data{};
    files::FindHandle find(::FindFirstFileW((files::LongPath(folder) + L"\\*").c_str(), &data));
    if (!find.valid()) return names;
    do {
        names.push_back(files::Narrow(data.cFileName, std::wcslen(data.cFileName)));
    } while (::FindNextFileW(find.get(), &data));
    return names;
}

void Remove(const std::string& path) { ::DeleteFileW(files::LongPath(path).c_str()); }

}  // namespace repair::journal_io
