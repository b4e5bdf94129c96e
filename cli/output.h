#pragma once

// How qdrfix-cli says what it did: the exit statuses, the paths it lists,
// and its messages on standard error.

#include <exception>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kClean = 0;
inline constexpr int kFoundBad = 1;
inline constexpr int kFailed = 2;

// "qdrfix-cli: " and the message, on standard error.
void PrintError(const std::string& message);
// The message, then the file where the message does not name it, then why.
// `command`: the one whose journal a journal error is.
void PrintError(const std::exception& e, const char* command = "rewrite");

// The status of a command that failed: a stop asked for by a signal says
// which.
int FailedStatus(const std::exception& e);

// Paths go out as the file system's bytes, each ended by `terminator`;
// NUL-ended ones exactly so, for scripts, wherever they go.
void PrintPaths(const std::vector<std::string>& paths, char terminator);

// Flushes standard output. False, with the error said, where what was
// written did not all reach it; a reader that has gone read what it wanted.
bool FlushOutput();

}  // namespace cli
