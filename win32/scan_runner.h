#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "repair/walk/folder_scan.h"
#include "window_rules/workflow.h"

using ScanKind = window_rules::ScanKind;

// The window class of the progress window, for those who look for it.
inline constexpr const wchar_t* kScanProgressClass = L"ScanProgress";

// Runs `scan` on a thread of its own and returns once it has finished or
// stopped, rethrowing its error here. Meanwhile `window` keeps painting and
// answering, but what the user does to it is dropped, never queued for later.
// After a short while a modal progress window shows the folder and the
// counts of `progress`; its 「中止」 cancels. `font` is the window's own.
void RunScanInBackground(HWND window, HFONT font, ScanKind kind, const std::wstring& folder,
                         repair::ScanProgress& progress, const std::function<void()>& scan);
