// Journals read back, listed and pruned.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "repair/journal/journal.h"
#include "repair/journal/journal_lines.h"
#include "repair/platform/journal_io.h"

namespace repair {

// The header's lines and the trailer, by key.
constexpr std::pair<const char*, std::string JournalRun::*> kTextLines[] = {
    {"version", &JournalRun::version}, {"command", &JournalRun::command},
    {"started", &JournalRun::started}, {"folder", &JournalRun::folder},
    {"options", &JournalRun::options}, {"user", &JournalRun::user},
    {"host", &JournalRun::host},       {"undoes", &JournalRun::undoes},
    {"boot", &JournalRun::boot},       {"end", &JournalRun::ending},
};

JournalRun ReadJournal(const std::string& path, const std::string& trustedUser) {
    journal_io::TrustedRead read;
    if (const int error = journal_io::ReadTrusted(path, trustedUser, read); error != 0)
        throw Error(OpenErrorMessage(path), path, CauseOfSystemError(error), error);
    if (!read.refusal.empty())
        throw Error("変更記録 " + path + " は使えません: " + read.refusal, path,
                    read.shared ? Cause::SharedJournal : Cause::UntrustedJournal);
    const std::string& data = read.data;
    // Killed before its first line was whole: it wrote nothing.
    if (data.size() <= std::char_traits<char>::length(journal_lines::kMagic) &&
        std::string(journal_lines::kMagic).compare(0, data.size(), data) == 0)
        throw EmptyJournal("変更記録 " + path + " は空です", path, Cause::Unspecified);
    std::size_t lineNumber = 0;
    const auto notJournal = [&] {
        return Error("ファイル " + path + " は変更記録ではありません (" +
                         std::to_string(lineNumber) + " 行目)",
                     path, Cause::Unspecified);
    };
    JournalRun run;
    run.path = path;
    run.owner = read.owner;
    std::size_t at = 0;
    bool first = true;
    // What the server and origin lines just before a file's line say of it.
    std::optional<files::FileRecord> before;
    while (at < data.size()) {
        const std::size_t end = data.find('\n', at);
        // A last line without its end was being written when the run died.
        if (end == std::string::npos) break;
        const std::string line = data.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (first) {
            if (line != journal_lines::kMagic) throw notJournal();
            first = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::string text;
        if (key == "file") {
            files::FileRecord record;
            if (!journal_lines::ParseFileLine(rest, record)) throw notJournal();
            // The lines just before belong to this file only.
            if (before && before->device == record.device && before->file == record.file) {
                record.born = before->born;
                record.generation = before->generation;
                record.serverId = before->serverId;
            }
            before.reset();
            run.files.push_back(std::move(record));
            continue;
        }
        if (key == "server" || key == "origin") {
            files::FileRecord said;
            if (!(key == "server" ? journal_lines::ParseServerLine(rest, said)
                                  : journal_lines::ParseOriginLine(rest, said)))
                throw notJournal();
            if (!before || before->device != said.device || before->file != said.file) {
                before = std::move(said);
            } else if (said.serverId) {
                before->serverId = said.serverId;
            } else {
                before->born = said.born;
                before->generation = said.generation;
            }
            continue;
        }
        before.reset();
        if (key == "wrote") {
            files::FileRecord wrote;
            if (!journal_lines::ParseWroteLine(rest, wrote)) throw notJournal();
            for (auto it = run.files.rbegin(); it != run.files.rend(); ++it)
                if (it->device == wrote.device && it->file == wrote.file) {
                    it->wrote = true;
                    it->written = wrote.written;
                    break;
                }
            continue;
        }
        if (!UnescapeJournalText(rest, text)) throw notJournal();
        for (const auto& [name, field] : kTextLines)
            if (key == name) run.*field = text;
        // Other keys are a later version's: passed over.
    }
    if (first) throw notJournal();
    return run;
}

std::vector<FileWrite> FileWrites(const JournalRun& run) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> last;
    bool notesWrites = false;
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        last[{run.files[i].device, run.files[i].file}] = i;
        notesWrites = notesWrites || run.files[i].wrote;
    }
    const bool ended = !run.ending.empty();
    std::vector<FileWrite> files;
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        const files::FileRecord& file = run.files[i];
        if (last[{file.device, file.file}] != i) continue;
        const Written written = file.wrote    ? Written::Yes
                                : !ended      ? Written::Unknown
                                : notesWrites ? Written::No
                                              : Written::Yes;
        files.push_back({&file, written});
    }
    return files;
}

std::vector<std::string> ListJournals(const std::string& folder) {
    std::vector<std::string> names;
    for (std::string& name : journal_io::List(folder))
        if (journal_lines::IsJournalName(name)) names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names) {
        std::string path = folder;
        path.append(1, journal_io::Separator()).append(name);
        paths.push_back(std::move(path));
    }
    return paths;
}

namespace {

// Whether a journal noted a write: a run that wrote nothing, or was killed
// before it did, counts for nothing among those kept.
// Its first writes are noted after its first flush of lines, well within
// the head read; a longer journal is counted whatever it holds.
bool NotesAWrite(const std::string& path) {
    constexpr std::size_t kHead = 64 << 10;
    const std::string head = journal_io::ReadHead(path, kHead);
    return head.size() == kHead || head.find("\nwrote ") != std::string::npos;
}

}  // namespace

void PruneJournals(const std::string& folder, std::int64_t now, std::size_t keep, int maxAgeDays) {
    const std::vector<std::string> journals = ListJournals(folder);
    const std::int64_t oldest = now - static_cast<std::int64_t>(maxAgeDays) * 86400 * 1000000000;
    const std::size_t sep = folder.size() + 1;
    const auto old = [&](const std::string& path) {
        std::int64_t started = 0;
        return journal_lines::StartOfName(path.substr(sep), started) && started < oldest;
    };
    // Journals are named by time: none is old where the oldest is not.
    if (journals.empty() || !old(journals.front())) return;
    // From the newest back: the newest `keep` that wrote are kept whatever
    // their age; the young are kept, and the rest go. Once `keep` are
    // counted, no journal needs reading.
    std::size_t kept = 0;
    for (std::size_t i = journals.size(); i-- > 0;) {
        if (kept < keep && NotesAWrite(journals[i])) {
            ++kept;
            continue;
        }
        if (old(journals[i])) journal_io::Remove(journals[i]);
    }
}

}  // namespace repair
