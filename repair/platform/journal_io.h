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
    // Another user's journal, trusted by name: that user (its owner as
    // read), whose rights undo takes. -1 where the reader's own are right.
    std::int64_t owner = -1;
};
// Reads a journal that may be trusted: the file and its folder belong to
// the user running this, or to `trustedUser` where named, or to the system,
// nobody else may write either, and neither is reached through a link
// itself. 0 or the system's error.
int ReadTrusted(const std::string& path, const std::string& trustedUser, TrustedRead& read);
// Up to `limit` bytes from the start of the file at `path`, never through a
// link; empty when it cannot be read.
std::string ReadHead(const std::string& path, std::size_t limit);

// Why the rights of a journal's owner cannot be taken.
enum class RightsRefusal {
    None,
    UnknownUser,  // the system does not know the owner
    NotTaken,     // the system would not give them
    NotHere,      // this system takes no other user's rights
};
// The rights undo takes for a journal's `owner` as TrustedRead gives it,
// asked of the system once: none for -1. Where they cannot be taken,
// `refusal` says why.
struct UserRights {
    std::int64_t user = -1;
    std::uint32_t group = 0;
    std::vector<std::uint32_t> groups;
    std::string name;
    RightsRefusal refusal = RightsRefusal::None;
};
UserRights RightsOf(std::int64_t owner);

// While it lives, what this thread opens it opens with `rights`, so that
// another user's journal restores only what that user could have written.
// Where they cannot be taken, nothing is to be opened: `refusal` says why.
class WithRights {
public:
    explicit WithRights(const UserRights& rights);
    ~WithRights();
    WithRights(const WithRights&) = delete;
    WithRights& operator=(const WithRights&) = delete;
    RightsRefusal refusal() const { return refusal_; }

private:
    void Restore();

    RightsRefusal refusal_ = RightsRefusal::None;
    bool changed_ = false;
    std::int64_t savedUser_ = -1, savedGroup_ = -1;
    std::vector<std::uint32_t> savedGroups_;
};

// Names of the entries of `folder`; empty when it cannot be listed.
std::vector<std::string> List(const std::string& folder);
void Remove(const std::string& path);

}  // namespace repair::journal_io
