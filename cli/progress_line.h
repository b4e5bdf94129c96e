#pragma once

// One line on a terminal's standard error that shows how far a command has
// come, drawn in place, and erased before anything else is written there.

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "cli/platform.h"
#include "repair/walk/folder_scan.h"

namespace cli {

enum class Counting { Detect, Rewrite, Undo };

// While it lives, and `show` is set, draws `progress` on standard error: at
// most ten times a second, from its own thread, which only reads the
// counters the scan publishes. Destroying it erases the line.
class ProgressLine {
public:
    ProgressLine(const repair::ScanProgress& progress, Counting counting, bool show);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    std::chrono::steady_clock::duration Elapsed() const;

private:
    void Draw() const;

    const repair::ScanProgress& progress_;
    const Counting counting_;
    const bool japanese_;
    const std::chrono::steady_clock::time_point started_;
    std::jthread thread_;  // last: it starts once the rest exists
};

// Writes `text` to `stream` with no progress line in the way: the line is
// erased first, and drawn again at its next turn unless `last` (before an
// error message, after which it stays away).
void WriteAround(std::FILE* stream, std::string_view text, Form form = Form::Text,
                 bool last = false);

// "0:07", "12:34", "1:02:03".
std::string ElapsedText(std::chrono::steady_clock::duration elapsed);
// How many columns a terminal gives UTF-8 `text`: two for a wide character.
std::size_t Columns(std::string_view text);

}  // namespace cli
