#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "repair/journal/journal.h"

namespace cli {
namespace {

// What a rewrite that stopped had done before, so that no repair goes unsaid.
void PrintRepairedBefore(const std::exception& e, std::size_t repaired) {
    if (repaired == 0) return;
    const bool unconfirmed = dynamic_cast<const repair::WriteNotConfirmed*>(&e) != nullptr;
    const std::string line =
        (unconfirmed ? "files written before this, which may not be on storage: "
                     : "files repaired before this: ") +
        std::to_string(repaired);
    PrintError(line);
}

}  // namespace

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

}  // namespace cli
