#pragma once

// The per-file operations relative to an open directory, for the scans: no
// path is resolved again, and the full path only serves the error message.

#include <string>

namespace repair {

enum class StatusAction { Test, Reset };

// `name` is an entry of the directory `dirFd` already known to be a regular
// file. Returns whether the file was bad.
bool CheckStatusWordAt(int dirFd, const char* name, const std::string& fullPath,
                       StatusAction action);

}  // namespace repair
