#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/progress_line.h"
#include "repair/journal/journal.h"

namespace cli {
namespace {

// Whether each file's write happened, as the journal tells it.
enum class Written { Yes, No, Unknown };

struct FileOfRun {
    const repair::files::FileRecord* record;
    Written written;
};

// Each file a run named, once, in the order named, with whether its write
// happened. A file noted twice was looked at again before its write: its
// last line is the state it was written from. A write happened where a
// "wrote" line says so. Without one: in a run that ended, it did not (its
// line went ahead of a write never made), unless the journal is from
// before writes were noted, where every file named was written; in a run
// killed, nobody can tell.
std::vector<FileOfRun> FilesOf(const repair::JournalRun& run) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> last;
    bool notesWrites = false;
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        last[{run.files[i].device, run.files[i].file}] = i;
        notesWrites = notesWrites || run.files[i].wrote;
    }
    const bool ended = !run.ending.empty();
    std::vector<FileOfRun> files;
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        const repair::files::FileRecord& file = run.files[i];
        if (last[{file.device, file.file}] != i) continue;
        const Written written = file.wrote    ? Written::Yes
                                : !ended      ? Written::Unknown
                                : notesWrites ? Written::No
                                              : Written::Yes;
        files.push_back({&file, written});
    }
    return files;
}

void Field(std::string& out, const char* name, const std::string& value) {
    out.append(name).append(value.empty() ? "-" : value).append("\n");
}

}  // namespace

int ShowRun(const Settings& settings) {
    try {
        const repair::JournalRun run =
            repair::ReadJournal(settings.journal, settings.trustJournalOf);
        std::size_t counts[3] = {0, 0, 0};
        std::string files;
        for (const auto& [file, written] : FilesOf(run)) {
            ++counts[static_cast<int>(written)];
            files.append(written == Written::Yes  ? "written      "
                         : written == Written::No ? "not written  "
                                                  : "unknown      ");
            files.append(std::to_string(file->oldWord)).append(" -> ");
            files.append(std::to_string(file->newWord)).append("  ");
            files.append(file->path).append("\n");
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
              !run.ending.empty() ? run.ending
                                  : "not ended: the run was killed, or is still running");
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
            const std::vector<FileOfRun> files = FilesOf(run);
            const auto written = std::count_if(files.begin(), files.end(), [](const FileOfRun& f) {
                return f.written == Written::Yes;
            });
            line.append(std::to_string(written)).append(" files  ").append(ending);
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
