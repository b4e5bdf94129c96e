// The data files on Windows: opened with no sharing, so that while one is
// held no other program can open, change, rename or delete it.
#include "repair/data_file/status_word.h"
#include "repair/platform/file_services.h"

namespace repair::files {
namespace {

[[noreturn]] void ThrowOpenError(const std::string& path, Cause cause, DWORD error = 0) {
    throw Error(OpenErrorMessage(path), path, cause, static_cast<int>(error));
}

[[noreturn]] void ThrowOpenFailure(const std::wstring& wide, const std::string& path, DWORD error) {
    if (CauseOfSystemError(static_cast<int>(error)) == Cause::Locked)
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

[[noreturn]] void ThrowWriteError(const std::string& path, Cause cause, DWORD error = 0) {
    throw Error(WriteErrorMessage(path), path, cause, static_cast<int>(error));
}

// Read-write with no sharing, so no other program has the file open while
// it is tested or reset. A link is refused, not opened through.
FileHandle OpenWide(const std::wstring& wide, const std::string& path) {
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

// The file as the journal keeps it, from its information and status word.
FileRecord RecordOf(const BY_HANDLE_FILE_INFORMATION& info, const std::string& path,
                    std::uint16_t word) {
    // 100 ns since 1601 to nanoseconds since 1970.
    const auto nanoseconds = [](const FILETIME& t) {
        const auto ticks = static_cast<std::int64_t>(
            static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime);
        return (ticks - 116444736000000000LL) * 100;
    };
    FileRecord record;
    record.path = path;
    record.device = info.dwVolumeSerialNumber;
    // On NTFS the 64-bit ID holds the entry's sequence number, which a new
    // file in a reused entry does not share.
    record.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    record.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    // The creation time is no birth time: any program may set it, NTFS
    // gives a new file the old one's under the same name, and wine reports
    // the inode's change time.
    record.modified = nanoseconds(info.ftLastWriteTime);
    record.oldWord = word;
    return record;
}

}  // namespace

FileName NameOf(const Entry& entry) { return {entry.wideName, entry.link}; }

void NameAtPath(const std::string& path, SharedFolder& folder, FileName& name) {
    // An embedded NUL would quietly name a different file.
    if (path.empty() || path.find('\0') != std::string::npos)
        ThrowOpenError(path, Cause::System, ERROR_FILE_NOT_FOUND);
    folder = {};
    name = {LongPath(path), false};
}

DataFile OpenDataFile(const SharedFolder& folder, const FileName& name, const std::string& path,
                      bool clearAttributes, bool mayDefer, FileRecord& identity) {
    // The walk took read-only and hidden off before it came to the file, and
    // nothing is learnt of the file without a call of its own.
    (void)clearAttributes;
    (void)identity;
    if (name.link) ThrowOpenError(path, Cause::SymbolicLink);
    try {
        return OpenWide(folder.path + name.wideName, path);
    } catch (const Error& e) {
        // Held by someone (maybe by a second name of ours in flight), or no
        // handle free: tried again, whole, at its turn.
        if (mayDefer && (e.cause() == Cause::Locked || OutOfHandles(e.errorNumber()))) return {};
        throw;
    }
}

std::uint16_t ReadStatusWord(const DataFile& file, const std::string& path) {
    unsigned char word[2];
    DWORD got = 0;
    OVERLAPPED readAt = AtStatusWord();
    if (!::ReadFile(file.get(), word, sizeof word, &got, &readAt)) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_HANDLE_EOF) throw Error(kReadErrorMessage, path, Cause::System, error);
        got = 0;
    }
    if (got != sizeof word) throw Error(kReadErrorMessage, path, Cause::TooShort);
    return static_cast<std::uint16_t>(word[0] | (word[1] << 8));
}

FileRecord RecordOf(const DataFile& file, const SharedFolder&, const FileRecord&,
                    const std::string& path, std::uint16_t word) {
    // The open learnt nothing of the file: ask it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        ThrowWriteError(path, Cause::System, ::GetLastError());
    return RecordOf(info, path, word);
}

void WriteStatusWord(DataFile& file, const std::string& path, std::uint16_t word) {
    const unsigned char bytes[2] = {static_cast<unsigned char>(word & 0xFF),
                                    static_cast<unsigned char>(word >> 8)};
    DWORD put = 0;
    OVERLAPPED writeAt = AtStatusWord();
    if (!::WriteFile(file.get(), bytes, sizeof bytes, &put, &writeAt))
        ThrowWriteError(path, Cause::System, ::GetLastError());
    if (put != sizeof bytes) ThrowWriteError(path, Cause::ShortWrite);
}

[[noreturn]] void ThrowNotConfirmed(const std::string& path, DWORD error) {
    throw WriteNotConfirmed(WriteErrorMessage(path), path, Cause::System, static_cast<int>(error));
}

void FlushAndClose(DataFile& file, const std::string& path) {
    if (!::FlushFileBuffers(file.get())) ThrowNotConfirmed(path, ::GetLastError());
    CloseWritten(file, path);
}

void CloseWritten(DataFile& file, const std::string& path) {
    if (!::CloseHandle(file.release())) ThrowNotConfirmed(path, ::GetLastError());
}

bool StillWritable(const SharedFolder&, const FileName&, const DataFile& file, FileRecord&) {
    // Held with no sharing since it was read, so its name still leads to it;
    // but another program may have made it read-only meanwhile.
    FILE_BASIC_INFO basic{};
    return ::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool FlushesItself(const SharedFolder&, const FileRecord&) { return true; }

// NTFS may move the last-write time on only as the handle closes.
bool ModifiedAfterWrite(const DataFile&, const SharedFolder&, const FileRecord&, std::int64_t&) {
    return false;
}

void NoteWrite(FileSystemsWritten&, const SharedFolder&, const std::string&) {}

void ConfirmWrites(FileSystemsWritten&, const std::string&) {}

}  // namespace repair::files
