#pragma once

// The window's own texts, the same in every window (UTF-8).

#include <cstddef>
#include <string>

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
inline constexpr const char* kUndoingTitle = "元に戻し中";
inline constexpr const char* kRestoredLabel = "元に戻したファイル:";
inline constexpr const char* kCancelCaption = "中止";
// The progress window from a stop's request until the scan has stopped.
inline constexpr const char* kStoppingCaption = "中止しています…";

// A count as every window shows it, in the list and the progress window
// alike: 19,551.
inline std::string CountText(std::size_t count) {
    const std::string digits = std::to_string(count);
    std::string text;
    text.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

// What an empty result list says: after a detection that found nothing, and
// after a rewrite, with how many files it repaired.
inline constexpr const char* kNothingBadText = "不良qdrファイルはありません";
inline std::string RewrittenText(std::size_t count) {
    return CountText(count) + " 件の不良qdrファイルを書き替えました";
}
// Only ".qdr" in lower case is searched; a user whose files are named
// ".QDR" must not take 「ありません」 for the whole story.
inline std::string PassedOverText(std::size_t count) {
    return "大文字の拡張子 (.QDR など) のファイル " + CountText(count) + " 件は対象外です";
}
// `text` with, where the scan passed such files over, a line that says so.
inline std::string WithPassedOver(std::string text, std::size_t passedOver) {
    if (passedOver > 0) text += "\n" + PassedOverText(passedOver);
    return text;
}

// The same, where the window can take the rewrite back.
inline std::string RewrittenUndoableText(std::size_t count) {
    return RewrittenText(count) + " (Ctrl+Z で元に戻せます)";
}

// A rewrite that ended after the path box had changed, its list gone.
inline std::string RewrittenFolderText(const std::string& folder, std::size_t count) {
    return "フォルダ " + folder + " の " + RewrittenText(count);
}
// The line under an error that stopped a rewrite part way.
inline std::string RewrittenBeforeErrorText(std::size_t count) {
    return "この前に " + RewrittenText(count);
}
// The line under a write that may not be on storage.
inline std::string NotConfirmedText(std::size_t count) {
    return "書き替えた " + CountText(count) +
           " 件の不良qdrファイルが保存されたかどうかわかりません";
}

// Taking the last rewrite back: the question, the line under an error that
// stopped it part way, what it says once the path box has changed while it
// ran, and the box that names the files it left alone.
inline constexpr const char* kUndoCaption = "元に戻す";
inline std::string UndoQuestionText(const std::string& folder, std::size_t count) {
    return folder + " の " + CountText(count) + " 件を書き替える前に戻しますか?";
}
inline std::string RestoredText(std::size_t count) {
    return CountText(count) + " 件のファイルを書き替える前に戻しました";
}
// The line under an undo whose writes may not be on storage.
inline std::string PutBackNotConfirmedText(std::size_t count) {
    return "戻した " + CountText(count) + " 件のファイルが保存されたかどうかわかりません";
}
inline std::string RestoredBeforeErrorText(std::size_t count) {
    return "この前に " + RestoredText(count);
}
inline std::string RestoredFolderText(const std::string& folder, std::size_t count) {
    return "フォルダ " + folder + " の " + RestoredText(count);
}
inline std::string LeftAloneText(std::size_t count) {
    return CountText(count) + " 件のファイルは元に戻しませんでした";
}
// Before the reason of a file restored that undo could not be sure of.
inline constexpr const char* kRestoredUnsureWords = "元に戻しましたが、確かではありません: ";

// The history of repairs: its window, its list's columns and words, why a
// run cannot be taken back, and taking back an undo.
inline constexpr const char* kHistoryCaption = "変更履歴";
inline constexpr const char* kHistoryColumns[] = {"日時", "操作", "フォルダ",
                                                  "件数", "結果", "状態"};
inline constexpr const char* kHistoryListName = "変更履歴の一覧";
inline constexpr const char* kNoHistoryText = "変更履歴はありません";
inline constexpr const char* kRewriteRunWords = "書替";
inline constexpr const char* kUndoRunWords = "元に戻す";
inline constexpr const char* kCompletedWords = "完了";
inline constexpr const char* kCancelledWords = "中止";
inline constexpr const char* kFailedWords = "エラー";
inline constexpr const char* kKilledWords = "途中で終了";
inline constexpr const char* kUnreadableWords = "読めません";
inline constexpr const char* kUndoneMark = "元に戻した";
inline constexpr const char* kHistoryUndoCaption = "元に戻す(&U)";
inline constexpr const char* kHistoryOpenFolderCaption = "フォルダを開く(&O)";
inline constexpr const char* kCloseCaption = "閉じる";
inline std::string UntrustedJournalText(const std::string& why) {
    return "この変更記録は使えません: " + why;
}
inline constexpr const char* kNotAJournalWords = "変更記録の形式ではありません";
inline constexpr const char* kFolderGoneText = "フォルダが見つかりません";
inline constexpr const char* kWroteNothingText = "書き替えたファイルはありません";
inline constexpr const char* kRestoredNothingText = "元に戻したファイルはありません";
inline constexpr const char* kAlreadyUndoneText = "すでに元に戻しました";
inline constexpr const char* kUndoAlreadyUndoneText =
    "この「元に戻す」は、すでに取り消されています";
inline std::string RedoQuestionText(const std::string& folder, std::size_t count) {
    return folder + " の " + CountText(count) + " 件を、元に戻す前の状態に戻しますか?";
}
inline std::string RedoneText(std::size_t count) {
    return CountText(count) + " 件のファイルを、元に戻す前の状態に戻しました";
}
inline std::string RedoneBeforeErrorText(std::size_t count) {
    return "この前に " + RedoneText(count);
}
inline std::string RedoneFolderText(const std::string& folder, std::size_t count) {
    return "フォルダ " + folder + " の " + RedoneText(count);
}

// The result list's menu.
inline constexpr const char* kCopyCaption = "コピー";
inline constexpr const char* kOpenFolderCaption = "フォルダを開く";
inline constexpr const char* kNoFolderOpenerMessage = "フォルダを開くプログラムが見つかりません";

}  // namespace window_rules
