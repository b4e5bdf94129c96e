#pragma once

// The journal's lines, as the writer puts them and the reader takes them
// back; the format itself is described in journal.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repair/data_file/file_record.h"

namespace repair::journal_lines {

inline constexpr const char* kMagic = "qdrfix journal 1";
inline constexpr const char* kSuffix = ".journal";

// A file name that sorts by time: 20261216T115002.125071133Z.journal
std::string FileNameFor(std::int64_t now, int attempt);
bool IsJournalName(const std::string& name);
// When the run named so started; false when the name says no time.
bool StartOfName(const std::string& name, std::int64_t& started);

bool ParseNumber(const std::string& text, std::uint64_t& value);
// Splits at single spaces into at most `count` fields; the last takes the rest.
std::vector<std::string> Fields(const std::string& line, std::size_t count);

// A file's lines: its "server" and "origin" lines where it has them, then
// its "file" line.
std::string FileLine(const files::FileRecord& r);
std::string WroteLine(const files::FileRecord& file, std::optional<std::int64_t> modified);
// Whether two records say the same of the same file.
bool SameState(const files::FileRecord& a, const files::FileRecord& b);

// Each takes what follows the line's key; false when it is not such a line.
bool ParseFileLine(const std::string& rest, files::FileRecord& record);
bool ParseOriginLine(const std::string& rest, files::FileRecord& origin);
bool ParseServerLine(const std::string& rest, files::FileRecord& server);
bool ParseWroteLine(const std::string& rest, files::FileRecord& wrote);

}  // namespace repair::journal_lines
