#pragma once

// The window's own texts, the same in every window (UTF-8).

namespace window_rules {

inline constexpr const char* kStartCaption = "書替開始";
inline constexpr const char* kFinishedCaption = "書替終了";

// The progress window of a scan that takes a while.
inline constexpr int kProgressDelayMs = 300;
inline constexpr const char* kDetectingTitle = "不良qdr検出中";
inline constexpr const char* kRewritingTitle = "書替中";
inline constexpr const char* kFolderLabel = "フォルダ:";
inline constexpr const char* kExaminedLabel = "調べたファイル:";
inline constexpr const char* kBadFoundLabel = "不良ファイル:";
inline constexpr const char* kRewrittenLabel = "書き替えたファイル:";
inline constexpr const char* kCancelCaption = "中止";

// The result list's menu.
inline constexpr const char* kCopyCaption = "コピー";
inline constexpr const char* kOpenFolderCaption = "フォルダを開く";
inline constexpr const char* kNoFolderOpenerMessage = "フォルダを開くプログラムが見つかりません";

}  // namespace window_rules
