/*
 * Turns kept journals into text on standard output, either one run in full or one line for each
 * run. Both commands get a run from ReadJournal and the state of its files from FileWrites, then
 * build their text in strings for WriteAround. The exit status is settled only after FlushOutput,
 * so that output lost on the way is not reported as success.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/progress_line.h"
#include "repair/journal/journal.h"

namespace cli {
namespace {

using repair::Written;

// Labels come padded to ten columns so that the values line up; an empty value shows as "-".
void Field(std::string& out, const char* name, const std::string& value) {
    out.append(name).append(value.empty() ? "-" : value).append("\n");
}

}  // namespace

int ShowRun(const Settings& settings) {
    try {
        const repair::JournalRun run =
            repair::ReadJournal(settings.journal, settings.trustJournalOf);
        // Indexed by the number of each Written value. The tally below reads slot 0 as written, 1
        // as not written and 2 as unknown, so the enum has to keep that order.
        std::size_t counts[3] = {0, 0, 0};
        std::string files;
        for (const auto& [file, written] : repair::FileWrites(run)) {
            ++counts[static_cast<int>(written)];
            files.append(written == Written::Yes  ? "written      "
                         : written == Written::No ? "not written  "
                                                  : "unknown      ");
            files.append(std::to_string(file->oldWord)).append(" -> ");
            files.append(std::to_string(file->newWord)).append("  ");
            files.append(file->path).append("\n");
        }
        // The file list is built first because the tally, which stands above it, needs the
        // finished counts.
        std::string out;
        Field(out, "journal:  ", run.path);
        Field(out, "started:  ", run.started);
        Field(out, "command:  ", run.command);
        Field(out, "folder:   ", run.folder);
        Field(out, "options:  ", run.options == "-" ? "" : run.options);
        if (!run.undoes.empty() && run.undoes != "-") Field(out, "undoes:   ", run.undoes);
        Field(out, "user:     ", run.user);
        Field(out, "host:     ", run.host);
        Field(out, "ended:    ",
              !run.ending.empty() ? run.ending
                                  : "not ended: the run was killed, or is still running");
        // Zero counts are left out, except for the written ones: counts of 5, 0 and 2 give "5
        // written, 2 unknown (...)".
        std::string tally = std::to_string(counts[0]) + " written";
        if (counts[1] > 0) tally += ", " + std::to_string(counts[1]) + " not written";
        if (counts[2] > 0)
            tally += ", " + std::to_string(counts[2]) +
                     " unknown (the run was killed before it could note "
                     "a write it may have made)";
        Field(out, "files:    ", tally);
        WriteAround(stdout, out + (files.empty() ? "" : "\n" + files));
        return FlushOutput() ? kClean : kFailed;
    } catch (const std::exception& e) {
        // "undo" makes the hint for a journal error speak of undoing, not of rewriting.
        FlushOutput();
        PrintError(e, "undo");
        return kFailed;
    }
}

// The runs kept, oldest first: when, what, how many files, how it ended. A
// journal refused makes the status 2; one of a run killed as it began,
// before it named a file, is passed over.
int ListRuns(const Settings& settings) {
    bool refused = false;
    for (const std::string& path : repair::ListJournals(settings.journalFolder)) {
        // Inside the loop, so that one unreadable journal does not hide the others.
        try {
            const repair::JournalRun run = repair::ReadJournal(path, settings.trustJournalOf);
            if (run.files.empty() && run.ending.empty()) continue;
            const std::string ending = run.ending.empty() ? "not ended" : run.ending;
            std::string line = run.started;
            line.append("  ").append(run.command).append("  ");
            const std::vector<repair::FileWrite> files = repair::FileWrites(run);
            // Writes of unknown outcome are not counted, so a killed run may have written more
            // than its line says.
            const auto written =
                std::count_if(files.begin(), files.end(),
                              [](const repair::FileWrite& f) { return f.written == Written::Yes; });
            line.append(std::to_string(written)).append(" files  ").append(ending);
            line.append("  ").append(run.folder).append("  ").append(path).append("\n");
            WriteAround(stdout, line);
        } catch (const repair::EmptyJournal&) {
        } catch (const std::exception& e) {
            PrintError(e);
            refused = true;
        }
    }
    // The flush stands first so that it also happens when a journal was refused.
    return FlushOutput() && !refused ? kClean : kFailed;
}

}  // namespace cli
