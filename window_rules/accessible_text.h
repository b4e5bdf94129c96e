#pragma once

// What assistive technologies read where the window only draws: the result
// list's words and the progress window's counts, the same in every window.

#include <cstddef>
#include <string>

#include "window_rules/workflow.h"

namespace window_rules {

// The result list's name.
inline constexpr const char* kResultListName = "不良qdrファイルの一覧";

// The result list's description: how many rows it holds and the note under
// them, or, with none, what it shows in their place (empty before anything
// was done).
std::string ResultListDescription(std::size_t rows, const std::string& emptyText,
                                  const std::string& note);

// The progress window's title, and the caption of its second count (the
// files found bad, rewritten or restored).
const char* ProgressTitle(ScanKind kind);
const char* CountLabel(ScanKind kind);

// The progress window's description: each count with its caption, the counts
// as the window shows them.
std::string ProgressDescription(ScanKind kind, const std::string& examined, const std::string& bad);

}  // namespace window_rules
