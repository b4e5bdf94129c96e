#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "repair/journal/journal.h"

namespace cli {
namespace {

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

}  // namespace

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
            Write(stdout, line);
        } catch (const repair::EmptyJournal&) {
        } catch (const std::exception& e) {
            PrintError(e);
            refused = true;
        }
    }
    return FlushOutput() && !refused ? kClean : kFailed;
}

}  // namespace cli
