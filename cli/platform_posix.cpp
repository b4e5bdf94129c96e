#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "cli/platform.h"
#include "window_rules/path_text.h"

namespace cli {
namespace {

std::atomic<bool>* g_stop = nullptr;
volatile std::sig_atomic_t g_signal = 0;

extern "C" void StopAtNextTurn(int signal) {
    g_signal = signal;
    if (g_stop != nullptr) g_stop->store(true);
}

}  // namespace

void StopOnSignals(std::atomic<bool>& stop) {
    static_assert(std::atomic<bool>::is_always_lock_free);
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = StopAtNextTurn;
    // The second time, the signal's own end.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int StoppedStatus() { return g_signal != 0 ? 128 + g_signal : 0; }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

int TerminalWidth(std::FILE* stream) {
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string QuotedWord(const std::string& word) { return window_rules::ShellQuoted(word); }

// Paths are the file system's bytes, written as they are.
void Write(std::FILE* stream, std::string_view text, Form) {
    std::fwrite(text.data(), 1, text.size(), stream);
}
void WriteUtf8() {}
std::string InexactOutput() { return ""; }

namespace {

std::string_view Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// "ja", "ja_JP.UTF-8", "ja@…"; not "jam".
bool IsJapanese(std::string_view name) {
    return name.starts_with("ja") &&
           (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

}  // namespace

// As gettext reads them: the locale of messages is the first of LC_ALL,
// LC_MESSAGES and LANG that is set; under the C locale LANGUAGE counts for
// nothing, elsewhere its list goes first, and of it the first English or
// Japanese entry decides, since there are no other texts.
bool UserReadsJapanese() {
    std::string_view locale = Variable("LC_ALL");
    if (locale.empty()) locale = Variable("LC_MESSAGES");
    if (locale.empty()) locale = Variable("LANG");
    if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C."))
        return false;
    std::string_view list = Variable("LANGUAGE");
    while (!list.empty()) {
        const std::size_t colon = list.find(':');
        const std::string_view entry = list.substr(0, colon);
        if (IsJapanese(entry)) return true;
        if (entry == "C" || entry.starts_with("en")) return false;
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return IsJapanese(locale);
}

// SIGPIPE is ignored (see main), so a reader that has gone is EPIPE.
bool ReaderGone() { return errno == EPIPE; }

const char* const kClearAttributesHelp[2] = {
    "Give each read-only .qdr file the owner's write bit just before it is opened; no other "
    "file or folder is changed",
    "読み取り専用の .qdr ファイルに、開く直前に持ち主の書き込み権を与えます。ほかのファイルや"
    "フォルダは変えません"};
const char* const kOutputHelp[2] = {"", ""};
const char* const kUtf8Help[2] = {nullptr, nullptr};

}  // namespace cli
