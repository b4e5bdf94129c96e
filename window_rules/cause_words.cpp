/*
 * Turns a failure's cause, or the reason undo gives about a file, into a sentence in Japanese or
 * English. The two functions at the end choose the language and hand over the enum value with its
 * numbers and text; each language then has one switch for causes and one for undo reasons. A new
 * enumerator therefore needs words in both languages. System error codes are worded by
 * JapaneseSystem, built separately for Windows and for POSIX, or by repair::SystemErrorText in
 * English. Nothing is kept between calls.
 */
#include "window_rules/cause_words.h"

#include <cerrno>
#include <cstring>
#include <iterator>

#include "repair/platform/file_services.h"

namespace window_rules {
namespace {

using repair::Cause;
using Why = repair::UndoReason::Kind;

// Japanese.

#if defined(_WIN32)
// The system's own words for a code, in the user's language where Windows
// has them, else in the language it picks; empty when it has none.
std::string SystemText(int code) {
    // System messages may hold placeholders such as %1. No arguments are passed for them, so they
    // have to be left as they stand.
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t text[512];
    // The second pass runs only when the first gave no text. Language 0 leaves the choice to
    // Windows.
    for (const DWORD language : {static_cast<DWORD>(::GetUserDefaultUILanguage()), DWORD{0}}) {
        // The buffer size is counted in wchar_t, not bytes. The result is the length without the
        // terminator, or 0 on failure, which includes a message too long for the buffer.
        DWORD length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), language, text,
                                        static_cast<DWORD>(std::size(text)), nullptr);
        // System messages usually end in a line break, which would split the text from the number
        // that JapaneseSystem appends. The length is tested first, so a text of nothing but blanks
        // stops at 0 and the next language is tried.
        while (length > 0 &&
               (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
            --length;
        // The length must be passed on: the trimmed characters are still in the buffer, with the
        // terminator after them.
        if (length > 0) return repair::files::Narrow(text, length);
    }
    return "";
}

// Win32 error codes, as the Windows core reports them.
std::string JapaneseSystem(int code) {
    // The codes listed get fixed words without their number. Where a condition also exists in the
    // POSIX switch, both use the same sentence, so a change to one belongs in the other too.
    switch (code) {
        case 2:  // ERROR_FILE_NOT_FOUND
        case 3:  // ERROR_PATH_NOT_FOUND
            return "見つかりません";
        case 5:  // ERROR_ACCESS_DENIED
            return "アクセスが拒否されました";
        case 4:  // ERROR_TOO_MANY_OPEN_FILES
            return "同時に開けるファイルの数が上限に達しました";
        case 19:  // ERROR_WRITE_PROTECT
            return "書き込み禁止のディスクです";
        case 32:  // ERROR_SHARING_VIOLATION
        case 33:  // ERROR_LOCK_VIOLATION
            return "他のプログラムが使用中です";
        case 112:  // ERROR_DISK_FULL
            return "ディスクの空きがありません";
        case 206:  // ERROR_FILENAME_EXCED_RANGE
            return "パスが長すぎます";
        case 267:  // ERROR_DIRECTORY
            return "フォルダではありません";
        default:
            break;
    }
    const std::string number = "システムエラー " + std::to_string(code);
    const std::string text = SystemText(code);
    // For code 1234 this gives Windows' text followed by " (システムエラー 1234)", or "システムエラー 1234"
    // alone when Windows has no text. The number is kept in both cases, so the error can still be
    // looked up.
    return text.empty() ? number : text + " (" + number + ")";
}
#else
std::string JapaneseSystem(int code) {
    // These are errno values, so the same number means something else here than in the Windows
    // switch.
    switch (code) {
        case EACCES:
        case EPERM:
            return "アクセスが拒否されました";
        case ENOENT:
            return "見つかりません";
        case ENOTDIR:
            return "フォルダではありません";
        case EROFS:
            return "読み取り専用のファイルシステムです";
        case EMFILE:
        case ENFILE:
            return "同時に開けるファイルの数が上限に達しました";
        case EIO:
            return "入出力エラーが起きました";
        case ENOSPC:
            return "ディスクの空きがありません";
        case EDQUOT:
            return "ディスク使用量の上限に達しました";
        case ENAMETOOLONG:
            return "パスが長すぎます";
        // A non-blocking flock fails with this when the lock is already held. On systems where
        // EAGAIN has the same value, adding it as a further case would not compile.
        case EWOULDBLOCK:
            return "他のプログラムが使用中です";
        // An open with O_NOFOLLOW fails with this on a symbolic link, hence the same words as for
        // Cause::SymbolicLink.
        case ELOOP:
            return "シンボリックリンクはたどりません";
        default:
            // strerror may reuse its buffer at the next call, so its text is copied into the
            // string at once.
            return std::string("システムエラー (") + std::strerror(code) + ")";
    }
}
#endif

// The words, then the system's in brackets where there is a system error.
std::string JapaneseWithSystem(const std::string& words, int errorNumber) {
    // Zero stands for no system error. "開けません" with EACCES becomes "開けません（アクセスが拒否されました）", and with
    // 0 it stays "開けません".
    return errorNumber != 0 ? words + "（" + JapaneseSystem(errorNumber) + "）" : words;
}

// Only Journal and System use the error number; the other causes have a fixed sentence that drops
// it. The result is empty for Unspecified and for System without a number, and callers such as
// RefusedRow test for that to put in words of their own.
std::string JapaneseCause(Cause cause, int errorNumber) {
    switch (cause) {
        case Cause::ReadOnly:
            return "読み取り専用のファイルです";
        case Cause::Locked:
            return "他のプログラムが使用中です";
        case Cause::NotRegularFile:
            return "通常のファイルではありません";
        case Cause::SymbolicLink:
            return "シンボリックリンクはたどりません";
        case Cause::TooShort:
            // The 110 is written out in four places: here, in JapaneseUndo, in EnglishCause and in
            // EnglishUndo. They have to change together.
            return "110 バイトより短く、状態を示す値がありません";
        case Cause::ShortWrite:
            return "2 バイトの一部しか書き込めませんでした";
        case Cause::FolderChanged:
            return "検索中にフォルダが移動または置き換えられました";
        case Cause::ForeignHardLink:
            return "フォルダの持ち主とは別の人のファイルへのハードリンクです";
        // The bracketed system error tells apart the ways saving can fail, for example a full disk
        // from a denied access.
        case Cause::Journal:
            // Nothing is written without its record for undo on storage first.
            return JapaneseWithSystem("元に戻すための記録を保存できないため、書き換えを止めました",
                                      errorNumber);
        case Cause::UntrustedJournal:
            return "他の人が書き換えられる変更記録です";
        case Cause::SharedJournal:
            return "変更記録またはそのフォルダに、他の人も書き込めます";
        case Cause::UntrustedJournalFolder:
            return "他の人も書き込めるなど、元に戻すときに読めないフォルダには変更記録を置けません";
        case Cause::System:
            // JapaneseSystem has no case for 0 and would word it as a system error, so 0 is kept
            // away from it.
            return errorNumber != 0 ? JapaneseSystem(errorNumber) : "";
        case Cause::Unspecified:
            break;
    }
    return "";
}

// Which fields of the reason count depends on its kind: the text is a folder, a user or a journal,
// and the two numbers are sizes or status words.
std::string JapaneseUndo(const repair::UndoReason& r) {
    switch (r.kind) {
        case Why::NotOpened:
            // The causes are worded again here as changes since the rewrite, "has become a link"
            // rather than "is a link". A lock is no such change, so it borrows the sentence of
            // JapaneseCause. The default takes the remaining causes and is the only branch that
            // adds the system error beside words of its own.
            switch (r.cause) {
                case Cause::Locked:
                    return JapaneseCause(r.cause, r.errorNumber);
                case Cause::SymbolicLink:
                    return "シンボリックリンクに変わっています";
                case Cause::NotRegularFile:
                    return "通常のファイルではなくなっています";
                case Cause::TooShort:
                    return "110 バイトより短くなっています";
                case Cause::ReadOnly:
                    return "読み取り専用になっています";
                case Cause::ForeignHardLink:
                    return "別の人のファイルへのハードリンクです";
                default:
                    return JapaneseWithSystem("開けません", r.errorNumber);
            }
        case Why::OutsideFolder:
            return "書き換えたフォルダ " + r.text + " の中にありません";
        case Why::NotPlainPath:
            return "書き換えたフォルダ " + r.text + " の中を指す単純なパスではありません";
        case Why::NotDataFile:
            return ".qdr ファイルではありません";
        case Why::FolderNotOpened:
            return JapaneseWithSystem("フォルダ " + r.text + " は開けません", r.errorNumber);
        case Why::FolderNotFolder:
            return r.text + " はフォルダではないか、たどらないリンクです";
        case Why::UnknownOwner:
            return "変更記録の持ち主（ユーザー " + r.text +
                   "）がシステムに登録されていないため、その権限を得られません";
        case Why::OwnerRightsNotTaken:
            return "変更記録の持ち主 " + r.text + " の権限を得られません";
        case Why::OtherUsersRightsNotHere:
            return "このシステムでは他の人の権限を得られません";
        case Why::AnotherFile:
            return "別のファイルに置き換えられています";
        case Why::AnotherFileSameInode:
            return "同じ inode を使う別のファイルに置き換えられています";
        case Why::SizeChanged:
            // With was 4096 and now 5000 this reads "サイズが 4096 バイトから 5000 バイトに変わっています".
            return "サイズが " + std::to_string(r.was) + " バイトから " + std::to_string(r.now) +
                   " バイトに変わっています";
        case Why::WordNotAsWritten:
            return "状態を示す値が、書き込んだ " + std::to_string(r.was) + " ではなく " +
                   std::to_string(r.now) + " です";
        case Why::LaterRun:
            return "後の実行（変更記録 " + r.text +
                   "）が書き込んでいます。先にそちらを元に戻してください";
        case Why::ModifiedSince:
            return "書き換えの後に変更されています";
        case Why::WordChangedDuringUndo:
            return "元に戻している間に状態を示す値が変わりました";
        // This kind and the next do not explain a refusal; they state what stayed uncertain about
        // a file.
        case Why::KilledBeforeNoted:
            return "書き込みを記録する前に実行が強制終了されましたが、ファイルはその書き込みの後の"
                   "状態でした";
        case Why::OnlyDeviceInodeSize:
            return "同じ inode の新しいファイルと区別できたのは、デバイス、inode、サイズだけでした";
    }
    // The outer switch has no default, so a compiler that warns about unhandled enumerators can
    // point out a kind without words. Such a kind would end here as an empty text.
    return "";
}

// English.

constexpr const char* kOutOfDescriptors =
    "out of file descriptors: the limit of open files is reached";

// Unlike the Japanese words, most sentences here keep the system error, placed in front. The run
// matters only for Cause::Journal.
std::string EnglishCause(Cause cause, int errorNumber, Run run) {
    std::string system = errorNumber != 0 ? repair::SystemErrorText(errorNumber) : "";
    // For a system text S and words W this gives "S: W", and W alone when there is no system
    // error. EnglishWithSystem below uses the opposite order, "W: S".
    const auto with = [&](const std::string& words) {
        return system.empty() ? words : system + ": " + words;
    };
    const bool outOfHandles = repair::files::OutOfHandles(errorNumber);
    switch (cause) {
        case Cause::System:
            // Running out of descriptors gets an added explanation. Any other system error stands
            // alone, and the result is empty when there is none.
            return outOfHandles ? with(kOutOfDescriptors) : system;
        case Cause::ReadOnly:
            return with("the file is read-only");
        case Cause::Locked:
            return with("locked by another process");
        case Cause::NotRegularFile:
            return with("not a regular file");
        case Cause::SymbolicLink:
            return with("a symbolic link, which is never followed");
        case Cause::TooShort:
            return with("shorter than 110 bytes, so it has no status word");
        case Cause::ShortWrite:
            return with("only part of the 2 bytes was written");
        case Cause::FolderChanged:
            return with("moved or replaced during the scan");
        case Cause::ForeignHardLink:
            return with("a second name of a file that another user owns, not opened as root");
        case Cause::Journal: {
            // Running out of descriptors is all there is to say: the journal
            // is only where they ran out.
            if (outOfHandles) return with(kOutOfDescriptors);
            // With Run::Undo the sentence says that "the undo undoable cannot be written, so the
            // undo stopped"; with Run::Rewrite the word is "rewrite" in both places.
            const std::string command = run == Run::Undo ? "undo" : "rewrite";
            return with("the journal that makes the " + command +
                        " undoable cannot be written, so the " + command + " stopped");
        }
        // One sentence covers both causes, which Japanese tells apart. It and the next case leave
        // out the system error, since they state a rule about who may write the journal.
        case Cause::UntrustedJournal:
        case Cause::SharedJournal:
            return "a journal is used only where nobody but its owner could have written it";
        case Cause::UntrustedJournalFolder:
            return "undo would not read a journal from this folder, as others may write it or it "
                   "is not the user's own, so nothing was written";
        // Unspecified goes on to the system's words below, where Japanese gives an empty text
        // instead.
        case Cause::Unspecified:
            break;
    }
    return system;
}

// The words, then the system's after a colon where there is a system error.
std::string EnglishWithSystem(const std::string& words, int errorNumber) {
    return errorNumber != 0 ? words + ": " + repair::SystemErrorText(errorNumber) : words;
}

// Covers the same kinds as JapaneseUndo from the same fields, so the two switches are best edited
// side by side.
std::string EnglishUndo(const repair::UndoReason& r) {
    switch (r.kind) {
        case Why::NotOpened:
            // The causes named here drop the error number; only the default shows it, as "cannot
            // be opened: " and the system's words.
            switch (r.cause) {
                case Cause::Locked:
                    return "locked by another process";
                case Cause::SymbolicLink:
                    return "now a symbolic link";
                case Cause::NotRegularFile:
                    return "no longer a regular file";
                case Cause::TooShort:
                    return "now shorter than 110 bytes";
                case Cause::ReadOnly:
                    return "now read-only";
                case Cause::ForeignHardLink:
                    return "a second name of a file that another user owns";
                default:
                    return EnglishWithSystem("cannot be opened", r.errorNumber);
            }
        case Why::OutsideFolder:
            return "not inside the folder rewritten, " + r.text;
        case Why::NotPlainPath:
            return "not a plain path inside the folder rewritten, " + r.text;
        case Why::NotDataFile:
            return "not a .qdr file";
        case Why::FolderNotOpened:
            return EnglishWithSystem("its folder " + r.text + " cannot be opened", r.errorNumber);
        case Why::FolderNotFolder:
            return "its folder " + r.text + " is no folder, or a link, which is never followed";
        case Why::UnknownOwner:
            return "the rights of user " + r.text +
                   ", whose journal it is, cannot be taken: the system does not know it";
        case Why::OwnerRightsNotTaken:
            return "the rights of " + r.text + ", whose journal it is, cannot be taken";
        case Why::OtherUsersRightsNotHere:
            return "another user's rights cannot be taken here";
        case Why::AnotherFile:
            return "another file has this name now";
        case Why::AnotherFileSameInode:
            return "another file has this name now, in the same inode";
        case Why::SizeChanged:
            return "its size changed from " + std::to_string(r.was) + " to " +
                   std::to_string(r.now) + " bytes";
        case Why::WordNotAsWritten:
            // The value found comes first here, the reverse of the size message: was 3 and now 7
            // reads "its status word is 7, not 3 as written".
            return "its status word is " + std::to_string(r.now) + ", not " +
                   std::to_string(r.was) + " as written";
        case Why::LaterRun:
            return "a later run wrote it, " + r.text + "; undo that run first";
        case Why::ModifiedSince:
            return "it was modified after the rewrite wrote it";
        case Why::WordChangedDuringUndo:
            return "its status word changed while the undo ran";
        case Why::KilledBeforeNoted:
            return "the run was killed before it noted this write; the file was as that write "
                   "would have left it";
        case Why::OnlyDeviceInodeSize:
            return "nothing but its device, inode and size told it from a new file in the same "
                   "inode";
    }
    return "";
}

}  // namespace

// The run goes only to the English words; the Japanese sentence for a journal is the same for both
// commands.
std::string CauseWords(const repair::Error& error, Language language, Run run) {
    if (language == Language::Japanese) return JapaneseCause(error.cause(), error.errorNumber());
    return EnglishCause(error.cause(), error.errorNumber(), run);
}

std::string UndoReasonWords(const repair::UndoReason& reason, Language language) {
    return language == Language::Japanese ? JapaneseUndo(reason) : EnglishUndo(reason);
}

}  // namespace window_rules
