#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "repair/data_file/file_record.h"
#include "repair/platform/saved_listing.h"

namespace repair::files {

// Whether a file's ID is never given to another file (NTFS's carries the
// entry's sequence number); an inode number is.
inline constexpr bool kFileIdsOutliveFiles = true;

inline constexpr char kSeparator = '\\';

// A HANDLE or a find handle, closed exactly once.
template <BOOL(WINAPI* close)(HANDLE)>
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) close(handle_);
        handle_ = handle;
    }
    HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using FileHandle = UniqueHandle<CloseHandle>;
using FindHandle = UniqueHandle<FindClose>;

// An entry of a folder's listing kept in memory, for a folder that had to be
// let go before its listing was read to the end.
struct SavedEntry {
    std::wstring name;
    DWORD attributes;
    DWORD reparseTag;
};

// A folder being listed. While open it holds a handle on the folder itself,
// shared for reading and writing but not for deleting, so the folder cannot
// be moved or replaced under the walk. Suspended, it keeps its path, its
// identity and the rest of its listing, read to the end before it let go.
class Folder {
public:
    std::wstring path;  // long form (\\?\...), ending in '\'
    FileHandle directory;
    FindHandle find;
    WIN32_FIND_DATAW data{};
    bool pending = false;  // `data` holds an entry not yet handed out
    std::string name;      // the current entry's name, UTF-8
    // The rest of the listing, once the folder has let go of its handles.
    SavedListing<SavedEntry> saved;
    DWORD volume = 0;
    std::uint64_t fileIndex = 0;
    // On a share (a UNC path or a network drive), where each call is a
    // round trip.
    bool remote = false;
};

struct Entry {
    const char* name = nullptr;
    std::size_t length = 0;
    std::uint16_t attributes = 0;
    const wchar_t* wideName = nullptr;
    DWORD fileAttributes = 0;  // all the bits the system reported
    DWORD reparseTag = 0;      // valid with FILE_ATTRIBUTE_REPARSE_POINT
    bool link = false;         // a symbolic link or junction: never followed
    bool realDirectory = false;
};

// An open data file: read-write and shared with nothing, so that while it
// is held no other program can open, change, rename or delete it.
using DataFile = FileHandle;

// How a folder names one of its data files.
struct FileName {
    std::wstring wideName;  // in its folder, or a whole long path
    bool link = false;      // a symbolic link or junction: never opened
};

// Each write is flushed by itself; no file system is left to confirm.
struct FileSystemsWritten {};

// How many written files may still wait for their flush when the next is
// written. A flush costs a round trip to the disk or the server; overlapping
// them is what makes a rewrite cheap here, at the price that files after one
// whose flush fails may have been written before that failure is known.
inline constexpr std::size_t kUnconfirmedWrites = 64;

// Takes read-only and hidden off the entry, whatever it is, before the walk
// examines it. A failure goes unnoticed.
void ClearEntryAttributes(Folder& folder, const Entry& entry);

// UTF-8 <-> UTF-16. Unpaired surrogates, which Windows allows in names, go
// through UTF-8 as their three-byte form (WTF-8) and come back unchanged.
std::wstring Widen(const std::string& text);
std::string Narrow(const wchar_t* text, std::size_t length);
// The absolute \\?\ form of a path, which is not limited to MAX_PATH and
// takes every character literally.
std::wstring LongPath(const std::string& path);

// Whether a long path (\\?\...) is on a share: a UNC path, or a drive that
// the system says is a network drive.
bool IsOnShare(const std::wstring& path);
// Whether attributes and a reparse tag are those of a symbolic link or
// junction, which is never followed.
bool IsLink(DWORD attributes, DWORD tag);
// Attributes and reparse tag of what the handle opened.
bool AttributesOf(HANDLE handle, FILE_ATTRIBUTE_TAG_INFO& info);

// The open folder that a file in flight belongs to: the walk keeps it open,
// and so unmovable, until every file of it in flight has had its turn.
struct SharedFolder {
    std::wstring path;  // long form, ending in '\'
    bool remote = false;
};

// Whether ClearEntryAttributes would change the entry.
inline bool HasAttributesToClear(const Entry& entry) {
    return !entry.link &&
           (entry.fileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
}

}  // namespace repair::files
