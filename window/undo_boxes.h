#pragma once

// The boxes of an undo: its question, and what it left alone.

#include <string>
#include <vector>

#include "window_rules/undo_run.h"

class QWidget;

// 「はい」 or 「いいえ」, 「いいえ」 the default and Esc's: a stray Return takes
// nothing back. `question` (UTF-8) names `folder`, the file system's bytes.
bool AskUndo(QWidget* parent, const std::string& question, const std::string& folder);

// Modal: `message` (UTF-8), then each file with why, in a list that scrolls
// however many there are.
void ShowUndoReport(QWidget* parent, const std::string& message,
                    const std::vector<window_rules::UndoNote>& notes);
