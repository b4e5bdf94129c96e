#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <sstream>

#include "cli/output.h"
#include "cli/platform.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"
#include "repair/walk/folder_scan.h"
#include "window_rules/path_text.h"

namespace cli {
namespace {

void AddScanOptions(CLI::App& command, Settings& settings) {
    command.add_flag("-r,--recursive", settings.recursive, "Descend into sub-folders");
    command.add_flag("--clear-attributes", settings.clearAttributes, kClearAttributesHelp);
    command.add_flag("-0,--null", settings.nullTerminated,
                     "End each listed path with NUL instead of a newline");
    command.add_option("FOLDER", settings.folders, "Folders to scan, one after the other")
        ->required();
}

void AddProgressOptions(CLI::App& command, Settings& settings) {
    CLI::Option* on = command.add_flag(
        "--progress", settings.progress,
        "Show the progress line on standard error even where it is not a terminal");
    command
        .add_flag("--no-progress", settings.noProgress,
                  "Show no progress line, where standard error is a terminal")
        ->excludes(on);
}

void AddListOptions(CLI::App& command, Settings& settings, const char* done) {
    command.add_flag(
        "-v,--verbose", settings.verbose,
        std::string("Print the full path of each file ") + done + ", once that is on storage");
}

// A journal named without a folder is one of the journal folder's, and only
// that: never a file of the same name where the command happens to run.
std::string JournalPath(const std::string& given, const std::string& journals) {
    if (given.find('/') != std::string::npos || given.find('\\') != std::string::npos) return given;
    return journals + repair::files::kSeparator + given;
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

// CLI11 writes to streams; the terminal gets the text through Write.
int Exit(const CLI::App& app, const CLI::Error& e) {
    std::ostringstream out, err;
    const int status = app.exit(e, out, err);
    Write(stdout, out.str());
    Write(stderr, err.str());
    return status;
}

}  // namespace

int ReadCommandLine(int argc, char** argv, Settings& settings) {
    CLI::App app{
        "Find and repair broken VOMTA .qdr data files: a data file is bad when the 16-bit "
        "little-endian word at byte offset 108 holds 2 or more; the repair writes 0 there.\n\n"
        "A folder that cannot be opened or listed, a data file that cannot be opened or read, "
        "and a repair that cannot be put on storage are errors: each stops the command.\n\n"
        "Each rewrite first keeps a journal of the old values, so that undo can put them back "
        "(in $XDG_STATE_HOME/qdrfix/journal, by default ~/.local/state/qdrfix/journal; on "
        "Windows in %LOCALAPPDATA%\\qdrfix\\journal). A journal that cannot be written stops the "
        "rewrite.\n\n"
        "On a terminal, detect, rewrite and undo keep a progress line on standard error, and a "
        "rewrite or an undo ends with a line that says what it did and how to undo it; "
        "rewrite -v and undo -v list each file written, once it is on storage; journal show "
        "NAME tells what a run changed.\n\n"
        "Exit status: 0 nothing bad found (detect), rewrite finished and on storage, or every "
        "file restored (undo); 1 detect found bad files, or undo left some alone; 2 an error or a "
        "wrong command line." +
            std::string(kOutputHelp),
        "qdrfix-cli"};
    app.formatter(std::make_shared<UsageFirstFormatter>());  // before the subcommands copy it
    app.set_version_flag("--version", "qdrfix-cli " QDRFIX_VERSION);
    // Before the subcommands copy it: on Windows CLI11 would take /VOMTA/data
    // for an option, and a '/' may be typed for '\\'.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    // Options of the whole program may also follow the subcommand.
    app.fallthrough();
    if (kUtf8Help != nullptr) app.add_flag("--utf8", settings.utf8, kUtf8Help);

    CLI::App* detect =
        app.add_subcommand("detect", "List the full path of each bad file, in the order met");
    CLI::App* rewrite = app.add_subcommand("rewrite", "Reset every bad file of each folder");
    AddScanOptions(*detect, settings);
    AddScanOptions(*rewrite, settings);
    rewrite->add_flag("--no-journal", settings.noJournal,
                      "Keep no journal of the old values, so that this rewrite cannot be undone");
    AddListOptions(*rewrite, settings, "repaired");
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
    AddListOptions(*undo, settings, "restored");
    undo->add_flag("-0,--null", settings.nullTerminated,
                   "End each listed path with NUL instead of a newline");
    for (CLI::App* command : {detect, rewrite, undo}) AddProgressOptions(*command, settings);
    CLI::App* journal =
        app.add_subcommand("journal", "List the journals kept: when, what, files, how it ended");
    CLI::App* show = journal->add_subcommand(
        "show",
        "Print what the run of journal NAME changed: when, what, who, how it ended, and each "
        "file with its old and new value and whether it was written");
    show->add_option("NAME", settings.journal,
                     "A journal's name as listed, which is looked for in the journal folder only, "
                     "or its path")
        ->required();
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
        PrintError(unknown);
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
    std::vector<std::string> once;
    for (std::string& folder : settings.folders) {
        repair::FolderId id;
        if (repair::IdentityOfFolder(folder, id)) {
            if (std::find(settings.given.begin(), settings.given.end(), id) != settings.given.end())
                continue;
            settings.given.push_back(id);
        }
        once.push_back(std::move(folder));
    }
    settings.folders = std::move(once);
    settings.journalFolderGiven = !settings.journalFolder.empty();
    if (!settings.journalFolderGiven) settings.journalFolder = repair::DefaultJournalFolder();
    if (!settings.journal.empty())
        settings.journal = JournalPath(settings.journal, settings.journalFolder);
    if (detect->parsed())
        settings.command = Command::Detect;
    else if (rewrite->parsed())
        settings.command = Command::Rewrite;
    else if (undo->parsed())
        settings.command = Command::Undo;
    else if (show->parsed())
        settings.command = Command::ShowJournal;
    else
        settings.command = Command::ListJournals;
    return -1;
}

}  // namespace cli
