#pragma once

// The file services that the scans need, one implementation per platform.
// The walk itself (folder_scan.cpp) is written once on top of these.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "repair/error.h"

#if defined(_WIN32)
#include "repair/platform/file_services_windows.h"
#else
#include "repair/platform/file_services_posix.h"
namespace repair::files {
// Windows takes read-only and hidden off every entry the walk meets; Linux
// gives only a data file its write bit, inside CheckDataFile.
inline void ClearEntryAttributes(Folder&, const Entry&) {}
inline bool HasAttributesToClear(const Entry&) { return false; }
}  // namespace repair::files
#endif

namespace repair::files {

// ok, or why a folder could not be opened or listed.
struct Outcome {
    bool ok = true;
    Cause cause = Cause::Unspecified;
    int errorNumber = 0;
};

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
// The next entry other than "." and "..", with its attributes as the mask
// knows them. False at the end of the listing, or when listing failed (then
// `outcome` says why). The entry's name lives until the next call.
bool NextEntry(Folder& folder, std::uint16_t mask, Entry& entry, Outcome& outcome);

// How many folders a walk keeps open at once; deeper ones are suspended.
std::size_t OpenFolderBudget();
// How many handles this process may hold open at once.
std::size_t HandleLimit();
// Raises the process's own soft limit on handles toward its hard one, as
// long-running servers do, so that a rewrite can hold more files for one
// flush of its journal. For a program's start only: a scan takes the limit
// as it finds it.
void RaiseHandleLimit();
// Lets go of the folder's handle. The rest of its listing is read into memory
// first (with `mask` as NextEntry takes it), so NextEntry goes on from there
// whatever happens to the folder meanwhile; that costs a name and a few bytes
// for each entry still to come.
void Suspend(Folder& folder, std::uint16_t mask);
bool IsSuspended(const Folder& folder);
// Gives a suspended folder its handle back through `child`, one of its
// sub-folders that is open, and checks that it is still the folder it was.
Outcome Resume(Folder& folder, Folder& child);
// The system refused a handle for lack of handles: letting go of one helps.
bool OutOfHandles(int errorNumber);

// Tests or resets one data file of `folder`. Writes are confirmed later by
// ConfirmWrites, through `written`. Throws repair::Error.
bool CheckDataFile(Folder& folder, const Entry& entry, const std::string& fullPath,
                   StatusAction action, bool clearAttributes, WrittenFolders& written);
// Makes sure that every write noted in `written` is on storage; throws the
// folder write error for `folderText` when one is not.
void ConfirmWrites(WrittenFolders& written, const std::string& folderText);
// Puts one written file on storage and closes it; throws its write error.
void FlushWrittenFile(UnflushedFile& file);

// The same for one file named by its path; a write is on storage before it
// returns.
bool CheckDataFileAtPath(const std::string& path, StatusAction action);

// Many files in flight.
//
// Whether the folder is on a file system where each call is a round trip
// (network, FUSE), so that keeping many files in flight pays from the start.
bool IsSlowFileSystem(const Folder& folder);
// The open folder as files in flight use it; valid while it stays open.
SharedFolder ShareFolder(const Folder& folder);
// Names the entry of `folder` that `prepared` is about.
void DescribePreparedFile(const Entry& entry, const std::string& fullPath, PreparedFile& prepared);

enum class Preparation {
    Done,      // tested: the result waits for the file's turn
    Deferred,  // to be taken whole at its turn: it needs a change, a free
               // handle, or a lock that was refused ahead of the turn
    Failed,    // `prepared.error` is raised at its turn
};
// Opens, locks and reads the file ahead of its turn, on any thread. Changes
// nothing. With `keepRecord`, a bad file's `record` is filled for the journal.
Preparation PrepareDataFile(const SharedFolder& folder, bool clearAttributes, bool keepRecord,
                            PreparedFile& prepared) noexcept;
// At the turn of a file prepared Done, on the walk's thread. A bad file was
// kept open: it counts as bad, and is written, only if its name still leads
// to it and its word, read again, is still bad; a name that leads elsewhere
// or nowhere is taken whole. Returns whether it was bad.
bool FinishDataFile(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                    PreparedFile& prepared, WrittenFolders& written);
// At its turn, a file that was not prepared Done, taken as CheckDataFile would.
bool CheckDataFileWhole(const SharedFolder& folder, StatusAction action, bool clearAttributes,
                        PreparedFile& prepared, WrittenFolders& written);

}  // namespace repair::files
