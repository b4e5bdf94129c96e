/*
 * Turns the journals in a folder into the rows of the history list. ReadHistory walks the listing
 * from its end, makes each journal a row with RowOf, or with RefusedRow when reading throws, and
 * then corrects the row by what it has learned from the undo runs passed so far and by whether the
 * folder still exists. The remaining functions turn finished rows into buttons, a selection and
 * cell texts without reading any journal.
 */
#include "window_rules/history.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <iterator>
#include <string_view>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/journal/journal_lines.h"
#include "repair/walk/folder_scan.h"
#include "window_rules/captions.h"
#include "window_rules/cause_words.h"
#include "window_rules/path_text.h"

namespace window_rules {
namespace {

// The count stands in the header, apart from the captions; this stops the build when only one of
// them changes.
static_assert(std::size(kHistoryColumns) == kHistoryColumnCount);

// The name after the last separator: an undo names the journal it took
// back by the path it was given, which need not be the listing's.
std::string NameOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// An empty ending means that no end was recorded. Any text other than the two known words counts
// as a failure.
RunEnding EndingOf(const std::string& ending) {
    if (ending.empty()) return RunEnding::Killed;
    if (ending == "completed") return RunEnding::Completed;
    if (ending == "cancelled") return RunEnding::Cancelled;
    return RunEnding::Failed;
}

HistoryRow RowOf(const repair::JournalRun& run) {
    HistoryRow row;
    row.journal = run.path;
    std::int64_t started = 0;
    if (repair::ParseJournalTime(run.started, started)) row.when = LocalTimeText(started);
    row.folder = run.folder;
    row.ending = EndingOf(run.ending);
    constexpr std::string_view kError = "error ";
    // An ending of "error disk full" leaves "disk full". A failed run whose ending lacks the
    // prefix keeps an empty error.
    if (row.ending == RunEnding::Failed && run.ending.starts_with(kError))
        row.error = run.ending.substr(kError.size());
    row.isUndo = run.command == "undo";
    bool mayHaveWritten = false;
    for (const repair::FileWrite& file : repair::FileWrites(run)) {
        if (file.written == repair::Written::Yes) ++row.written;
        // A write that is neither Yes nor No is uncertain: it is not counted in written but still
        // makes the run undoable, so a row can show 0 files and yet offer undo.
        mayHaveWritten = mayHaveWritten || file.written != repair::Written::No;
    }
    // A killed run may have made writes it never noted: undo looks for them.
    row.undoable = mayHaveWritten;
    if (!mayHaveWritten) row.whyNot = row.isUndo ? kRestoredNothingText : kWroteNothingText;
    return row;
}

HistoryRow RefusedRow(const std::string& path, const std::exception& error) {
    HistoryRow row;
    row.journal = path;
    row.read = false;
    std::int64_t started = 0;
    // The contents could not be used, so the time comes from the file's name; if that has none,
    // the field stays empty.
    if (repair::journal_lines::StartOfName(NameOf(path), started))
        row.when = LocalTimeText(started);
    const auto* known = dynamic_cast<const repair::Error*>(&error);
    std::string why = known != nullptr ? CauseWords(*known, Language::Japanese) : "";
    // Reached for exceptions that are not a repair::Error and for causes without words, so the row
    // still gives a reason.
    if (why.empty()) why = kNotAJournalWords;
    row.whyNot = UntrustedJournalText(why);
    return row;
}

}  // namespace

std::string LocalTimeText(std::int64_t nanoseconds) {
    const auto seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    std::tm local{};
#if defined(_WIN32)
    // The two functions take their arguments in opposite order and report failure differently:
    // this one by a nonzero result, localtime_r by null.
    if (localtime_s(&local, &seconds) != 0) return {};
#else
    if (localtime_r(&seconds, &local) == nullptr) return {};
#endif
    char text[32];
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified, so they are not used.
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0 ? text : "";
}

std::vector<HistoryRow> ReadHistory(const std::string& journalFolder) {
    std::vector<HistoryRow> rows;
    if (journalFolder.empty()) return rows;
    const std::vector<std::string> journals = repair::ListJournals(journalFolder);
    // The journals that an undo took back, by name: one that ran to its end
    // and restored something. An undo stopped part way leaves the rest of
    // its run to take back.
    std::vector<std::string> undone;
    for (auto it = journals.rbegin(); it != journals.rend(); ++it) {
        // The try is inside the loop, so a journal that cannot be read costs only its own row.
        try {
            const repair::JournalRun run = repair::ReadJournal(*it);
            // Killed as it began, before it named a file: nothing to show.
            if (run.files.empty() && run.ending.empty()) continue;
            HistoryRow row = RowOf(run);
            if (row.isUndo && row.written > 0 && row.ending == RunEnding::Completed &&
                !run.undoes.empty())
                undone.push_back(NameOf(run.undoes));
            // Newest first: every undo of this run is listed already.
            row.undone = std::find(undone.begin(), undone.end(), NameOf(run.path)) != undone.end();
            // Being undone already replaces any reason that RowOf gave.
            if (row.undone) {
                row.undoable = false;
                row.whyNot = row.isUndo ? kUndoAlreadyUndoneText : kAlreadyUndoneText;
            }
            repair::FolderId folder;
            // The folder is looked up only while the row is still undoable, so a missing folder
            // does not overwrite an earlier reason.
            if (row.undoable && !repair::IdentityOfFolder(row.folder, folder)) {
                row.undoable = false;
                row.whyNot = kFolderGoneText;
            }
            rows.push_back(std::move(row));
        } catch (const repair::EmptyJournal&) {
        } catch (const std::exception& e) {
            // The handler for EmptyJournal stands before this one, as handlers are tried in order,
            // and adds no row.
            rows.push_back(RefusedRow(*it, e));
        }
    }
    return rows;
}

HistoryChoice ChoiceOf(const HistoryRow* selected) {
    if (selected == nullptr) return {false, false, kNoHistoryText};
    // A refused row has no folder to open, so that button follows read, not undoable.
    return {selected->undoable, selected->read, selected->undoable ? "" : selected->whyNot};
}

std::size_t RowToSelect(const std::vector<HistoryRow>& rows, const std::string& journalBefore) {
    const auto kept = std::find_if(rows.begin(), rows.end(), [&](const HistoryRow& row) {
        return !journalBefore.empty() && row.journal == journalBefore;
    });
    // With no rows the 0 equals rows.size(), so callers must check for that before indexing.
    return kept != rows.end() ? static_cast<std::size_t>(kept - rows.begin()) : 0;
}

std::array<std::string, kHistoryColumnCount> HistoryCells(const HistoryRow& row) {
    // A refused journal has no known folder, so its own file name fills that column.
    if (!row.read) return {row.when, "", ShownPath(NameOf(row.journal)), "", kUnreadableWords, ""};
    const char* ending = kCompletedWords;
    switch (row.ending) {
        case RunEnding::Completed:
            break;
        case RunEnding::Cancelled:
            ending = kCancelledWords;
            break;
        case RunEnding::Failed:
            ending = kFailedWords;
            break;
        case RunEnding::Killed:
            ending = kKilledWords;
            break;
    }
    // The order has to match the column captions; the assertion at the top compares only their
    // number.
    return {row.when,
            row.isUndo ? kUndoRunWords : kRewriteRunWords,
            ShownPath(row.folder),
            CountText(row.written),
            ending,
            row.undone ? kUndoneMark : ""};
}

}  // namespace window_rules
