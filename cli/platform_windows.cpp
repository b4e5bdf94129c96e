#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "cli/platform.h"
#include "repair/platform/file_services.h"

namespace cli {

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

namespace {

std::atomic<bool>* g_stop = nullptr;
std::atomic<int> g_stopped{0};

BOOL WINAPI StopAtNextTurn(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The second time, the default end.
    if (g_stopped.exchange(event == CTRL_C_EVENT ? 130 : 131) != 0) return FALSE;
    if (g_stop != nullptr) g_stop->store(true);
    return TRUE;
}

}  // namespace

void StopOnSignals(std::atomic<bool>& stop) {
    g_stop = &stop;
    ::SetConsoleCtrlHandler(StopAtNextTurn, TRUE);
}

int StoppedStatus() { return g_stopped.load(); }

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
