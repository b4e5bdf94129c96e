#include "window_rules/error_text.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include "repair/error.h"

#if defined(_WIN32)
#include "repair/platform/file_services.h"
#endif

namespace window_rules {
namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

#if defined(_WIN32)
// The system's own words for a code, in the user's language where Windows
// has them, else in the language it picks; empty when it has none.
std::string SystemText(int code) {
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t text[512];
    for (const DWORD language : {static_cast<DWORD>(::GetUserDefaultUILanguage()), DWORD{0}}) {
        DWORD length = ::FormatMessageW(flags, nullptr, static_cast<DWORD>(code), language, text,
                                        static_cast<DWORD>(std::size(text)), nullptr);
        while (length > 0 &&
               (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
            --length;
        if (length > 0) return repair::files::Narrow(text, length);
    }
    return "";
}

// Win32 error codes, as the Windows core reports them.
std::string SystemReason(int code) {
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
    return text.empty() ? number : text + " (" + number + ")";
}
#else
std::string SystemReason(int code) {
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
        case EWOULDBLOCK:
            return "他のプログラムが使用中です";
        case ELOOP:
            return "シンボリックリンクはたどりません";
        default:
            return std::string("システムエラー (") + std::strerror(code) + ")";
    }
}
#endif

// Nothing is written without its record for undo on storage first.
constexpr const char* kJournalReason = "元に戻すための記録を保存できないため、書き換えを止めました";

std::string Reason(const repair::Error& error) {
    using repair::Cause;
    switch (error.cause()) {
        case Cause::ReadOnly:
            return "読み取り専用のファイルです";
        case Cause::Locked:
            return "他のプログラムが使用中です";
        case Cause::NotRegularFile:
            return "通常のファイルではありません";
        case Cause::SymbolicLink:
            return "シンボリックリンクはたどりません";
        case Cause::TooShort:
            return "110 バイトより短く、状態を示す値がありません";
        case Cause::ShortWrite:
            return "2 バイトの一部しか書き込めませんでした";
        case Cause::FolderChanged:
            return "検索中にフォルダが移動または置き換えられました";
        case Cause::ForeignHardLink:
            return "フォルダの持ち主とは別の人のファイルへのハードリンクです";
        case Cause::Journal:
            return error.errorNumber() != 0 ? kJournalReason + std::string("（") +
                                                  SystemReason(error.errorNumber()) + "）"
                                            : kJournalReason;
        case Cause::UntrustedJournal:
            return "他の人が書き換えられる変更記録です";
        case Cause::SharedJournal:
            return "変更記録またはそのフォルダに、他の人も書き込めます";
        case Cause::UntrustedJournalFolder:
            return "他の人も書き込めるなど、元に戻すときに読めないフォルダには変更記録を置けません";
        case Cause::System:
            return error.errorNumber() != 0 ? SystemReason(error.errorNumber()) : "";
        case Cause::Unspecified:
            break;
    }
    return "";
}

}  // namespace

std::string ErrorBoxText(const std::string& message) {
    // Every byte of a multi-byte UTF-8 character sorts after '.', as does
    // the character itself.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string ErrorBoxTitle(const std::string& programPath) {
    std::string name = programPath.substr(programPath.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    // Past the first character, which may take several bytes.
    std::size_t i = name.empty() ? 0 : 1;
    while (i < name.size() && IsUtf8Continuation(name[i])) ++i;
    for (; i < name.size(); ++i)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    return name;
}

bool MessageNamesPath(const std::string& message, const std::string& path) {
    for (std::size_t at = message.find(path); at != std::string::npos;
         at = message.find(path, at + 1)) {
        const std::size_t end = at + path.size();
        if (end == message.size() || (message[end] != '/' && message[end] != '\\')) return true;
    }
    return false;
}

ErrorDetail ErrorBoxDetailParts(const std::exception& error) {
    const auto* coreError = dynamic_cast<const repair::Error*>(&error);
    // The refusal of a folder changed since it was listed says it all.
    if (coreError == nullptr ||
        dynamic_cast<const repair::FolderNotAsListed*>(coreError) != nullptr)
        return {};
    ErrorDetail detail;
    const std::string& path = coreError->path();
    if (!path.empty() && !MessageNamesPath(error.what(), path)) detail.file = path;
    detail.reason = Reason(*coreError);
    return detail;
}

std::string ErrorBoxDetail(const std::exception& error) {
    const ErrorDetail parts = ErrorBoxDetailParts(error);
    if (parts.file.empty() || parts.reason.empty()) return parts.file + parts.reason;
    return parts.file + "：" + parts.reason;
}

}  // namespace window_rules
