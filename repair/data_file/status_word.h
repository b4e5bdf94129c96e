#pragma once

#include <string>
#include <string_view>

namespace repair {

// The status word is the little-endian uint16 at this offset; 2 or more is bad.
inline constexpr long kStatusWordOffset = 108;

// Whether a name ends in ".qdr", compared byte for byte: only such files
// are data files.
bool HasDataExtension(std::string_view name);
// Whether a name ends in ".qdr" in another case (".QDR", ".Qdr"): not a
// data file, but a user who has only such files should hear why none was
// found.
bool HasDataExtensionInOtherCase(std::string_view name);

// True when the file's status word is 2 or more. Opens the file for writing
// although it writes nothing, so a file that cannot be written cannot be
// tested either. Throws repair::Error.
bool IsBadFile(const std::string& path);

// Writes 0 into a bad file's status word and returns true; leaves a good file
// untouched and returns false. The write is on storage before it returns.
// Throws repair::Error.
bool ResetBadFile(const std::string& path);

}  // namespace repair
