/*
 * Puts back what an earlier run changed, working from that run's journal, and reports the result.
 * That journal is read first; then the undo opens a journal of its own unless told not to,
 * restores the files, ends its journal with how the run went, and prints the list, the reasons and
 * the totals. Errors from these steps meet in one handler, which ends the journal if that is still
 * needed and says how many files were restored before.
 */
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/progress_line.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"

namespace cli {
namespace {

// A null `own` means no journal to name. With 3 restored, 1 left alone and the other counts 0 it
// reads "restored 3, left alone 1; no journal kept".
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

}  // namespace

int Undo(const Settings& settings, repair::ScanProgress& progress) {
    const std::string& path = settings.journal;
    // With -v, standard output lists the files restored and nothing else.
    std::FILE* const report_out = settings.verbose ? stderr : stdout;
    std::unique_ptr<repair::Journal> own;
    std::vector<std::string> restored;
    // Empty until the journals are dealt with, so the elapsed time counts the restoring and not
    // the reading.
    std::optional<ProgressLine> line;
    try {
        // Read first: a file that is not a journal, or not one to trust,
        // starts no journal of its own.
        const repair::JournalRun run = repair::ReadJournal(path, settings.trustJournalOf);
        if (settings.noJournal)
            PrintError(std::string(
                "--no-journal: this undo keeps no journal, so it cannot itself be undone"));
        else
            own =
                std::make_unique<repair::Journal>(settings.journalFolder, repair::UndoHeader(run));
        line.emplace(progress, Counting::Undo, ProgressShown(settings));
        repair::UndoReport report;
        try {
            report = repair::UndoJournal(run, own.get(), &progress, &restored);
        } catch (const repair::ScanCancelled&) {
            // Ended here as cancelled; the outer handler recognizes ScanCancelled and does not end
            // the journal a second time.
            if (own) own->End(repair::Journal::Ending::Cancelled);
            throw;
        }
        // Listed once on storage: a listed path is a restored one.
        ListWritten(settings, restored);
        const auto say = [&](const char* what, const auto& files) {
            for (const auto& [file, why] : files) {
                std::string text = what;
                text.append(file).append(" (").append(DescribeUndoReason(why)).append(")\n");
                WriteAround(report_out, text);
            }
        };
        say("left alone: ", report.leftAlone);
        say("restored, unsure: ", report.unsure);
        // End's result decides whether there is a journal to name: where it is false, `own` is
        // dropped, so the summaries mention none and old journals are not pruned.
        if (own && own->End(repair::Journal::Ending::Completed))
            repair::PruneJournals(settings.journalFolder, repair::NowNanoseconds());
        else
            own.reset();  // nothing restored: no journal to undo
        WriteAround(report_out, UndoSummary(report, own.get()));
        if (!FlushOutput()) return kFailed;
        if (SummaryShown(settings)) {
            std::vector<std::string> journals;
            if (own) journals.push_back(own->path());
            PrintSummary(settings, report.restored, report.leftAlone.size(), line->Elapsed(),
                         journals);
        }
        // Files left alone change the status returned even though the undo itself ran through.
        return report.leftAlone.empty() ? kClean : kFoundBad;
    } catch (const std::exception& e) {
        if (own && dynamic_cast<const repair::ScanCancelled*>(&e) == nullptr) {
            // A failure to end the journal is swallowed, so that the error that stopped the undo
            // is the one reported.
            try {
                own->End(repair::Journal::Ending::Failed, e.what());
            } catch (const std::exception&) {
            }
        }
        const bool unconfirmed = !ListWritten(settings, restored, &e);
        FlushOutput();
        PrintError(e, "undo");
        if (!restored.empty())
            PrintError((unconfirmed ? "files restored before this, which may not be on storage: "
                                    : "files restored before this: ") +
                       std::to_string(restored.size()) +
                       (unconfirmed && settings.verbose ? " (not listed as restored)" : ""));
        return FailedStatus(e);
    }
}

}  // namespace cli
