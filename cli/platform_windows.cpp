#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "cli/platform.h"
#include "repair/platform/file_services.h"

namespace cli {

namespace {

bool g_utf8 = false;
// Characters that went to stdout written as <U+…>.
std::size_t g_escapedOnStdout = 0;

// The console's output code page; with no console, the one GetACP gives
// the system's own programs, which this one's UTF-8 manifest hides from it.
UINT OutputCodePage() {
    static const UINT page = [] {
        if (const UINT console = ::GetConsoleOutputCP(); console != 0) return console;
        DWORD system = 0;
        if (::GetLocaleInfoW(
                LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                reinterpret_cast<LPWSTR>(&system), sizeof system / sizeof(wchar_t)) == 0 ||
            system == 0)
            return static_cast<UINT>(CP_UTF8);  // a locale with no ANSI code page
        return static_cast<UINT>(system);
    }();
    return page;
}

// `wide` in `page`, or false where the page lacks a character of it. Never
// a best fit: that would turn "¥" into '\' and "ü" into 'u', naming
// another, perhaps existing, file.
bool Encode(UINT page, std::wstring_view wide, std::string& out) {
    const int size = static_cast<int>(wide.size());
    BOOL lacked = FALSE;
    const int length = ::WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                             0, nullptr, &lacked);
    if (length <= 0 || lacked) return false;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(length));
    return ::WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide.data(), size, out.data() + start,
                                 length, nullptr, &lacked) == length &&
           !lacked;
}

// Each character the page lacks, as <U+XXXX>: '<' and '>' are in no
// Windows name, so what comes out never names another file. Returns how
// many were.
std::size_t EncodeOrEscape(UINT page, const std::wstring& wide, std::string& out) {
    if (Encode(page, wide, out)) return 0;
    std::size_t escaped = 0;
    for (std::size_t i = 0; i < wide.size();) {
        const bool pair =
            i + 1 < wide.size() && IS_HIGH_SURROGATE(wide[i]) && IS_LOW_SURROGATE(wide[i + 1]);
        const std::wstring_view one(wide.data() + i, pair ? 2 : 1);
        const std::size_t before = out.size();
        if (!Encode(page, one, out)) {
            out.resize(before);
            const unsigned long code =
                pair ? 0x10000UL + ((static_cast<unsigned long>(one[0]) - 0xD800UL) << 10) +
                           (static_cast<unsigned long>(one[1]) - 0xDC00UL)
                     : static_cast<unsigned long>(one[0]);
            char text[16];
            std::snprintf(text, sizeof text, "<U+%04lX>", code);
            out += text;
            ++escaped;
        }
        i += one.size();
    }
    return escaped;
}

}  // namespace

// As Windows' own commands do: a console shows UTF-16; a pipe or a file gets
// the console's output code page, or the system's where there is no console,
// unless UTF-8 is asked for.
void Write(std::FILE* stream, std::string_view text, Form form) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
        const UINT page = OutputCodePage();
        if (form == Form::Bytes || g_utf8 || page == CP_UTF8) {
            std::fwrite(text.data(), 1, text.size(), stream);
            return;
        }
        std::string encoded;
        const std::size_t escaped =
            EncodeOrEscape(page, repair::files::Widen(std::string(text)), encoded);
        if (stream == stdout) g_escapedOnStdout += escaped;
        std::fwrite(encoded.data(), 1, encoded.size(), stream);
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

void WriteUtf8() { g_utf8 = true; }

// No Windows name holds a '"', so quotes around it are all cmd needs.
std::string QuotedWord(const std::string& word) {
    if (!word.empty() && word.find_first_of(" \t&()[]{}^=;!'+,`~%") == std::string::npos)
        return word;
    return '"' + word + '"';
}

bool IsTerminal(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

int TerminalWidth(std::FILE* stream) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(handle, &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0) return width;
    }
    return 80;
}

std::string InexactOutput() {
    if (g_escapedOnStdout == 0) return "";
    if (UserReadsJapanese())
        return "コードページ " + std::to_string(OutputCodePage()) + " にない文字が " +
               std::to_string(g_escapedOnStdout) +
               " 個ありました。どのファイル名にも含まれない <U+コード> と書いたため、その名前は"
               "正確ではありません。--utf8 を付けるとすべての名前を正確に書きます";
    return "code page " + std::to_string(OutputCodePage()) + " lacks " +
           std::to_string(g_escapedOnStdout) +
           " character(s) of what was written: each is written as <U+code>, which no file name "
           "holds, so the names with them are not exact; --utf8 writes every name exactly";
}

bool UserReadsJapanese() { return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_JAPANESE; }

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

const char* const kClearAttributesHelp[2] = {
    "Take the read-only and hidden attributes off every file and folder met, before it is "
    "examined",
    "調べる前に、出会ったファイルとフォルダすべての読み取り専用属性と隠し属性を外します"};
const char* const kOutputHelp[2] = {
    "\n\nOutput to a console is shown as Unicode text. Output to a pipe or a file is in the "
    "console's code page (chcp), or the system's where there is no console, each line ended "
    "by LF. A character the code page lacks is written as <U+code>, which no file name holds; "
    "in a listed name it makes the exit status 2. --utf8 writes UTF-8 instead, and -0 always does. "
    "A '/' in a "
    "folder is taken as '\\', and /? shows this help.",
    "\n\nコンソールへの出力は Unicode で表示します。パイプやファイルへの出力はコンソールのコード"
    "ページ (chcp)、コンソールがなければシステムのコードページで書き、行末は LF です。コード"
    "ページにない文字はどのファイル名にも含まれない <U+コード> と書き、一覧の名前に含まれると"
    "終了ステータスは 2 になります。--utf8 を付けると UTF-8 で書き、-0 では常に UTF-8 です。"
    "フォルダの '/' は '\\' として扱い、/? でこのヘルプを表示します。"};
const char* const kUtf8Help[2] = {
    "Write UTF-8 to a pipe or a file instead of the console's code page, so that every name "
    "comes out exactly",
    "パイプやファイルへコンソールのコードページではなく UTF-8 で書き、どの名前も正確に出力します"};

}  // namespace cli
