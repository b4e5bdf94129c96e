#pragma once

// The seam: everything a platform supplies to the core, and nothing else.
// The walk (walk/) and the one write path (data_file/) are written once on
// top of it; each platform's file implements only what is declared here.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "repair/data_file/file_record.h"
#include "repair/error.h"
#include "repair/file_values.h"

#if defined(_WIN32)
#include "repair/platform/file_services_windows.h"
#else
#include "repair/platform/file_services_posix.h"
namespace repair::files {
// Windows takes read-only and hidden off every entry the walk meets; Linux
// gives only a data file its write bit, as it opens it.
inline void ClearEntryAttributes(Folder&, const Entry&) {}
inline bool HasAttributesToClear(const Entry&) { return false; }
}  // namespace repair::files
#endif

namespace repair::files {

enum class StatusAction { Test, Reset };

// A '/' typed by a user is a separator everywhere; paths are shown with the
// platform's own.
inline void UseNativeSeparators(std::string& path) {
    if constexpr (kSeparator != '/')
        for (char& c : path)
            if (c == '/') c = kSeparator;
}

Outcome OpenTopFolder(const std::string& path, Folder& folder);
// `entry` was just listed in `parent` as a real directory; a link is never
// followed, even one that took the directory's place since.
Outcome OpenSubFolder(Folder& parent, const Entry& entry, Folder& child);
// The next entry other than "." and "..", read from the open folder, with
// its attributes as the mask knows them. False at the end of the listing, or
// when listing failed (then `outcome` says why). The entry's name lives
// until the next call. The walk lists through walk/listing.h, which also
// lists a suspended folder from memory.
bool ListNext(Folder& folder, std::uint16_t mask, Entry& entry, Outcome& outcome);
// An entry as a suspended folder keeps it, and back.
SavedEntry SaveEntry(const Entry& entry);
void DescribeSaved(Folder& folder, const SavedEntry& saved, Entry& entry);
// One entry of the open folder, looked up by its name now (links not
// followed), as a listing would have given it.
Outcome LookUp(Folder& folder, const std::string& name, SavedEntry& saved);
// The open folder's identity.
FolderId IdentityOf(const Folder& folder);
// Lets go of the folder's handle; its listing, if kept, stays.
void CloseFolder(Folder& folder);

// How many folders a walk keeps open at once; deeper ones are suspended.
std::size_t OpenFolderBudget();
// How many handles this process may hold open at once.
std::size_t HandleLimit();
// Raises the process's own soft limit on handles toward its hard one, as
// long-running servers do, so that a rewrite can hold more files for one
// flush of its journal. For a program's start only: a scan takes the limit
// as it finds it.
void RaiseHandleLimit();
bool IsSuspended(const Folder& folder);
// Gives a suspended folder its handle back through `child`, one of its
// sub-folders that is open, and checks that it is still the folder it was.
Outcome Resume(Folder& folder, Folder& child);
// The system refused a handle for lack of handles: letting go of one helps.
bool OutOfHandles(int errorNumber);
// The system's word that a path names something other than a folder.
bool NotAFolder(int errorNumber);

// A file the walk met, as the folder names it.
FileName NameOf(const Entry& entry);
// The open folder as the write path and files in flight use it; valid
// while it stays open.
SharedFolder ShareFolder(const Folder& folder);
// Whether the folder is on a file system where each call is a round trip
// (network, FUSE), so that keeping many files in flight pays from the start.
bool IsSlowFileSystem(const Folder& folder);
// The folder and the name of a data file given by its path alone; throws
// repair::Error where the path names no regular file that may be opened.
void NameAtPath(const std::string& path, SharedFolder& folder, FileName& name);

// Opens a data file of `folder` read-write and exclusive, never through a
// link, and only a regular file that its owner may write (read-only must
// stop root too); with `clearAttributes`, a read-only one is given its
// owner's write bit first where the platform does that here. With
// `mayDefer`, what would need a change, a free handle, or a lock refused now
// gives an invalid file instead, to be taken whole at the file's turn.
// `identity` gets what the open learnt of the file for free (on Linux its
// device and inode; nothing where that would cost a call). Throws
// repair::Error.
DataFile OpenDataFile(const SharedFolder& folder, const FileName& name, const std::string& path,
                      bool clearAttributes, bool mayDefer, FileRecord& identity);
// The status word; throws repair::Error (too short, or the read's error).
std::uint16_t ReadStatusWord(const DataFile& file, const std::string& path);
// The file of `folder` as the journal keeps it, with `word` as its old
// word: from `identity` where the open (or the second look) filled it, else
// asked of the file, a round trip on a share.
FileRecord RecordOf(const DataFile& file, const SharedFolder& folder, const FileRecord& identity,
                    const std::string& path, std::uint16_t word);
// Writes the two bytes of `word` at the status word's offset; throws the
// file's write error (a short write included).
void WriteStatusWord(DataFile& file, const std::string& path, std::uint16_t word);
// The modification time that a write just made left on the file, where it
// is known at once and for sure (a local file system); false otherwise.
bool ModifiedAfterWrite(const DataFile& file, const SharedFolder& folder,
                        const FileRecord& identity, std::int64_t& modified);
// Puts the file's writes on storage and closes it; throws its write error.
void FlushAndClose(DataFile& file, const std::string& path);
// Closes a written file whose file system confirms it; throws what the
// close reports (on a network file system, maybe the only sign of a lost
// write).
void CloseWritten(DataFile& file, const std::string& path);
// At the turn of a bad file held since its read: whether its name still
// leads to it and it may still be opened for writing as one at a time would
// open it now. `identity` is what the open gave; where it is filled, it is
// brought up to date.
bool StillWritable(const SharedFolder& folder, const FileName& name, const DataFile& file,
                   FileRecord& identity);
// Whether a written file is put on storage by itself rather than with its
// file system (where that does not reach the server, or for a file mounted
// from another file system).
bool FlushesItself(const SharedFolder& folder, const FileRecord& identity);
// Notes the folder's file system as written, before its first write, so that
// ConfirmWrites reaches it; may confirm an older one to keep handles few,
// and throws the folder write error for `folderText` when that fails.
void NoteWrite(FileSystemsWritten& written, const SharedFolder& folder,
               const std::string& folderText);
// Makes sure that every write noted is on storage; throws the folder write
// error for `folderText` when one is not.
void ConfirmWrites(FileSystemsWritten& written, const std::string& folderText);

// A written file whose write is still to be put on storage by itself.
struct UnflushedFile {
    DataFile file;
    std::string path;
};

// One data file tested ahead of its turn. Nothing is written or changed
// ahead of the turn; a bad file keeps its open, locked file until then.
struct PreparedFile {
    FileName name;
    std::string fullPath;  // for the list and for messages
    DataFile file;         // held: bad, and to be looked at again at its turn
    bool bad = false;
    FileRecord identity;  // as the open gave it
    FileRecord record;    // of a held bad file in a journaled rewrite, as read
    std::exception_ptr error;
    // Closes the file now, if it is held; true if it was.
    bool Release() {
        if (!file.valid()) return false;
        file = DataFile();
        return true;
    }
};

}  // namespace repair::files
