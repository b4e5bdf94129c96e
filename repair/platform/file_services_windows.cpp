// The file services on Windows, through the wide Win32 API and long paths.
// Folders being listed are held open, so no path that the walk builds can
// be redirected, and no junction or symbolic link is ever descended into.
#include <cstring>

#include "repair/platform/file_services.h"
#include "repair/walk/folder_scan.h"
#include "repair/data_file/status_word.h"

namespace repair::files {

std::wstring Widen(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        std::uint32_t code = 0xFFFD;
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else {
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (need != 0 && need <= 4 && i + need <= n && c < 0xF5) {
                std::uint32_t value = c & (0x7F >> need);
                std::size_t k = 1;
                for (; k < need && (s[i + k] & 0xC0) == 0x80; ++k)
                    value = value << 6 | (s[i + k] & 0x3F);
                const std::uint32_t least = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (k == need && value >= least && value <= 0x10FFFF) {
                    code = value;
                    length = need;
                }
            }
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
        i += length;
    }
    return out;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
    std::string out;
    out.reserve(length * 3 / 2);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(text[i]);
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) +
                   (static_cast<std::uint16_t>(text[++i]) - 0xDC00);
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | code >> 18));
            out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::wstring LongPath(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.empty()) return wide;
    std::wstring full(wide.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD got =
            ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (got == 0) return wide;
        if (got < full.size()) {
            full.resize(got);
            break;
        }
        full.resize(got);
    }
    if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device stays a device
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

namespace {

constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

Outcome Failure(DWORD error) { return {false, Cause::System, static_cast<int>(error)}; }

bool IsLink(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

// Attributes and reparse tag of what the handle opened.
bool AttributesOf(HANDLE handle, FILE_ATTRIBUTE_TAG_INFO& info) {
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) != 0;
}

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

[[noreturn]] void ThrowOpenError(const std::string& path, Cause cause, DWORD error = 0) {
    throw Error(OpenErrorMessage(path), path, cause, static_cast<int>(error));
}

[[noreturn]] void ThrowOpenFailure(const std::wstring& wide, const std::string& path, DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        ThrowOpenError(path, Cause::Locked, error);
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                ThrowOpenError(path, Cause::NotRegularFile, error);
            if (attributes & FILE_ATTRIBUTE_READONLY) ThrowOpenError(path, Cause::ReadOnly, error);
        }
    }
    ThrowOpenError(path, Cause::System, error);
}

// Read-write with no sharing, so no other program has the file open while
// it is tested or reset. A link is refused, not opened through.
FileHandle OpenDataFile(const std::wstring& wide, const std::string& path) {
    constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
    FileHandle file(::CreateFileW(wide.c_str(), kAccess, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) ThrowOpenFailure(wide, path, ::GetLastError());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!AttributesOf(file.get(), tag)) ThrowOpenError(path, Cause::System, ::GetLastError());
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) ThrowOpenError(path, Cause::NotRegularFile);
    if (IsLink(tag.FileAttributes, tag.ReparseTag)) ThrowOpenError(path, Cause::SymbolicLink);
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) ThrowOpenError(path, Cause::NotRegularFile);
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Not a link (a cloud or deduplicated file, say): its data is read
        // through the normal open. The same file must come back.
        BY_HANDLE_FILE_INFORMATION before{}, after{};
        if (!::GetFileInformationByHandle(file.get(), &before))
            ThrowOpenError(path, Cause::System, ::GetLastError());
        file.reset();
        file.reset(::CreateFileW(wide.c_str(), kAccess, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) ThrowOpenFailure(wide, path, ::GetLastError());
        if (!::GetFileInformationByHandle(file.get(), &after))
            ThrowOpenError(path, Cause::System, ::GetLastError());
        if (after.dwVolumeSerialNumber != before.dwVolumeSerialNumber ||
            after.nFileIndexHigh != before.nFileIndexHigh ||
            after.nFileIndexLow != before.nFileIndexLow)
            ThrowOpenError(path, Cause::FolderChanged);
    }
    return file;
}

OVERLAPPED AtStatusWord() {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(kStatusWordOffset);
    return at;
}

// Whether the open data file's status word is 2 or more; `value` gets it.
bool ReadIsBad(HANDLE file, const std::string& path, std::uint16_t* value = nullptr) {
    const std::uint16_t read = ReadStatusWord(file, path);
    if (value != nullptr) *value = read;
    return read >= 2;
}

// The open file as the journal keeps it.
FileRecord RecordOf(HANDLE file, const std::string& path, std::uint16_t word) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
        throw Error(WriteErrorMessage(path), path, Cause::System, ::GetLastError());
    return files::RecordOf(info, path, word);
}

void FlushAndClose(FileHandle& file, const std::string& path) {
    if (!::FlushFileBuffers(file.get()))
        throw Error(WriteErrorMessage(path), path, Cause::System, ::GetLastError());
    if (!::CloseHandle(file.release()))
        throw Error(WriteErrorMessage(path), path, Cause::System, ::GetLastError());
}

// Writes 0 into the status word of the open file, whose word was `oldWord`,
// and flushes it, or hands it over for its flush. `written` null: on storage
// before this returns.
void WriteZeroWord(FileHandle& file, const std::string& path, std::uint16_t oldWord,
                   WrittenFolders* written) {
    if (written != nullptr && written->beforeWrite) written->beforeWrite();
    if (written != nullptr && written->journal)
        written->journal(RecordOf(file.get(), path, oldWord));
    static const unsigned char zero[2] = {0, 0};
    DWORD put = 0;
    OVERLAPPED writeAt = AtStatusWord();
    if (!::WriteFile(file.get(), zero, sizeof zero, &put, &writeAt))
        throw Error(WriteErrorMessage(path), path, Cause::System, ::GetLastError());
    if (put != sizeof zero) throw Error(WriteErrorMessage(path), path, Cause::ShortWrite);
    if (written != nullptr && written->flushLater)
        return written->flushLater(UnflushedFile{std::move(file), path});
    FlushAndClose(file, path);
}

bool CheckStatusWord(const std::wstring& wide, const std::string& path, StatusAction action,
                     WrittenFolders* written) {
    FileHandle file = OpenDataFile(wide, path);
    std::uint16_t word = 0;
    const bool bad = ReadIsBad(file.get(), path, &word);
    if (!bad || action == StatusAction::Test) return bad;
    WriteZeroWord(file, path, word, written);
    return true;
}

}  // namespace

std::uint16_t ReadStatusWord(HANDLE file, const std::string& path) {
    unsigned char word[2];
    DWORD got = 0;
    OVERLAPPED readAt = AtStatusWord();
    if (!::ReadFile(file, word, sizeof word, &got, &readAt)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_HANDLE_EOF) throw Error(kReadErrorMessage, path, Cause::System, error);
        got = 0;
    }
    if (got != sizeof word) throw Error(kReadErrorMessage, path, Cause::TooShort);
    return static_cast<std::uint16_t>(word[0] | (word[1] << 8));
}

FileRecord RecordOf(const BY_HANDLE_FILE_INFORMATION& info, const std::string& path,
                    std::uint16_t word) {
    // 100 ns since 1601 to nanoseconds since 1970.
    const auto ticks = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
        info.ftLastWriteTime.dwLowDateTime);
    return {path,
            info.dwVolumeSerialNumber,
            static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
            static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
            (ticks - 116444736000000000LL) * 100,
            word,
            0};
}

bool IsOnShare(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return true;
    std::wstring volume(path.size() + 1, L'\0');
    if (!::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return false;
    volume.resize(std::wcslen(volume.c_str()));
    if (volume.rfind(L"\\\\?\\UNC\\", 0) == 0) return true;
    // GetDriveTypeW wants a drive's root as "C:\", not in the long form.
    if (volume.rfind(L"\\\\?\\", 0) == 0 && volume.size() > 5 && volume[5] == L':')
        volume.erase(0, 4);
    return ::GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE;
}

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

bool NextEntry(Folder& folder, std::uint16_t mask, Entry& entry, Outcome& outcome) {
    (void)mask;  // the walk filters by the attributes given here
    if (folder.listedWhole) {
        if (folder.nextSaved < folder.rest.size()) {
            const SavedEntry& saved = folder.rest[folder.nextSaved++];
            DescribeEntry(folder, saved.name.c_str(), saved.attributes, saved.reparseTag, entry);
            return true;
        }
        if (folder.restError != 0) outcome = Failure(std::exchange(folder.restError, 0));
        return false;
    }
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

void Suspend(Folder& folder, std::uint16_t mask) {
    if (!folder.listedWhole) {
        // A new listing would not be the same one, so this one is finished
        // now and kept.
        std::vector<SavedEntry> rest;
        Entry entry;
        Outcome listed;
        while (NextEntry(folder, mask, entry, listed))
            rest.push_back({entry.wideName, entry.fileAttributes, entry.reparseTag});
        folder.rest = std::move(rest);
        folder.nextSaved = 0;
        folder.restError = listed.ok ? 0 : static_cast<DWORD>(listed.errorNumber);
        folder.listedWhole = true;
    }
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

void ClearEntryAttributes(Folder& folder, const Entry& entry) {
    // A link is left alone, and so is what it points to.
    if (!HasAttributesToClear(entry)) return;
    const DWORD cleared =
        entry.fileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    ::SetFileAttributesW((folder.path + entry.wideName).c_str(),
                         cleared == 0 ? FILE_ATTRIBUTE_NORMAL : cleared);
}

bool CheckDataFile(Folder& folder, const Entry& entry, const std::string& fullPath,
                   StatusAction action, bool clearAttributes, WrittenFolders& written) {
    (void)clearAttributes;  // done for every entry before it is examined
    if (entry.link) ThrowOpenError(fullPath, Cause::SymbolicLink);
    return CheckStatusWord(folder.path + entry.wideName, fullPath, action, &written);
}

void ConfirmWrites(WrittenFolders& written, const std::string& folderText) {
    // Each file was flushed by itself.
    (void)written;
    (void)folderText;
}

bool CheckDataFileAtPath(const std::string& path, StatusAction action) {
    // An embedded NUL would quietly name a different file.
    if (path.empty() || path.find('\0') != std::string::npos)
        ThrowOpenError(path, Cause::System, ERROR_FILE_NOT_FOUND);
    return CheckStatusWord(LongPath(path), path, action, nullptr);
}

bool IsSlowFileSystem(const Folder& folder) { return folder.remote; }

SharedFolder ShareFolder(const Folder& folder) { return {folder.path, folder.remote}; }

void DescribePreparedFile(const Entry& entry, const std::string& fullPath, PreparedFile& prepared) {
    prepared.wideName = entry.wideName;
    prepared.fullPath = fullPath;
    prepared.link = entry.link;
}

Preparation PrepareDataFile(const SharedFolder& folder, bool clearAttributes, bool keepRecord,
                            PreparedFile& prepared) noexcept {
    // The walk took read-only and hidden off before handing the file out.
    (void)clearAttributes;
    try {
        if (prepared.link) ThrowOpenError(prepared.fullPath, Cause::SymbolicLink);
        FileHandle file;
        try {
            file = OpenDataFile(folder.path + prepared.wideName, prepared.fullPath);
        } catch (const Error& e) {
            // Held by someone (maybe by a second name of ours in flight), or
            // no handle free: tried again, whole, at its turn.
            if (e.cause() == Cause::Locked || OutOfHandles(e.errorNumber()))
                return Preparation::Deferred;
            throw;
        }
        std::uint16_t word = 0;
        prepared.bad = ReadIsBad(file.get(), prepared.fullPath, &word);
        if (prepared.bad) {
            // A round trip on a share: only where a journal needs it.
            if (keepRecord) prepared.record = RecordOf(file.get(), prepared.fullPath, word);
            prepared.file = std::move(file);
        }
        return Preparation::Done;
    } catch (...) {
        prepared.error = std::current_exception();
        return Preparation::Failed;
    }
}

bool FinishDataFile(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                    PreparedFile& prepared, WrittenFolders& written) {
    if (!prepared.file.valid()) return prepared.bad;
    // Held with no sharing since it was read, so its name still leads to
    // it; a mapped view may still have changed it, so it is read again.
    // Another program may have made it read-only: then it is taken whole,
    // and refused as one at a time would refuse it.
    FileHandle file = std::move(prepared.file);
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY)) {
        file.reset();
        return CheckDataFileWhole(folder, action, clearAttributes, prepared, written);
    }
    std::uint16_t word = 0;
    if (!ReadIsBad(file.get(), prepared.fullPath, &word)) return false;
    if (action == StatusAction::Test) return true;
    WriteZeroWord(file, prepared.fullPath, word, &written);
    return true;
}

bool CheckDataFileWhole(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                        PreparedFile& prepared, WrittenFolders& written) {
    (void)clearAttributes;
    prepared.Release();
    if (prepared.link) ThrowOpenError(prepared.fullPath, Cause::SymbolicLink);
    return CheckStatusWord(folder.path + prepared.wideName, prepared.fullPath, action, &written);
}

void FlushWrittenFile(UnflushedFile& file) { FlushAndClose(file.file, file.path); }

}  // namespace repair::files
