#pragma once

// What the journal needs from the platform: an append-only file that is put
// on storage on demand, a folder listing, and a data file held for undo.

#include <cstdint>
#include <string>
#include <vector>

#include "repair/file_record.h"

namespace repair::journal_io {

std::string DefaultFolder();
std::string UserName();
std::string HostName();
char Separator();
// The path as it reads from anywhere: a relative one joined to the working folder.
std::string Absolute(const std::string& path);

// Creates `folder` (and its parents) where missing, then `name` in it, new
// and only for the user. -1 with `error` set when it cannot.
std::intptr_t CreateNew(const std::string& folder, const std::string& name, int& error);
// Appends all of `data` and puts it on storage; 0 or the system's error.
int AppendAndSync(std::intptr_t handle, const std::string& data);
// Puts the folder's entry of a new file on storage, where that is a thing.
void SyncFolder(const std::string& folder);
void Close(std::intptr_t handle);

// 0 or the system's error.
int ReadWhole(const std::string& path, std::string& data);
// Names of the entries of `folder`; empty when it cannot be listed.
std::vector<std::string> List(const std::string& folder);
void Remove(const std::string& path);

// A data file opened for undo: read-write, exclusive, never through a link.
class HeldFile {
public:
    // Throws repair::Error (with the cause) when it cannot be opened and
    // read; `now` then holds what it is: identity, size, time and word.
    HeldFile(const std::string& path, files::FileRecord& now);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    // Writes the word and puts it on storage; throws repair::Error.
    void WriteWord(std::uint16_t word);

private:
    std::intptr_t handle_;
    std::string path_;
};

}  // namespace repair::journal_io
