#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace repair::files {

// A data file as it is just before its status word is changed: enough to
// find it again, to tell whether it has changed since, and to put the old
// word back.
struct FileRecord {
    std::string path;
    std::uint64_t device = 0;  // the volume's serial number on Windows
    std::uint64_t file = 0;    // inode, or the file ID on Windows
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since 1970-01-01 UTC
    std::uint16_t oldWord = 0;
    std::uint16_t newWord = 0;
    // What a new file that reuses the inode cannot share, where the file
    // system keeps it: its birth time, and its inode's generation.
    std::optional<std::int64_t> born;
    std::optional<std::uint64_t> generation;
    // Read back from a journal: the write was noted as made, and the
    // modification time it left, where that was known for sure.
    bool wrote = false;
    std::optional<std::int64_t> written;
    // On a network file system, where each client's mount has a device
    // number of its own: what names the file alike from every client of
    // its server ("h", the handle type and the server's file handle; or
    // "f", the file system's ID and the inode).
    std::optional<std::string> serverId;
};

}  // namespace repair::files
