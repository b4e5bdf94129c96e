// The journal's lines, as they are written and read back.
#include "repair/journal/journal_lines.h"

#include <cctype>
#include <cstdio>

#include "repair/journal/journal.h"
#include "repair/utf8.h"

namespace repair {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so a leap day falls at the end of its year and January and
    // February belong to the year before.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted by 399 first to round its
    // 400-year era down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March. For 16 December the month index is 12 - 3 = 9, so (153 * 9 + 2) / 5 =
    // 275, and 15 more make 290.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 lie between 0000-03-01 and 1970-01-01. 2026-12-16 is era
    // 5, day 9786, which gives 730485 + 9786 - 719468 = 20803.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The leap days passed so far are taken out before dividing by 365. Day 9786 of the era gives
    // (9786 - 6) / 365 = year 26.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year that follows their March-based one.
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Rounds down for a positive b, so times before 1970 keep a remainder that is not negative: -1 by
// 86400 gives -1, not 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    // The size test comes first, since the subtraction would wrap for a string shorter than its
    // tail.
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

namespace journal_lines {

// Takes decimal digits only, with no sign or space. On false, value may hold the digits read so
// far.
bool ParseNumber(const std::string& text, std::uint64_t& value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits.
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t next = value * 10 + static_cast<std::uint64_t>(c - '0');
        // A wrapped result no longer divides back: 18446744073709551616 wraps to 0, and 0 / 10 is
        // not 1844674407370955161.
        if (next / 10 != value) return false;
        value = next;
    }
    return true;
}

// A file name that sorts by time: 20261216T115002.125071133Z.journal
std::string FileNameFor(std::int64_t now, int attempt) {
    std::string text = JournalTime(now);  // 2026-12-16T11:50:02.125071133Z
    std::string name;
    // The dot before the fraction stays, and StartOfName counts on these exact positions.
    for (const char c : text)
        if (c != '-' && c != ':') name.push_back(c);
    if (attempt > 0) {
        name += '-';
        name += std::to_string(attempt);
    }
    return name + kSuffix;
}

// Splits at single spaces into at most `count` fields; the last takes the rest.
std::vector<std::string> Fields(const std::string& line, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    // Stops one field short of count, so spaces in the last field, such as those in a path, are
    // left in it.
    while (fields.size() + 1 < count) {
        const std::size_t space = line.find(' ', at);
        if (space == std::string::npos) break;
        fields.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    // Runs even when nothing is left, so the result has at least one field, maybe an empty one.
    fields.push_back(line.substr(at));
    return fields;
}

bool ParseFileLine(const std::string& rest, files::FileRecord& record) {
    const std::vector<std::string> f = Fields(rest, 7);
    std::uint64_t oldWord = 0, newWord = 0;
    // The count is tested first, as the other tests index into f. Both words are read as 64-bit
    // numbers and held to 0xFFFF before they are narrowed below. On false, record may be partly
    // filled.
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
    // ReadJournal joins these lines to a file line only when they come just before it and name the
    // same device and file, so all three must be written together. The server's identity is
    // written unescaped, in the letters, digits and ':' that ParseServerLine takes.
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

// Leaves out wrote and written, which tell of the write and not of the state the file was found
// in.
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
    // The dash is tested before parsing because ParseJournalTime and ParseNumber both refuse it.
    // The optional then stays unset, which means unknown.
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
    // A space in the identity ends up in this last field and is refused here. The cast is needed
    // because isalnum is undefined for negative char values.
    for (const char c : f[2])
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != ':') return false;
    server.serverId = f[2];
    return true;
}

// "wrote DEVICE FILE TIME": the write was made, and left that modification
// time ("-" where it is not known for sure).
bool ParseWroteLine(const std::string& rest, files::FileRecord& wrote) {
    const std::vector<std::string> f = Fields(rest, 3);
    std::int64_t time = 0;
    if (f.size() != 3 || !ParseNumber(f[0], wrote.device) || !ParseNumber(f[1], wrote.file))
        return false;
    // Set before the time is looked at, since a dash still says that the write was made. Undo then
    // has no written time to compare with the file's.
    wrote.wrote = true;
    if (f[2] == "-") return true;
    if (!ParseJournalTime(f[2], time)) return false;
    wrote.written = time;
    return true;
}

// NotesAWrite looks for this key at the start of a line to decide whether a journal counts among
// those kept, so the two must change together.
std::string WroteLine(const files::FileRecord& file, std::optional<std::int64_t> modified) {
    return "wrote " + std::to_string(file.device) + ' ' + std::to_string(file.file) + ' ' +
           (modified ? JournalTime(*modified) : "-") + '\n';
}

bool StartOfName(const std::string& name, std::int64_t& started) {
    // 20261216T115002.125071133Z.journal, maybe with "-N" before the suffix.
    if (name.size() < 26 || name[8] != 'T' || name[25] != 'Z') return false;
    const std::string stamp = name.substr(0, 25);
    // Puts back the dashes and colons that FileNameFor dropped, so that ParseJournalTime can check
    // the digits and ranges.
    const std::string iso = stamp.substr(0, 4) + '-' + stamp.substr(4, 2) + '-' +
                            stamp.substr(6, 2) + 'T' + stamp.substr(9, 2) + ':' +
                            stamp.substr(11, 2) + ':' + stamp.substr(13, 2) + stamp.substr(15, 10) +
                            'Z';
    return ParseJournalTime(iso, started);
}

bool IsJournalName(const std::string& name) { return EndsWith(name, kSuffix) && name[0] != '.'; }

}  // namespace journal_lines

std::string EscapeJournalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t codePoint = 0;
        const std::size_t length = Utf8Sequence(text, i, codePoint);
        // A backslash must be doubled, or a path holding a literal \x41 would be read back as the
        // letter A.
        if (c == '\\') {
            out += "\\\\";
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            // Control bytes, line ends among them, and bytes that form no UTF-8 sequence are
            // escaped one at a time, so a path cannot break its journal line. Spaces stay as they
            // are.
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
    // Takes upper-case hex digits only; a lower-case one makes the whole text refused.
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
        // An escape needs four characters, so one cut short at the end of the text is refused
        // before its digits are read.
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        const int high = hex(text[i + 2]), low = hex(text[i + 3]);
        if (high < 0 || low < 0) return false;
        // \xC3 gives 12 << 4 | 3 = 195, put back as a raw byte without any UTF-8 check.
        out.push_back(static_cast<char>(high << 4 | low));
        i += 3;
    }
    return true;
}

std::string JournalTime(std::int64_t nanoseconds) {
    // Rounding down keeps the fraction positive before 1970: -1 nanosecond is second -1 with
    // fraction 999999999, written 1969-12-31T23:59:59.999999999Z.
    const std::int64_t seconds = FloorDiv(nanoseconds, 1000000000);
    const std::int64_t fraction = nanoseconds - seconds * 1000000000;
    const std::int64_t days = FloorDiv(seconds, 86400);
    const std::int64_t inDay = seconds - days * 86400;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char text[64];
    // The fixed widths make names sort by time and give the 30 characters that ParseJournalTime
    // requires.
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
    // %n is stored only once the Z has matched, so used == 30 proves that the whole text was
    // taken. Second 60 is let through and counts as the first second of the next minute.
    if (text.size() != 30 ||
        std::sscanf(text.c_str(), "%4lld-%2u-%2uT%2u:%2u:%2u.%9[0-9]Z%n", &y, &m, &d, &hh, &mm, &ss,
                    fraction, &used) != 7 ||
        used != 30 || m < 1 || m > 12 || d < 1 || d > 31 || hh > 23 || mm > 59 || ss > 60)
        return false;
    std::uint64_t nanos = 0;
    if (!journal_lines::ParseNumber(fraction, nanos)) return false;
    // 2026-12-16T11:50:02 is 20803 * 86400 + 39600 + 3000 + 2 = 1797421802 seconds.
    const std::int64_t seconds =
        DaysFromCivil(y, m, d) * 86400 + std::int64_t{hh} * 3600 + std::int64_t{mm} * 60 + ss;
    nanoseconds = seconds * 1000000000 + static_cast<std::int64_t>(nanos);
    return true;
}

}  // namespace repair
