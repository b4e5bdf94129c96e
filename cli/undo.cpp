#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"

namespace cli {
namespace {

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

}  // namespace

int Undo(const Settings& settings, repair::ScanProgress& progress) {
    const std::string path = JournalPath(settings.journal, settings.journalFolder);
    std::unique_ptr<repair::Journal> own;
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
        repair::UndoReport report;
        try {
            report = repair::UndoJournal(run, own.get(), &progress.cancel);
        } catch (const repair::ScanCancelled&) {
            if (own) own->End(repair::Journal::Ending::Cancelled);
            throw;
        }
        for (const auto& [file, why] : report.leftAlone) {
            std::string line = "left alone: ";
            line.append(file).append(" (").append(why).append(")\n");
            Write(stdout, line);
        }
        for (const auto& [file, why] : report.unsure) {
            std::string line = "restored, unsure: ";
            line.append(file).append(" (").append(why).append(")\n");
            Write(stdout, line);
        }
        if (own && own->End(repair::Journal::Ending::Completed))
            repair::PruneJournals(settings.journalFolder, repair::NowNanoseconds());
        else
            own.reset();  // nothing restored: no journal to undo
        Write(stdout, UndoSummary(report, own.get()));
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

}  // namespace cli
