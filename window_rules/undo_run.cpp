#include "window_rules/undo_run.h"

#include <exception>

#include "window_rules/captions.h"
#include "window_rules/cause_words.h"

namespace window_rules {

repair::UndoReport UndoRewrite(const std::string& journal, const std::string& journalFolder,
                               repair::ScanProgress& progress, std::vector<std::string>& restored) {
    // Read first: a journal that is not one to trust starts no journal of its own.
    const repair::JournalRun run = repair::ReadJournal(journal);
    repair::Journal own(journalFolder, repair::UndoHeader(run));
    repair::UndoReport report;
    try {
        report = repair::UndoJournal(run, &own, &progress, &restored);
    } catch (const repair::ScanCancelled&) {
        own.End(repair::Journal::Ending::Cancelled);
        throw;
    } catch (const std::exception& e) {
        try {
            own.End(repair::Journal::Ending::Failed, e.what());
        } catch (const std::exception&) {
            // The undo's own error says more than its journal's.
        }
        throw;
    }
    // A journal that restored nothing is removed: there is nothing to undo.
    if (own.End(repair::Journal::Ending::Completed))
        repair::PruneJournals(journalFolder, repair::NowNanoseconds());
    return report;
}

std::vector<UndoNote> UndoNotes(const repair::UndoReport& report) {
    std::vector<UndoNote> notes;
    for (const auto& [path, why] : report.leftAlone)
        notes.push_back({path, UndoReasonWords(why, Language::Japanese)});
    for (const auto& [path, why] : report.unsure)
        notes.push_back({path, kRestoredUnsureWords + UndoReasonWords(why, Language::Japanese)});
    return notes;
}

}  // namespace window_rules
