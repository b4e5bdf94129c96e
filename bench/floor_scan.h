#pragma once

#include <cstddef>
#include <string>

namespace bench {

bool IsDataName(const char* name);

enum class Flush { None, OncePerFileSystem, EachFile };

// The floor: what any scan that opens safely and exclusively must do, one
// file after another, and a rewrite that confirms its writes on storage.
// Returns the number of bad files.
std::size_t FloorScan(const std::string& folder, bool rewrite, Flush flush = Flush::None);

}  // namespace bench
