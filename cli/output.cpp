/*
 * Puts results and failures into words and picks the exit status for a failed command. Paths go to
 * standard output, while messages and the summary go to standard error, so that a script reading
 * the list gets nothing else. An exception passes through PrintError, which adds the path and,
 * from DescribeCause and Hint, the reason and the option that helps. PrintPaths does not check its
 * writes: a command has to call FlushOutput after the last of them to learn whether they arrived.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/platform.h"
#include "cli/progress_line.h"
#include "repair/error.h"
#include "repair/platform/file_services.h"
#include "repair/walk/folder_scan.h"
#include "window_rules/captions.h"
#include "window_rules/cause_words.h"
#include "window_rules/error_text.h"

namespace cli {
namespace {

window_rules::Language UsersLanguage() {
    return UserReadsJapanese() ? window_rules::Language::Japanese : window_rules::Language::English;
}

// What the CLI adds to a cause: the option that gets past it.
std::string Hint(const repair::Error& error, bool undo, bool japanese) {
    using repair::Cause;
    switch (error.cause()) {
        case Cause::ReadOnly:
            return japanese ? "--clear-attributes で書き込めるようになります"
                            : "--clear-attributes makes it writable";
        case Cause::Journal:
            // No other folder has descriptors to spare.
            if (repair::files::OutOfHandles(error.errorNumber())) return "";
            if (japanese)
                return std::string(
                           "--journal-folder DIR で別のフォルダに記録を置くか、--no-journal "
                           "で記録なしに") +
                       (undo ? "元に戻せます" : "書き換えられます");
            return std::string("--journal-folder DIR keeps it in another folder, --no-journal ") +
                   (undo ? "undoes" : "rewrites") + " without one";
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
        // No option helps here; DescribeCause then leaves out the separator as well.
        default:
            return "";
    }
}

// Why, in words for people, in the user's language, with the option that
// gets past it; empty when the core does not know. `command`: the one whose
// journal a journal error is.
std::string DescribeCause(const repair::Error& error, const char* command) {
    const window_rules::Language language = UsersLanguage();
    const bool japanese = language == window_rules::Language::Japanese;
    // Any command name other than "undo" is worded as a rewrite.
    const bool undo = std::string(command) == "undo";
    std::string words = window_rules::CauseWords(
        error, language, undo ? window_rules::Run::Undo : window_rules::Run::Rewrite);
    // Its Japanese message says it all, as in the window's box.
    if (japanese && dynamic_cast<const repair::FolderNotAsListed*>(&error) != nullptr)
        words.clear();
    const std::string hint = Hint(error, undo, japanese);
    // With one part empty, the sum is just the other part; with both empty, PrintError gets an
    // empty string and adds no parentheses.
    if (words.empty() || hint.empty()) return words + hint;
    return words + (japanese ? "。" : "; ") + hint;
}

}  // namespace

void PrintError(const std::string& message) {
    WriteAround(stderr, "qdrfix-cli: " + message + "\n", Form::Text, true);
}

// For a message "cannot open", a path "a.qdr" and a known cause, the line reads "cannot open:
// a.qdr (cause; hint)". Exceptions that are not a repair::Error carry no path or cause, so they
// give their message alone.
void PrintError(const std::exception& e, const char* command) {
    std::string line = e.what();
    if (const auto* error = dynamic_cast<const repair::Error*>(&e)) {
        // Tested before anything is added to the line, so that a path the message already names is
        // not said twice.
        if (!error->path().empty() && !window_rules::MessageNamesPath(line, error->path()))
            line += ": " + error->path();
        if (const std::string why = DescribeCause(*error, command); !why.empty())
            line += " (" + why + ")";
    }
    PrintError(line);
}

void PrintPassedOver(std::size_t count) {
    if (UserReadsJapanese()) return PrintError(window_rules::PassedOverText(count));
    PrintError(window_rules::CountText(count) + (count == 1 ? " file was" : " files were") +
               " passed over: only names ending in .qdr in lower case are searched, not .QDR "
               "or another case");
}

std::string DescribeUndoReason(const repair::UndoReason& reason) {
    return window_rules::UndoReasonWords(reason, UsersLanguage());
}

// Both conditions are needed. A cancelled scan with no signal behind it is an ordinary failure,
// and so is another error that happens to follow a signal. After SIGINT, which is 2, a cancelled
// scan gives 128 + 2 = 130.
int FailedStatus(const std::exception& e) {
    if (dynamic_cast<const repair::ScanCancelled*>(&e) != nullptr && StoppedStatus() != 0)
        return StoppedStatus();
    return kFailed;
}

void PrintPaths(const Settings& settings, const std::vector<std::string>& paths) {
    // Added below as a single char, since a NUL in a string literal would end the literal and
    // append nothing. The form changes with it: text may be re-encoded for the platform, bytes may
    // not.
    const char terminator = settings.nullTerminated ? '\0' : '\n';
    const Form form = settings.nullTerminated ? Form::Bytes : Form::Text;
    for (const std::string& path : paths) WriteAround(stdout, path + terminator, form);
}

// A null stoppedBy makes the cast null too, so a run that nothing stopped counts as confirmed. The
// result does not depend on -v, which decides only whether the paths are printed.
bool ListWritten(const Settings& settings, const std::vector<std::string>& paths,
                 const std::exception* stoppedBy) {
    // Whatever else stopped a run, what it wrote was confirmed first.
    const bool confirmed = dynamic_cast<const repair::WriteNotConfirmed*>(stoppedBy) == nullptr;
    if (settings.verbose && confirmed) PrintPaths(settings, paths);
    return confirmed;
}

// A full disk must not pass for a clean result. A reader that has gone
// (`| head -1`) read what it wanted: the scan's status still tells.
bool FlushOutput() {
    // The flush covers what is still buffered; ferror stays set after an earlier write that
    // failed, which a later flush that succeeds would not show.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // ReaderGone looks at the error code the failed write left, so no call that could change it
    // may come in between.
    if (ReaderGone()) return true;
    const std::string message = std::string("標準出力: ") + std::strerror(errno);
    PrintError(message);
    return false;
}

// An explicit request for progress wins even where it was also turned off.
bool ProgressShown(const Settings& settings) {
    return settings.progress || (!settings.noProgress && IsTerminal(stderr));
}

// Turning the progress line off does not silence the summary, but -v does, even where progress was
// asked for.
bool SummaryShown(const Settings& settings) {
    return !settings.verbose && (settings.progress || IsTerminal(stderr));
}

// A journal in a folder the user chose needs its full path, as undo would not look there by
// itself.
std::string UndoCommand(const Settings& settings, const std::string& journal) {
    // The name alone finds it in the folder undo looks in by default.
    const std::string name = journal.substr(journal.find_last_of("/\\") + 1);
    // Without a separator in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the
    // whole string is the name.
    return "qdrfix-cli undo " + QuotedWord(settings.journalFolderGiven ? journal : name);
}

// The leftAlone count is used only for an undo; a rewrite's line leaves it out.
void PrintSummary(const Settings& settings, std::size_t files, std::size_t leftAlone,
                  std::chrono::steady_clock::duration elapsed,
                  const std::vector<std::string>& journals) {
    const bool japanese = UserReadsJapanese();
    const bool undo = settings.command == Command::Undo;
    std::string line;
    if (japanese) {
        line = window_rules::CountText(files) +
               (undo ? " 件を元に戻しました" : " 件を書き替えました") + "（";
        if (undo) line += "そのまま " + window_rules::CountText(leftAlone) + " 件、";
        // Closes the bracket opened above, for both commands.
        line += ElapsedText(elapsed) + "）";
        for (const std::string& journal : journals)
            line += "。取り消すには「" + UndoCommand(settings, journal) + "」";
    } else {
        line = (undo ? "restored " : "repaired ") + window_rules::CountText(files) +
               (files == 1 ? " file" : " files");
        if (undo) line += ", left alone " + window_rules::CountText(leftAlone);
        line += " in " + ElapsedText(elapsed);
        // The first journal is led in by "; undo with: " and later ones by a comma, so two
        // journals give "; undo with: A, B", each a full command. With no journal the line ends at
        // the time.
        for (std::size_t i = 0; i < journals.size(); ++i)
            line += (i == 0 ? "; undo with: " : ", ") + UndoCommand(settings, journals[i]);
    }
    WriteAround(stderr, line + "\n");
}

}  // namespace cli
