#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "cli/platform.h"
#include "repair/platform/file_services.h"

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
    std::string words = KnownErrorText(error);
    if (length != 0 && text != nullptr) words = repair::files::Narrow(text, length);
    if (text != nullptr) ::LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    // A sentence's period, in English or Japanese: the cause follows.
    if (words.ends_with('.')) words.pop_back();
    if (words.ends_with("。")) words.resize(words.size() - std::string_view("。").size());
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

// The C runtime keeps the system's code of a failed write beside errno, which
// it sets to EINVAL for a pipe being closed.
bool ReaderGone() {
    const unsigned long code = static_cast<unsigned long>(_doserrno);
    return errno == EPIPE || code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE ||
           code == ERROR_PIPE_NOT_CONNECTED;
}

// As the C runtime splits a command line, except that a '"' never becomes
// part of an argument, since no Windows path holds one. The runtime reads a
// backslash before a quote as an escape, so the folder "C:\sp ace\" that
// Explorer's 「パスとしてコピー」 and cmd's completion give would become
// C:\sp ace" and swallow the arguments after it. Here a run of backslashes
// before a quote is halved as the runtime does, an odd one keeping its last
// backslash, and the quote always opens or closes.
std::vector<std::string> CommandLineArguments() {
    const std::wstring_view line = ::GetCommandLineW();
    std::vector<std::string> arguments;
    std::wstring current;
    bool inArgument = false;
    bool quoted = false;
    const auto end = [&] {
        if (inArgument) arguments.push_back(repair::files::Narrow(current.c_str(), current.size()));
        current.clear();
        inArgument = false;
    };
    for (std::size_t i = 0; i < line.size();) {
        const wchar_t c = line[i];
        if ((c == L' ' || c == L'\t') && !quoted) {
            end();
            ++i;
            continue;
        }
        inArgument = true;
        if (c == L'\\') {
            std::size_t run = 0;
            for (; i < line.size() && line[i] == L'\\'; ++i) ++run;
            const bool beforeQuote = i < line.size() && line[i] == L'"';
            current.append(beforeQuote ? (run + 1) / 2 : run, L'\\');
            continue;
        }
        if (c == L'"')
            quoted = !quoted;
        else
            current.push_back(c);
        ++i;
    }
    end();
    // "/?" asks for help, as Windows' own commands take it; no folder can be
    // named "?".
    for (std::string& argument : arguments)
        if (argument == "/?") argument = "--help";
    return arguments;
}

const char* const kClearAttributesHelp =
    "Take the read-only and hidden attributes off every file and folder met, before it is "
    "examined";
const char* const kOutputHelp =
    "\n\nOutput to a console is shown as Unicode text; output to a pipe or a file is UTF-8, "
    "each line ended by LF. A '/' in a folder is taken as '\\', and /? shows this help.";

}  // namespace cli
