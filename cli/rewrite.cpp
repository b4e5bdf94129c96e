/*
 * Repairs the bad files of the given folders in order and reports what was done, on success and on
 * failure alike. Each folder's scan fills a list of repaired paths, which is listed and added to a
 * running total; the folder's journal is remembered so that messages can name the undo command.
 * The first exception ends the run, with the folders after it untouched.
 */
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/progress_line.h"
#include "repair/journal/journal.h"

namespace cli {
namespace {

// What a rewrite that stopped had done before, so that no repair goes
// unsaid: those confirmed on storage, those whose confirmation failed, and
// the journals that undo them.
void PrintRepairedBefore(const Settings& settings, std::size_t confirmed, std::size_t unconfirmed,
                         const std::vector<std::string>& journals) {
    if (confirmed > 0) PrintError("files repaired before this: " + std::to_string(confirmed));
    if (unconfirmed > 0)
        PrintError("files written before this, which may not be on storage: " +
                   std::to_string(unconfirmed) +
                   (settings.verbose ? " (not listed as repaired)" : ""));
    for (const std::string& journal : journals)
        PrintError("undo with: " + UndoCommand(settings, journal));
}

}  // namespace

int Rewrite(const Settings& settings, const repair::ScanOptions& options) {
    std::size_t repaired = 0;
    std::vector<std::string> journals;
    ProgressLine line(*options.progress, Counting::Rewrite, ProgressShown(settings));
    for (const std::string& folder : settings.folders) {
        std::vector<std::string> reset;
        // Filled through a pointer, so the handler below can still name the journal after a throw.
        std::string journal;
        try {
            if (settings.noJournal)
                repair::RewriteBadFiles(folder, options, &reset);
            else
                repair::RewriteWithJournal(folder, options, settings.journalFolder, &reset,
                                           &journal);
        } catch (const std::exception& e) {
            if (!journal.empty()) journals.push_back(journal);
            // Only the failing folder's files can be unconfirmed: with 5 repaired earlier and 3
            // here, the counts are 8 and 0, or 5 and 3 where ListWritten returns false.
            const bool unconfirmed = !ListWritten(settings, reset, &e);
            FlushOutput();
            PrintError(e);
            PrintRepairedBefore(settings, repaired + (unconfirmed ? 0 : reset.size()),
                                unconfirmed ? reset.size() : 0, journals);
            return FailedStatus(e);
        }
        // Listed once on storage: a listed path is a repaired one.
        ListWritten(settings, reset);
        repaired += reset.size();
        if (!journal.empty()) journals.push_back(journal);
    }
    // Output that cannot be flushed fails the command, though the repairs are made.
    if (!FlushOutput()) return kFailed;
    if (SummaryShown(settings)) PrintSummary(settings, repaired, 0, line.Elapsed(), journals);
    return kClean;
}

}  // namespace cli
