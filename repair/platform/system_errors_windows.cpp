// What a Win32 error code means, in one place.
#include "repair/platform/file_services.h"

namespace repair {
namespace {

// Words for the errors a scan meets most, where the system has no English
// text to give.
std::string KnownErrorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.";
        case ERROR_PATH_NOT_FOUND:
            return "The system cannot find the path specified.";
        case ERROR_TOO_MANY_OPEN_FILES:
            return "The system cannot open the file.";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.";
        case ERROR_SHARING_VIOLATION:
            return "The process cannot access the file because it is being used by another "
                   "process.";
        case ERROR_LOCK_VIOLATION:
            return "The process cannot access the file because another process has locked a "
                   "portion of the file.";
        case ERROR_DIRECTORY:
            return "The directory name is invalid.";
        case ERROR_DISK_FULL:
            return "There is not enough space on the disk.";
    }
    return "Windows error " + std::to_string(error);
}

}  // namespace

// The numbers here come from GetLastError, which system_category reads on Windows;
// generic_category would take them for errno values.
const std::error_category& SystemErrorCategory() noexcept { return std::system_category(); }

Cause CauseOfSystemError(int errorNumber) {
    if (errorNumber == ERROR_SHARING_VIOLATION || errorNumber == ERROR_LOCK_VIOLATION)
        return Cause::Locked;
    if (errorNumber == ERROR_CANT_ACCESS_FILE) return Cause::SymbolicLink;
    return Cause::System;
}

std::string SystemErrorText(int errorNumber) {
    const DWORD error = static_cast<DWORD>(errorNumber);
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence
    // the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed for them.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // The fallback comes first and is replaced only where the system gave a text, so the result is
    // not empty for a code it does not know.
    std::string words = KnownErrorText(error);
    if (length != 0 && text != nullptr) words = files::Narrow(text, length);
    if (text != nullptr) ::LocalFree(text);
    // System messages end in a line break, which must go before the period can be seen: "Access is
    // denied.\r\n" ends as "Access is denied".
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    // A sentence's period, in English or Japanese: the cause follows.
    if (words.ends_with('.')) words.pop_back();
    // This period is several bytes long in UTF-8, so it is cut by its size; pop_back would leave a
    // broken sequence.
    if (words.ends_with("。")) words.resize(words.size() - std::string_view("。").size());
    return words;
}

}  // namespace repair
