#pragma once

// What the journal needs from the platform: an append-only file that is put
// on storage on demand, and a folder listing. Undo reaches data files through
// the same file layer as the rewrite.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace repair::journal_io {

std::string DefaultFolder();
std::string UserName();
std::string HostName();
// What tells this boot of the machine from its others; empty where nothing does.
std::string BootId();
char Separator();
// The path as it reads from anywhere: a relative one joined to the working folder.
std::string Absolute(const std::string& path);

void Close(std::intptr_t handle);

// An open file of the journal's, closed on every way out.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::intptr_t value) : value_(value) {}
    Handle(Handle&& other) noexcept : value_(std::exchange(other.value_, -1)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Close(value_);
            value_ = std::exchange(other.value_, -1);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(value_); }
    std::intptr_t get() const { return value_; }
    std::intptr_t release() { return std::exchange(value_, -1); }
    bool valid() const { return value_ != -1; }

private:
    std::intptr_t value_ = -1;
};

// Creates `folder` (and its parents) where missing, then `name` in it, new
// and only for the user. Not valid when it cannot: `error` says why, and
// `nameTaken` whether another file has the name; nor where ReadTrusted
// would refuse the folder: then `refusal` says why, in English, and nothing
// is created in it.
Handle CreateNew(const std::string& folder, const std::string& name, int& error, bool& nameTaken,
                 std::string& refusal);
// The first level of `folder`, from the root down, that is there and is no
// folder, with `error` set to the system's code for that; empty when none is.
std::string FileInTheWay(const std::string& folder, int& error);
// Appends all of `data` and puts it on storage; 0 or the system's error.
int AppendAndSync(const Handle& handle, const std::string& data);
// Puts the folder's entry of a new file on storage, where that is a thing.
void SyncFolder(const std::string& folder);

// A journal as ReadTrusted reads it.
struct TrustedRead {
    std::string data;
    // Why it is not to be trusted, in English, with nothing read; empty
    // where it is.
    std::string refusal;
    // Refused because others than its owner may write it or its folder.
    bool shared = false;
};
// Reads a journal that may be trusted: the file and its folder belong to
// the user running this, or to `trustedUser` where named, or to the system,
// nobody else may write either, and neither is reached through a link
// itself. 0 or the system's error.
int ReadTrusted(const std::string& path, const std::string& trustedUser, TrustedRead& read);
// Up to `limit` bytes from the start of the file at `path`, never through a
// link; empty when it cannot be read.
std::string ReadHead(const std::string& path, std::size_t limit);
// Names of the entries of `folder`; empty when it cannot be listed.
std::vector<std::string> List(const std::string& folder);
void Remove(const std::string& path);

}  // namespace repair::journal_io
