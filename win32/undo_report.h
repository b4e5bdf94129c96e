#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "window_rules/undo_run.h"

// Modal over `owner`: `message` (UTF-8), then each file undo left alone or
// was unsure of, with why, in a box that scrolls however many there are
// and from which a name can be copied.
void ShowUndoReport(HWND owner, const std::wstring& title, const std::wstring& fontFace,
                    const std::string& message, const std::vector<window_rules::UndoNote>& notes);
