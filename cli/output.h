#pragma once

// How qdrfix-cli says what it did: the exit statuses, the paths it lists,
// and its messages on standard error.

#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace repair {
struct UndoReason;
}

namespace cli {

inline constexpr int kClean = 0;
inline constexpr int kFoundBad = 1;
inline constexpr int kFailed = 2;

// "qdrfix-cli: " and the message, on standard error.
void PrintError(const std::string& message);
// The message, then the file where the message does not name it, then why.
// `command`: the one whose journal a journal error is.
void PrintError(const std::exception& e, const char* command = "rewrite");

// That `count` files whose extension is ".qdr" in another case were passed
// over, on standard error, in the user's language.
void PrintPassedOver(std::size_t count);

// Why undo left a file alone, or was unsure of one, in the user's language.
std::string DescribeUndoReason(const repair::UndoReason& reason);

// The status of a command that failed: a stop asked for by a signal says
// which.
int FailedStatus(const std::exception& e);

// Paths go out as the file system's bytes, each ended by a newline or, with
// -0, a NUL; NUL-ended ones exactly so, for scripts, wherever they go.
void PrintPaths(const Settings& settings, const std::vector<std::string>& paths);
// With -v, lists the files a rewrite or an undo wrote, once they are on
// storage: where `stoppedBy` is a failed confirmation, none. Returns whether
// they are on storage.
bool ListWritten(const Settings& settings, const std::vector<std::string>& paths,
                 const std::exception* stoppedBy = nullptr);

// Flushes standard output. False, with the error said, where what was
// written did not all reach it; a reader that has gone read what it wanted.
bool FlushOutput();

// Whether the progress line is drawn: asked for, or standard error is a
// terminal and it was not turned off.
bool ProgressShown(const Settings& settings);
// Whether a rewrite or an undo ends with one line that sums it up on
// standard error: for a person at a terminal, where no list was asked for.
bool SummaryShown(const Settings& settings);

// The command that undoes the run whose journal is at `journal`, as the
// user types it.
std::string UndoCommand(const Settings& settings, const std::string& journal);
// The summary line of a rewrite or an undo that ended as asked: how many
// files, how long, and how to undo each journal it kept.
void PrintSummary(const Settings& settings, std::size_t files, std::size_t leftAlone,
                  std::chrono::steady_clock::duration elapsed,
                  const std::vector<std::string>& journals);

}  // namespace cli
