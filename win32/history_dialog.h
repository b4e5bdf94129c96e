#pragma once

// 「変更履歴」: the runs whose journals are kept, newest first, and taking one
// back. What each row says and what can be done with it is
// window_rules/history's; the dialog draws it and forwards the buttons.

#include <windows.h>

#include <functional>
#include <string>

#include "window_rules/history.h"

// Takes a run back, asking first; the rows are read again after it.
using UndoHistoryRun = std::function<void(HWND dialog, const window_rules::HistoryRow&)>;
// Shows an error of the dialog's own (opening a folder) over it.
using ShowHistoryError = std::function<void(HWND dialog, const std::exception&)>;

// Modal over `owner`, until 「閉じる」 or Esc.
void ShowHistory(HWND owner, const std::wstring& fontFace, const std::string& journalFolder,
                 const UndoHistoryRun& undo, const ShowHistoryError& showError);
