#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "cli/platform.h"
#include "repair/file_services.h"

namespace cli {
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

std::string SystemErrorText(int errorNumber) {
    const DWORD error = static_cast<DWORD>(errorNumber);
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return KnownErrorText(error);
    std::string words = repair::files::Narrow(text, length);
    ::LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    return words;
}

bool TooManyOpenFiles(int errorNumber) { return repair::files::OutOfHandles(errorNumber); }

// A console shows UTF-16; a pipe or a file gets the UTF-8 bytes as they are.
void Write(std::FILE* stream, std::string_view text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    std::fflush(stream);
    const std::wstring wide = repair::files::Widen(std::string(text));
    for (std::size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        if (!::WriteConsoleW(handle, wide.data() + done, chunk, &written, nullptr) || written == 0)
            return;
        done += written;
    }
}

const char* const kClearAttributesHelp =
    "Take the read-only and hidden attributes off every file and folder met, before it is "
    "examined";
const char* const kOutputHelp =
    "\n\nOutput to a console is shown as Unicode text; output to a pipe or a file is UTF-8, "
    "each line ended by LF. A '/' in a folder is taken as '\\'.";

}  // namespace cli
