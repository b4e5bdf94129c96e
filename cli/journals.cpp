#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/progress_line.h"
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

// Whether each file's write happened, as the journal tells it.
enum class Written { Yes, No, Unknown };

// A file's write happened where a "wrote" line says so. Without one: in a
// run that ended, it did not (its line went ahead of a write never made),
// unless the journal is from before writes were noted, where every file
// named was written; in a run killed, nobody can tell.
Written WriteOf(const repair::files::FileRecord& file, bool ended, bool notesWrites) {
    if (file.wrote) return Written::Yes;
    if (!ended) return Written::Unknown;
    return notesWrites ? Written::No : Written::Yes;
}

void Field(std::string& out, const char* name, const std::string& value) {
    out.append(name).append(value.empty() ? "-" : value).append("\n");
}

}  // namespace

int ShowRun(const Settings& settings) {
    try {
        const repair::JournalRun run =
            repair::ReadJournal(settings.journal, settings.trustJournalOf);
        const bool ended = !run.ending.empty();
        bool notesWrites = false;
        // A file noted twice was looked at again before its write: its last
        // line is the state it was written from.
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> last;
        for (std::size_t i = 0; i < run.files.size(); ++i) {
            last[{run.files[i].device, run.files[i].file}] = i;
            notesWrites = notesWrites || run.files[i].wrote;
        }
        std::size_t counts[3] = {0, 0, 0};
        std::string files;
        for (std::size_t i = 0; i < run.files.size(); ++i) {
            const repair::files::FileRecord& file = run.files[i];
            if (last[{file.device, file.file}] != i) continue;
            const Written written = WriteOf(file, ended, notesWrites);
            ++counts[static_cast<int>(written)];
            files.append(written == Written::Yes  ? "written      "
                         : written == Written::No ? "not written  "
                                                  : "unknown      ");
            files.append(std::to_string(file.oldWord)).append(" -> ");
            files.append(std::to_string(file.newWord)).append("  ");
            files.append(file.path).append("\n");
        }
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
              ended ? run.ending : "not ended: the run was killed, or is still running");
        std::string tally = std::to_string(counts[0]) + " written";
        if (counts[1] > 0) tally += ", " + std::to_string(counts[1]) + " not written";
        if (counts[2] > 0)
            tally += ", " + std::to_string(counts[2]) +
                     " unknown (the run ended before it noted "
                     "a write it may have made)";
        Field(out, "files:    ", tally);
        WriteAround(stdout, out + (files.empty() ? "" : "\n" + files));
        return FlushOutput() ? kClean : kFailed;
    } catch (const std::exception& e) {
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
        try {
            const repair::JournalRun run = repair::ReadJournal(path, settings.trustJournalOf);
            if (run.files.empty() && run.ending.empty()) continue;
            const std::string ending = run.ending.empty() ? "not ended" : run.ending;
            std::string line = run.started;
            line.append("  ").append(run.command).append("  ");
            line.append(std::to_string(FilesWritten(run))).append(" files  ").append(ending);
            line.append("  ").append(run.folder).append("  ").append(path).append("\n");
            WriteAround(stdout, line);
        } catch (const repair::EmptyJournal&) {
        } catch (const std::exception& e) {
            PrintError(e);
            refused = true;
        }
    }
    return FlushOutput() && !refused ? kClean : kFailed;
}

}  // namespace cli
