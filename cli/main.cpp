// qdrfix-cli: the window's detect and rewrite, for scripts and servers.
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "repair/walk/folder_scan.h"

namespace {

int Run(int argc, char** argv) {
    using namespace cli;
    Settings settings;
    if (const int status = ReadCommandLine(argc, argv, settings); status >= 0) return status;
    repair::ScanProgress progress;
    // A stop asked for from outside ends the run at the next file's turn, as
    // 「中止」 does: after what was written is confirmed and the journal says so.
    StopOnSignals(progress.cancel);
    if (settings.utf8) WriteUtf8();
    repair::ScanOptions options{repair::kAllAttributes, settings.recursive,
                                settings.clearAttributes, true};
    if (settings.recursive) options.scannedApart = &settings.given;
    options.progress = &progress;
    int status = kClean;
    switch (settings.command) {
        case Command::Detect:
            status = Detect(settings, options);
            break;
        case Command::Rewrite:
            status = Rewrite(settings, options);
            break;
        case Command::Undo:
            status = Undo(settings, progress);
            break;
        case Command::ListJournals:
            status = ListRuns(settings);
            break;
        case Command::ShowJournal:
            status = ShowRun(settings);
            break;
    }
    // A name that could not be written exactly must not pass for one that was.
    if (const std::string inexact = InexactOutput(); !inexact.empty()) {
        PrintError(inexact);
        if (status < kFailed) status = kFailed;
    }
    return status;
}

}  // namespace

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

// The arguments are read from the command line itself and go on as UTF-8;
// line ends stay LF.
int wmain(int, wchar_t**) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    std::vector<std::string> args = cli::CommandLineArguments();
    if (args.empty()) args.emplace_back("qdrfix-cli");
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    return Run(static_cast<int>(args.size()), pointers.data());
}
#else
#include <csignal>

int main(int argc, char** argv) {
    // A reader that has gone (`| head -1`) is a failed write whose status is
    // the scan's, as on Windows; a file grown past RLIMIT_FSIZE (the journal)
    // is a failed write with its error, never a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    repair::RaiseHandleLimit();
    return Run(argc, argv);
}
#endif
