#pragma once

// Plain values that the walk and the platform's file layer both speak:
// entry attributes, a folder's identity, and how an opening ended.

#include <cstdint>

#include "repair/error.h"

namespace repair {

// Attribute bits of the mask, as the data files' home platform numbers them.
// On Linux: read-only = no owner write bit; hidden = name begins with '.';
// system = neither a regular file nor a directory; volume label = never;
// directory = a directory or a symlink to one; archive = a regular file.
inline constexpr std::uint16_t kReadOnly = 0x01;
inline constexpr std::uint16_t kHidden = 0x02;
inline constexpr std::uint16_t kSystem = 0x04;
inline constexpr std::uint16_t kVolumeLabel = 0x08;
inline constexpr std::uint16_t kDirectory = 0x10;
inline constexpr std::uint16_t kArchive = 0x20;
inline constexpr std::uint16_t kAllAttributes = 0x3F;

// A folder as the system knows it: device and inode (volume serial number
// and file ID on Windows), whatever path leads to it.
struct FolderId {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FolderId&) const = default;
};

namespace files {

// ok, or why a folder could not be opened or listed.
struct Outcome {
    bool ok = true;
    Cause cause = Cause::Unspecified;
    int errorNumber = 0;
};

}  // namespace files
}  // namespace repair
