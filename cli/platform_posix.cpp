#include <cerrno>
#include <csignal>

#include "cli/platform.h"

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

void Write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// SIGPIPE is ignored (see main), so a reader that has gone is EPIPE.
bool ReaderGone() { return errno == EPIPE; }

const char* const kClearAttributesHelp =
    "Give each read-only .qdr file the owner's write bit just before it is opened; no other "
    "file or folder is changed";
const char* const kOutputHelp = "";

}  // namespace cli
