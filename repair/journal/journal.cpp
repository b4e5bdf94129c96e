#include "repair/journal/journal.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "repair/platform/journal_io.h"
#include "repair/utf8.h"

#ifndef QDRFIX_VERSION
#define QDRFIX_VERSION "unknown"
#endif

namespace repair {
namespace {

constexpr const char* kMagic = "qdrfix journal 1";
constexpr const char* kSuffix = ".journal";

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// A file name that sorts by time: 20261216T115002.125071133Z.journal
std::string FileNameFor(std::int64_t now, int attempt) {
    std::string text = JournalTime(now);  // 2026-12-16T11:50:02.125071133Z
    std::string name;
    for (const char c : text)
        if (c != '-' && c != ':') name.push_back(c);
    if (attempt > 0) {
        name += '-';
        name += std::to_string(attempt);
    }
    return name + kSuffix;
}

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool ParseNumber(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (next / 10 != value) return false;
        value = next;
    }
    return true;
}

// Splits at single spaces into at most `count` fields; the last takes the rest.
std::vector<std::string> Fields(const std::string& line, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (fields.size() + 1 < count) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos) break;
        fields.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    fields.push_back(line.substr(at));
    return fields;
}

bool ParseFileLine(const std::string& rest, files::FileRecord& record) {
    const std::vector<std::string> f = Fields(rest, 7);
    std::uint64_t oldWord = 0, newWord = 0;
    if (f.size() != 7 || !ParseNumber(f[0], record.device) || !ParseNumber(f[1], record.file) ||
        !ParseNumber(f[2], record.size) || !ParseJournalTime(f[3], record.modified) ||
        !ParseNumber(f[4], oldWord) || !ParseNumber(f[5], newWord) || oldWord > 0xFFFF ||
        newWord > 0xFFFF || !UnescapeJournalText(f[6], record.path) || record.path.empty())
        return false;
    record.oldWord = static_cast<std::uint16_t>(oldWord);
    record.newWord = static_cast<std::uint16_t>(newWord);
    return true;
}

// A file line, after the file's "origin" line where the file system gives
// what tells a new file in a reused inode apart, and before that its
// "server" line on a network file system.
std::string FileLine(const files::FileRecord& r) {
    std::string origin;
    if (r.serverId)
        origin = "server " + std::to_string(r.device) + ' ' + std::to_string(r.file) + ' ' +
                 *r.serverId + '\n';
    if (r.born || r.generation)
        origin += "origin " + std::to_string(r.device) + ' ' + std::to_string(r.file) + ' ' +
                  (r.born ? JournalTime(*r.born) : "-") + ' ' +
                  (r.generation ? std::to_string(*r.generation) : "-") + '\n';
    return origin + "file " + std::to_string(r.device) + ' ' + std::to_string(r.file) + ' ' +
           std::to_string(r.size) + ' ' + JournalTime(r.modified) + ' ' +
           std::to_string(r.oldWord) + ' ' + std::to_string(r.newWord) + ' ' +
           EscapeJournalText(r.path) + '\n';
}

bool SameState(const files::FileRecord& a, const files::FileRecord& b) {
    return a.device == b.device && a.file == b.file && a.size == b.size &&
           a.modified == b.modified && a.oldWord == b.oldWord && a.newWord == b.newWord &&
           a.path == b.path && a.born == b.born && a.generation == b.generation &&
           a.serverId == b.serverId;
}

// "origin DEVICE FILE BORN GENERATION", each of the last two "-" when unknown.
bool ParseOriginLine(const std::string& rest, files::FileRecord& origin) {
    const std::vector<std::string> f = Fields(rest, 4);
    std::int64_t born = 0;
    std::uint64_t generation = 0;
    if (f.size() != 4 || !ParseNumber(f[0], origin.device) || !ParseNumber(f[1], origin.file))
        return false;
    if (f[2] != "-") {
        if (!ParseJournalTime(f[2], born)) return false;
        origin.born = born;
    }
    if (f[3] != "-") {
        if (!ParseNumber(f[3], generation)) return false;
        origin.generation = generation;
    }
    return true;
}

// "server DEVICE FILE ID": the file as its server names it, ID a word of
// letters, digits and ':'.
bool ParseServerLine(const std::string& rest, files::FileRecord& server) {
    const std::vector<std::string> f = Fields(rest, 3);
    if (f.size() != 3 || !ParseNumber(f[0], server.device) || !ParseNumber(f[1], server.file) ||
        f[2].empty())
        return false;
    for (const char c : f[2])
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':') return false;
    server.serverId = f[2];
    return true;
}

// "wrote DEVICE FILE TIME": the modification time the write left.
bool ParseWroteLine(const std::string& rest, files::FileRecord& wrote) {
    const std::vector<std::string> f = Fields(rest, 3);
    std::int64_t time = 0;
    if (f.size() != 3 || !ParseNumber(f[0], wrote.device) || !ParseNumber(f[1], wrote.file) ||
        !ParseJournalTime(f[2], time))
        return false;
    wrote.written = time;
    return true;
}

}  // namespace

std::string EscapeJournalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8Sequence(text, i, codePoint);
        if (c == '\\') {
            out += "\\\\";
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            AppendByteEscape(out, c);
        } else {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return out;
}

bool UnescapeJournalText(const std::string& text, std::string& out) {
    out.clear();
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') return false;
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        const int high = hex(text[i + 2]), low = hex(text[i + 3]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<char>(high << 4 | low));
        i += 3;
    }
    return true;
}

std::string JournalTime(std::int64_t nanoseconds) {
    const std::int64_t seconds = FloorDiv(nanoseconds, 1000000000);
    const std::int64_t fraction = nanoseconds - seconds * 1000000000;
    const std::int64_t days = FloorDiv(seconds, 86400);
    const std::int64_t inDay = seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ",
                  static_cast<long long>(y), m, d, static_cast<long long>(inDay / 3600),
                  static_cast<long long>(inDay / 60 % 60), static_cast<long long>(inDay % 60),
                  static_cast<long long>(fraction));
    return text;
}

bool ParseJournalTime(const std::string& text, std::int64_t& nanoseconds) {
    long long y = 0;
    unsigned m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    char fraction[16] = {};
    int used = 0;
    if (text.size() != 30 ||
        std::sscanf(text.c_str(), "%4lld-%2u-%2uT%2u:%2u:%2u.%9[0-9]Z%n", &y, &m, &d, &hh, &mm, &ss,
                    fraction, &used) != 7 ||
        used != 30 || m < 1 || m > 12 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 60)
        return false;
    std::uint64_t nanos = 0;
    if (!ParseNumber(fraction, nanos)) return false;
    const std::int64_t seconds =
        DaysFromCivil(y, m, d) * 86400 + std::int64_t{hh} * 3600 + std::int64_t{mm} * 60 + ss;
    nanoseconds = seconds * 1000000000 + static_cast<std::int64_t>(nanos);
    return true;
}

std::string DefaultJournalFolder() { return journal_io::DefaultFolder(); }

std::int64_t NowNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

Journal::Journal(const std::string& folder, const RunHeader& header) {
    if (folder.empty()) throw Error("変更記録を置くフォルダがわかりません", "", Cause::Journal, 0);
    const std::int64_t now = NowNanoseconds();
    int error = 0;
    for (int attempt = 0; attempt < 100 && !handle_.valid(); ++attempt) {
        const std::string name = FileNameFor(now, attempt);
        path_ = folder;
        path_.append(1, journal_io::Separator()).append(name);
        bool nameTaken = false;
        handle_ = journal_io::CreateNew(folder, name, error, nameTaken);
        if (!handle_.valid() && !nameTaken) break;
    }
    if (!handle_.valid()) {
        // The file that stands where a folder must be, with the system's
        // code for that, rather than a journal not found.
        if (int notFolder = 0; error != 0) {
            const std::string inTheWay = journal_io::FileInTheWay(folder, notFolder);
            if (!inTheWay.empty())
                throw Error(JournalErrorMessage(path_), inTheWay, Cause::Journal, notFolder);
        }
        throw Error(JournalErrorMessage(path_), path_, Cause::Journal, error);
    }
    std::string text = std::string(kMagic) + "\nversion " QDRFIX_VERSION "\ncommand " +
                       header.command + "\nstarted " + JournalTime(now) + "\nfolder " +
                       EscapeJournalText(journal_io::Absolute(header.folder)) + "\noptions " +
                       EscapeJournalText(header.options.empty() ? "-" : header.options) +
                       "\nuser " + EscapeJournalText(journal_io::UserName()) + "\nhost " +
                       EscapeJournalText(journal_io::HostName()) + "\n";
    if (!header.undoes.empty())
        text += "undoes " + EscapeJournalText(journal_io::Absolute(header.undoes)) + "\n";
    Append(text);
    // The new name must outlast a crash as well as its contents.
    journal_io::SyncFolder(folder);
}

Journal::~Journal() = default;

void Journal::Fail(int errorNumber) {
    broken_ = true;
    throw Error(JournalErrorMessage(path_), path_, Cause::Journal, errorNumber);
}

void Journal::Append(const std::string& text) {
    if (broken_) Fail(0);
    // Lines noted since go first, on storage with these.
    const std::string all = std::exchange(noted_, {}) + text;
    if (const int error = journal_io::AppendAndSync(handle_, all); error != 0) Fail(error);
}

void Journal::NoteWritten(const files::FileRecord& file, std::int64_t modified) {
    noted_ += "wrote " + std::to_string(file.device) + ' ' + std::to_string(file.file) + ' ' +
              JournalTime(modified) + '\n';
}

void Journal::Cover(const std::vector<files::FileRecord>& files) {
    std::string text;
    std::vector<const files::FileRecord*> added;
    for (const files::FileRecord& file : files) {
        if (Covers(file)) continue;
        files::FileRecord absolute = file;
        // Undo may run from another working folder.
        absolute.path = journal_io::Absolute(file.path);
        text += FileLine(absolute);
        added.push_back(&file);
    }
    if (added.empty()) return;
    Append(text);
    for (const files::FileRecord* file : added) covered_[{file->device, file->file}] = *file;
    files_ += added.size();
}

bool Journal::Covers(const files::FileRecord& file) const {
    const auto known = covered_.find({file.device, file.file});
    return known != covered_.end() && SameState(known->second, file);
}

void Journal::Cover(const files::FileRecord& file) { Cover(std::vector<files::FileRecord>{file}); }

void Journal::Finish(Ending ending, const std::string& message) {
    std::string line = "end ";
    switch (ending) {
        case Ending::Completed:
            line += "completed";
            break;
        case Ending::Cancelled:
            line += "cancelled";
            break;
        case Ending::Failed:
            line += "error " + EscapeJournalText(message);
            break;
    }
    Append(line + "\n");
}

// The header's lines and the trailer, by key.
constexpr std::pair<const char*, std::string JournalRun::*> kTextLines[] = {
    {"version", &JournalRun::version}, {"command", &JournalRun::command},
    {"started", &JournalRun::started}, {"folder", &JournalRun::folder},
    {"options", &JournalRun::options}, {"user", &JournalRun::user},
    {"host", &JournalRun::host},       {"undoes", &JournalRun::undoes},
    {"end", &JournalRun::ending},
};

JournalRun ReadJournal(const std::string& path, const std::string& trustedUser) {
    std::string data, refusal;
    if (const int error = journal_io::ReadTrusted(path, trustedUser, data, refusal); error != 0)
        throw Error(OpenErrorMessage(path), path, CauseOfSystemError(error), error);
    if (!refusal.empty())
        throw Error("変更記録 " + path + " は使えません: " + refusal, path,
                    Cause::UntrustedJournal);
    const auto notJournal = [&] {
        return Error("ファイル " + path + " は変更記録ではありません", path, Cause::Unspecified);
    };
    JournalRun run;
    run.path = path;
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
        if (first) {
            if (line != kMagic) throw notJournal();
            first = false;
            continue;
        }
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        std::string text;
        if (key == "file") {
            files::FileRecord record;
            if (!ParseFileLine(rest, record)) throw notJournal();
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
            if (!(key == "server" ? ParseServerLine(rest, said) : ParseOriginLine(rest, said)))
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
            if (!ParseWroteLine(rest, wrote)) throw notJournal();
            for (auto it = run.files.rbegin(); it != run.files.rend(); ++it)
                if (it->device == wrote.device && it->file == wrote.file) {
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

std::vector<std::string> ListJournals(const std::string& folder) {
    std::vector<std::string> names;
    for (std::string& name : journal_io::List(folder))
        if (EndsWith(name, kSuffix) && name[0] != '.') names.push_back(std::move(name));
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

void PruneJournals(const std::string& folder, std::int64_t now, std::size_t keep, int maxAgeDays) {
    const std::vector<std::string> journals = ListJournals(folder);
    if (journals.size() <= keep) return;
    const std::int64_t oldest = now - static_cast<std::int64_t>(maxAgeDays) * 86400 * 1000000000;
    const std::size_t sep = folder.size() + 1;
    for (std::size_t i = 0; i + keep < journals.size(); ++i) {
        // The name says when the run started.
        const std::string stamp = journals[i].substr(sep, 25);  // 20261216T115002.125071133
        if (stamp.size() != 25) continue;
        const std::string iso = stamp.substr(0, 4) + '-' + stamp.substr(4, 2) + '-' +
                                stamp.substr(6, 2) + 'T' + stamp.substr(9, 2) + ':' +
                                stamp.substr(11, 2) + ':' + stamp.substr(13, 2) +
                                stamp.substr(15, 10) + 'Z';
        std::int64_t started = 0;
        if (iso.size() == 30 && ParseJournalTime(iso, started) && started < oldest)
            journal_io::Remove(journals[i]);
    }
}

}  // namespace repair
