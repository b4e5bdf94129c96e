// qdrfix-cli: the window's detect and rewrite, for scripts and servers.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/platform.h"
#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"
#include "repair/walk/folder_scan.h"
#include "window_rules/error_text.h"
#include "window_rules/path_text.h"

namespace {

constexpr int kClean = 0;
constexpr int kFoundBad = 1;
constexpr int kFailed = 2;

struct Settings {
    bool recursive = false;
    bool clearAttributes = false;
    bool nullTerminated = false;
    bool noJournal = false;
    std::vector<std::string> folders;
    std::string journal;
    std::string journalFolder;  // where this run's journal goes, and where journals are looked for
    std::string trustJournalOf;
};

// A stop asked for from outside: the scan or the undo ends at the next
// file's turn, as 「中止」 ends it.
repair::ScanProgress g_progress;

// What a failure of this command's own journal leaves the user to do.
std::string JournalHint(const char* command) {
    const bool undo = std::string(command) == "undo";
    return std::string("the journal that makes the ") + command +
           " undoable cannot be written, so the " + command +
           " stopped; --journal-folder DIR keeps it in another folder, --no-journal " +
           (undo ? "undoes" : "rewrites") + " without one";
}

void AddScanOptions(CLI::App& command, Settings& settings) {
    command.add_flag("-r,--recursive", settings.recursive, "Descend into sub-folders");
    command.add_flag("--clear-attributes", settings.clearAttributes, cli::kClearAttributesHelp);
    command.add_flag("-0,--null", settings.nullTerminated,
                     "End each listed path with NUL instead of a newline");
    command.add_option("FOLDER", settings.folders, "Folders to scan, one after the other")
        ->required();
}

void PrintError(const char* message) {
    cli::Write(stderr, std::string("qdrfix-cli: ") + message + "\n");
}

constexpr const char* kOutOfDescriptors =
    "out of file descriptors: the limit of open files is reached";

// What the CLI adds to a cause: the option that gets past it.
std::string Hint(const repair::Error& error, const char* command, bool japanese) {
    using repair::Cause;
    const bool undo = std::string(command) == "undo";
    switch (error.cause()) {
        case Cause::ReadOnly:
            return japanese ? "--clear-attributes で書き込めるようになります"
                            : "--clear-attributes makes it writable";
        case Cause::Journal:
            if (repair::files::OutOfHandles(error.errorNumber())) return "";
            if (japanese)
                return std::string(
                           "--journal-folder DIR で別のフォルダに記録を置くか、--no-journal "
                           "で記録なしに") +
                       (undo ? "元に戻せます" : "書き換えられます");
            return JournalHint(command);
        case Cause::UntrustedJournal:
            return japanese ? "--trust-journal-of USER で USER の記録を読みます"
                            : "--trust-journal-of USER takes one that USER owns";
        case Cause::SharedJournal:
            // Trusting another user would not help: anybody may have written it.
            return japanese ? "自分だけが書き込めるフォルダ（chmod 700）に記録を移し、自分だけが"
                              "書き込めるようにすれば（chmod 600）読めます"
                            : "move it into a folder that only you may write (chmod 700 DIR), "
                              "writable by you alone (chmod 600 FILE), and undo it from there";
        case Cause::UntrustedJournalFolder:
            return japanese ? "chmod 700 DIR で自分だけが書き込めるフォルダにするか、"
                              "--journal-folder DIR で別のフォルダを選んでください"
                            : "make it private (chmod 700 DIR) or choose another with "
                              "--journal-folder DIR";
        default:
            return "";
    }
}

// Why, in words for people, in the user's language; empty when the core does
// not know. `command`: the one whose journal a journal error is.
std::string DescribeCause(const repair::Error& error, const char* command, bool japanese) {
    const std::string hint = Hint(error, command, japanese);
    if (japanese) {
        // The window's words for the same cause.
        const std::string reason = window_rules::ErrorBoxDetailParts(error).reason;
        if (reason.empty() || hint.empty()) return reason + hint;
        return reason + "。" + hint;
    }
    using repair::Cause;
    std::string system =
        error.errorNumber() != 0 ? repair::SystemErrorText(error.errorNumber()) : "";
    auto with = [&](const std::string& words) {
        return system.empty() ? words : system + ": " + words;
    };
    switch (error.cause()) {
        case Cause::System:
            if (repair::files::OutOfHandles(error.errorNumber())) return with(kOutOfDescriptors);
            return system;
        case Cause::ReadOnly:
            return with("the file is read-only; " + hint);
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
        case Cause::Journal:
            if (repair::files::OutOfHandles(error.errorNumber())) return with(kOutOfDescriptors);
            return with(hint);
        case Cause::UntrustedJournal:
        case Cause::SharedJournal:
            return "a journal is used only where nobody but its owner could have written it; " +
                   hint;
        case Cause::UntrustedJournalFolder:
            return "undo would not read a journal from this folder, as others may write it or it "
                   "is not the user's own, so nothing was written; " +
                   hint;
        case Cause::Unspecified:
            break;
    }
    return system;
}

// The message, then the file where the message does not name it, then why.
void PrintError(const std::exception& e, const char* command = "rewrite") {
    std::string line = e.what();
    if (const auto* error = dynamic_cast<const repair::Error*>(&e)) {
        if (!error->path().empty() && !window_rules::MessageNamesPath(line, error->path()))
            line += ": " + error->path();
        if (const std::string why = DescribeCause(*error, command, cli::UserReadsJapanese());
            !why.empty())
            line += " (" + why + ")";
    }
    PrintError(line.c_str());
}

// The status of a command that failed: a stop asked for by a signal says
// which.
int FailedStatus(const std::exception& e) {
    if (dynamic_cast<const repair::ScanCancelled*>(&e) != nullptr && cli::StoppedStatus() != 0)
        return cli::StoppedStatus();
    return kFailed;
}

// Paths go out as the file system's bytes; NUL-ended ones exactly so, for
// scripts, wherever they go.
void PrintPaths(const std::vector<std::string>& paths, char terminator) {
    const cli::Form form = terminator == '\0' ? cli::Form::Bytes : cli::Form::Text;
    for (const std::string& path : paths) cli::Write(stdout, path + terminator, form);
}

// A full disk must not pass for a clean result. A reader that has gone
// (`| head -1`) read what it wanted: the scan's status still tells.
bool FlushOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    if (cli::ReaderGone()) return true;
    const std::string message = std::string("標準出力: ") + std::strerror(errno);
    PrintError(message.c_str());
    return false;
}

int Detect(const Settings& settings, const repair::ScanOptions& options) {
    const char terminator = settings.nullTerminated ? '\0' : '\n';
    bool foundBad = false;
    std::vector<std::string> badFiles;
    for (const std::string& folder : settings.folders) {
        // Each folder's own finds only, so that nothing is printed twice.
        badFiles.clear();
        try {
            repair::FindBadFiles(folder, options, badFiles, true);
        } catch (const std::exception& e) {
            PrintPaths(badFiles, terminator);  // what was found before the error stays listed
            FlushOutput();
            PrintError(e);
            return FailedStatus(e);
        }
        PrintPaths(badFiles, terminator);
        foundBad = foundBad || !badFiles.empty();
    }
    if (!FlushOutput()) return kFailed;
    return foundBad ? kFoundBad : kClean;
}

// What a rewrite that stopped had done before, so that no repair goes unsaid.
void PrintRepairedBefore(const std::exception& e, std::size_t repaired) {
    if (repaired == 0) return;
    const bool unconfirmed = dynamic_cast<const repair::WriteNotConfirmed*>(&e) != nullptr;
    const std::string line =
        (unconfirmed ? "files written before this, which may not be on storage: "
                     : "files repaired before this: ") +
        std::to_string(repaired);
    PrintError(line.c_str());
}

int Rewrite(const Settings& settings, const repair::ScanOptions& options) {
    std::size_t repaired = 0;
    for (const std::string& folder : settings.folders) {
        std::vector<std::string> reset;
        try {
            if (settings.noJournal)
                repair::RewriteBadFiles(folder, options, &reset);
            else
                repair::RewriteWithJournal(folder, options, settings.journalFolder, &reset);
        } catch (const std::exception& e) {
            PrintError(e);
            PrintRepairedBefore(e, repaired + reset.size());
            return FailedStatus(e);
        }
        repaired += reset.size();
    }
    return kClean;
}

// A journal named without a folder is one of the journal folder's, and only
// that: never a file of the same name where the command happens to run.
std::string JournalPath(const std::string& given, const std::string& journals) {
    if (given.find('/') != std::string::npos || given.find('\\') != std::string::npos) return given;
    return journals + repair::files::kSeparator + given;
}

std::string UndoSummary(const repair::UndoReport& report, const repair::Journal* own) {
    return "restored " + std::to_string(report.restored) + ", left alone " +
           std::to_string(report.leftAlone.size()) +
           (report.alreadyAsBefore > 0
                ? ", already as before " + std::to_string(report.alreadyAsBefore)
                : std::string()) +
           (report.notWritten > 0
                ? ", never written by that run " + std::to_string(report.notWritten)
                : std::string()) +
           (own != nullptr ? "; this undo's journal: " + own->path() : "; no journal kept") + "\n";
}

int Undo(const Settings& settings) {
    const std::string path = JournalPath(settings.journal, settings.journalFolder);
    std::unique_ptr<repair::Journal> own;
    try {
        // Read first: a file that is not a journal, or not one to trust,
        // starts no journal of its own.
        const repair::JournalRun run = repair::ReadJournal(path, settings.trustJournalOf);
        if (settings.noJournal)
            PrintError("--no-journal: this undo keeps no journal, so it cannot itself be undone");
        else
            own =
                std::make_unique<repair::Journal>(settings.journalFolder, repair::UndoHeader(run));
        repair::UndoReport report;
        try {
            report = repair::UndoJournal(run, own.get(), &g_progress.cancel);
        } catch (const repair::ScanCancelled&) {
            if (own) own->End(repair::Journal::Ending::Cancelled);
            throw;
        }
        for (const auto& [file, why] : report.leftAlone) {
            std::string line = "left alone: ";
            line.append(file).append(" (").append(why).append(")\n");
            cli::Write(stdout, line);
        }
        for (const auto& [file, why] : report.unsure) {
            std::string line = "restored, unsure: ";
            line.append(file).append(" (").append(why).append(")\n");
            cli::Write(stdout, line);
        }
        if (own && own->End(repair::Journal::Ending::Completed))
            repair::PruneJournals(settings.journalFolder, repair::NowNanoseconds());
        else
            own.reset();  // nothing restored: no journal to undo
        cli::Write(stdout, UndoSummary(report, own.get()));
        if (!FlushOutput()) return kFailed;
        return report.leftAlone.empty() ? kClean : kFoundBad;
    } catch (const std::exception& e) {
        if (own && dynamic_cast<const repair::ScanCancelled*>(&e) == nullptr) {
            try {
                own->End(repair::Journal::Ending::Failed, e.what());
            } catch (const std::exception&) {
            }
        }
        FlushOutput();
        PrintError(e, "undo");
        return FailedStatus(e);
    }
}

// How many files a run wrote: those whose write the journal noted, where it
// noted any (lines go ahead of the writes, some for files never written);
// else, in a journal from before writes were noted, each file named once.
std::size_t FilesWritten(const repair::JournalRun& run) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> named, written;
    for (const auto& file : run.files) {
        named.insert({file.device, file.file});
        if (file.wrote) written.insert({file.device, file.file});
    }
    return written.empty() && !run.ending.empty() ? named.size() : written.size();
}

// The runs kept, oldest first: when, what, how many files, how it ended. A
// journal refused makes the status 2; one of a run killed as it began,
// before it named a file, is passed over.
int ListRuns(const Settings& settings) {
    bool refused = false;
    for (const std::string& path : repair::ListJournals(settings.journalFolder)) {
        try {
            const repair::JournalRun run = repair::ReadJournal(path, settings.trustJournalOf);
            if (run.files.empty() && run.ending.empty()) continue;
            const std::string ending = run.ending.empty() ? "not ended" : run.ending;
            std::string line = run.started;
            line.append("  ").append(run.command).append("  ");
            line.append(std::to_string(FilesWritten(run))).append(" files  ").append(ending);
            line.append("  ").append(run.folder).append("  ").append(path).append("\n");
            cli::Write(stdout, line);
        } catch (const repair::EmptyJournal&) {
        } catch (const std::exception& e) {
            PrintError(e);
            refused = true;
        }
    }
    return FlushOutput() && !refused ? kClean : kFailed;
}

// A first word that is no subcommand, with the words that say so; CLI11's
// own would be "A subcommand is required". Empty when there is none.
std::string UnknownSubcommand(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.starts_with("-")) {
            // An option of a subcommand's, given before it, is CLI11's to name.
            if (word == "--" || app.get_option_no_throw(word) == nullptr) break;
            continue;  // the program's own options take no value
        }
        std::string names;
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == word) return "";
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        std::string message = "unknown subcommand '";
        message.append(word).append("': it is one of ").append(names);
        return message + " (qdrfix-cli --help says more)";
    }
    return "";
}

// CLI11 puts the description above the usage line; manuals and most tools put it below.
class UsageFirstFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        if (mode == CLI::AppFormatMode::Sub) return Formatter::make_help(app, name, mode);
        std::string description = make_description(app);
        if (!description.empty()) description += '\n';
        return make_usage(app, name) + description + make_positionals(app) +
               make_groups(app, mode) + make_subcommands(app, mode) + '\n' + make_footer(app);
    }
};

// CLI11 writes to streams; the terminal gets the text through cli::Write.
int Exit(const CLI::App& app, const CLI::Error& e) {
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    cli::Write(stdout, out.str());
    cli::Write(stderr, err.str());
    return status;
}

int Run(int argc, char** argv) {
    CLI::App app{
        "Find and repair broken VOMTA .qdr data files: a data file is bad when the 16-bit "
        "little-endian word at byte offset 108 holds 2 or more; the repair writes 0 there.\n\n"
        "A folder that cannot be opened or listed, a data file that cannot be opened or read, "
        "and a repair that cannot be put on storage are errors: each stops the command.\n\n"
        "Each rewrite first keeps a journal of the old values, so that undo can put them back "
        "(in $XDG_STATE_HOME/qdrfix/journal, by default ~/.local/state/qdrfix/journal; on "
        "Windows in %LOCALAPPDATA%\\qdrfix\\journal). A journal that cannot be written stops the "
        "rewrite.\n\n"
        "Exit status: 0 nothing bad found (detect), rewrite finished and on storage, or every "
        "file restored (undo); 1 detect found bad files, or undo left some alone; 2 an error or a "
        "wrong command line." +
            std::string(cli::kOutputHelp),
        "qdrfix-cli"};
    app.formatter(std::make_shared<UsageFirstFormatter>());  // before the subcommands copy it
    app.set_version_flag("--version", "qdrfix-cli " QDRFIX_VERSION);
    // Before the subcommands copy it: on Windows CLI11 would take /VOMTA/data
    // for an option, and a '/' may be typed for '\\'.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    // Options of the whole program may also follow the subcommand.
    app.fallthrough();
    bool utf8 = false;
    if (cli::kUtf8Help != nullptr) app.add_flag("--utf8", utf8, cli::kUtf8Help);

    Settings settings;
    CLI::App* detect =
        app.add_subcommand("detect", "List the full path of each bad file, in the order met");
    CLI::App* rewrite = app.add_subcommand("rewrite", "Reset every bad file of each folder");
    AddScanOptions(*detect, settings);
    AddScanOptions(*rewrite, settings);
    rewrite->add_flag("--no-journal", settings.noJournal,
                      "Keep no journal of the old values, so that this rewrite cannot be undone");
    CLI::App* undo = app.add_subcommand(
        "undo",
        "Put back the old values that a rewrite's JOURNAL holds, only into files that a rewrite "
        "of its folder would write now and that are still the ones rewritten, holding what was "
        "written; exit status 1 when some were left alone");
    undo->add_option("JOURNAL", settings.journal,
                     "A journal's path, or its name as listed, which is looked for in the journal "
                     "folder only")
        ->required();
    undo->add_flag("--no-journal", settings.noJournal,
                   "Keep no journal of this undo, so that it cannot itself be undone");
    CLI::App* journal =
        app.add_subcommand("journal", "List the journals kept: when, what, files, how it ended");
    for (CLI::App* command : {rewrite, undo, journal})
        command->add_option("--journal-folder", settings.journalFolder,
                            "Keep journals in, and look for them in, this folder instead of the "
                            "default one");
    for (CLI::App* command : {undo, journal})
        command
            ->add_option("--trust-journal-of", settings.trustJournalOf,
                         "Read journals that USER owns (for root, to undo another user's "
                         "rewrite); journals anybody else could have written are never read")
            ->type_name("USER");

    if (const std::string unknown = UnknownSubcommand(app, argc, argv); !unknown.empty()) {
        PrintError(unknown.c_str());
        return kFailed;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return Exit(app, e);
    } catch (const CLI::CallForAllHelp& e) {
        return Exit(app, e);
    } catch (const CLI::CallForVersion& e) {
        return Exit(app, e);
    } catch (const CLI::ParseError& e) {
        Exit(app, e);
        return kFailed;
    }

    for (std::string& folder : settings.folders) {
        folder = window_rules::UnquotedPath(folder);
        // wine takes "/VOMTA/data" for a path of the host's, not of the current drive.
        repair::files::UseNativeSeparators(folder);
    }
    // Each folder once; under -r, none again inside another (by identity, not
    // by spelling), so that no file is printed or written twice.
    std::vector<repair::FolderId> given;
    std::vector<std::string> once;
    for (std::string& folder : settings.folders) {
        repair::FolderId id;
        if (repair::IdentityOfFolder(folder, id)) {
            if (std::find(given.begin(), given.end(), id) != given.end()) continue;
            given.push_back(id);
        }
        once.push_back(std::move(folder));
    }
    settings.folders = std::move(once);
    repair::ScanOptions options{repair::kAllAttributes, settings.recursive,
                                settings.clearAttributes, true};
    if (settings.recursive) options.scannedApart = &given;
    if (settings.journalFolder.empty()) settings.journalFolder = repair::DefaultJournalFolder();
    // A stop asked for from outside ends the run at the next file's turn,
    // after what was written is confirmed and the journal says so.
    cli::StopOnSignals(g_progress.cancel);
    if (utf8) cli::WriteUtf8();
    int status = kClean;
    if (undo->parsed()) {
        status = Undo(settings);
    } else if (journal->parsed()) {
        status = ListRuns(settings);
    } else {
        repair::ScanOptions scan = options;
        scan.progress = &g_progress;
        status = detect->parsed() ? Detect(settings, scan) : Rewrite(settings, scan);
    }
    // A name that could not be written exactly must not pass for one that was.
    if (const std::string inexact = cli::InexactOutput(); !inexact.empty()) {
        PrintError(inexact.c_str());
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
