/*
 * Keeps one status line current on standard error while a command runs, and lets other output pass
 * without mixing with it. A worker thread wakes at each turn, builds the text from the scan's
 * counters, folder and elapsed time, cuts it to the terminal's width and writes it over the
 * previous one. Text sent through WriteAround erases the line first, and the next turn brings it
 * back. Both sides take g_terminal, which guards state that belongs to the process and not to a
 * ProgressLine, so the code suits one line at a time.
 */
#include "cli/progress_line.h"

#include <condition_variable>
#include <mutex>

#include "window_rules/captions.h"
#include "window_rules/path_text.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTurn = std::chrono::milliseconds(100);

// What of the terminal's standard error the line holds now.
std::mutex g_terminal;
// Widest the line has been since it was last erased, in columns and not bytes: this many cells
// hold its text or padding. Zero means nothing needs erasing.
std::size_t g_drawnColumns = 0;
bool g_showing = false;
bool g_over = false;

// Whether text to `stream` lands on the terminal the line is on: standard
// output only where it is a terminal too (then taken as the same one).
bool SharesTheLine(std::FILE* stream) {
    static const bool stdoutIsTerminal = IsTerminal(stdout);
    return stream != stdout || stdoutIsTerminal;
}

// With g_terminal held.
void Erase() {
    if (g_drawnColumns == 0) return;
    Write(stderr, "\r" + std::string(g_drawnColumns, ' ') + "\r");
    g_drawnColumns = 0;
}

// The code point at `at`, and how many bytes it takes; a byte that starts
// none counts as one narrow character (the text is shown escaped anyway).
char32_t Decode(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    // A sequence cut short by the end of the text is counted byte by byte, which keeps the loop
    // below inside the view.
    if (at + length > text.size()) length = 1;
    if (length == 1) return first;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for two, three or four bytes. E3
    // 81 82 gives 0x3, then 0xC1, then 0x3042.
    char32_t code = first & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(at + i) & 0x3F);
    return code;
}

// East Asian wide and full-width characters: kana, kanji, hangul, and the
// full-width forms.
bool Wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The end of `text` that fits in `columns`, "..." in front where cut.
std::string CutFromLeft(const std::string& text, std::size_t columns) {
    if (Columns(text) <= columns) return text;
    if (columns < 4) return "";
    // Three columns are already spent on the dots. "C:/data/run" in 8 columns leaves five, giving
    // "...a/run".
    std::size_t start = text.size(), used = 3;
    while (start > 0) {
        // Steps back over continuation bytes, so a character is kept or dropped whole.
        std::size_t at = start - 1;
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        const std::size_t width = Columns(std::string_view(text).substr(at, start - at));
        if (used + width > columns) break;
        used += width;
        start = at;
    }
    return "..." + text.substr(start);
}

// The start of `text` that fits in `columns`.
std::string CutFromRight(const std::string& text, std::size_t columns) {
    std::size_t at = 0, used = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const std::size_t width = Wide(Decode(text, at, length)) ? 2 : 1;
        if (used + width > columns) break;
        used += width;
        at += length;
    }
    return text.substr(0, at);
}

}  // namespace

std::size_t Columns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length)
        columns += Wide(Decode(text, at, length)) ? 2 : 1;
    return columns;
}

std::string ElapsedText(Clock::duration elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const auto two = [](long long value) {
        return (value < 10 ? "0" : "") + std::to_string(value);
    };
    const long long hours = seconds / 3600, minutes = seconds / 60 % 60;
    if (hours > 0) return std::to_string(hours) + ":" + two(minutes) + ":" + two(seconds % 60);
    return std::to_string(minutes) + ":" + two(seconds % 60);
}

ProgressLine::ProgressLine(const repair::ScanProgress& progress, Counting counting, bool show)
    : progress_(progress),
      counting_(counting),
      japanese_(UserReadsJapanese()),
      started_(Clock::now()) {
    if (!show) return;
    {
        const std::lock_guard lock(g_terminal);
        g_showing = true;
    }
    thread_ = std::jthread([this](const std::stop_token& stop) {
        std::mutex lock;
        std::condition_variable_any turn;
        std::unique_lock held(lock);
        // The predicate is always false, so the wait ends only by timeout or stop request; a stop
        // wakes it at once instead of after the rest of the turn. The first drawing comes one turn
        // in, so a shorter command shows no line.
        while (!turn.wait_for(held, stop, kTurn, [] { return false; }) && !stop.stop_requested())
            Draw();
    });
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    // Joined before g_terminal is taken: a Draw in progress needs that mutex to finish, and
    // holding it here would deadlock.
    thread_.join();
    const std::lock_guard lock(g_terminal);
    Erase();
    g_showing = false;
}

Clock::duration ProgressLine::Elapsed() const { return Clock::now() - started_; }

void ProgressLine::Draw() const {
    const std::string examined =
        window_rules::CountText(progress_.examined.load(std::memory_order_relaxed));
    const std::string bad = window_rules::CountText(progress_.bad.load(std::memory_order_relaxed));
    const std::string written =
        window_rules::CountText(progress_.written.load(std::memory_order_relaxed));
    std::string line;
    switch (counting_) {
        case Counting::Detect:
            line = japanese_ ? examined + " 件を確認、不良 " + bad + " 件"
                             : examined + " files looked at, " + bad + " bad";
            break;
        case Counting::Rewrite:
            line = japanese_ ? examined + " 件を確認、書き替え " + written + " 件"
                             : examined + " files looked at, " + written + " repaired";
            break;
        case Counting::Undo:
            line = japanese_ ? examined + " 件を確認、元に戻した " + written + " 件"
                             : examined + " files looked at, " + written + " restored";
            break;
    }
    line += (japanese_ ? "、" : ", ") + ElapsedText(Elapsed());
    // No column of the last, where a terminal would wrap.
    const std::size_t width = static_cast<std::size_t>(TerminalWidth(stderr)) - 1;
    const std::string folder = window_rules::ShownPath(progress_.Folder());
    // Two columns go to the gap before the folder, which is shown only if at least 10 remain: with
    // a width of 79 and 40 columns of counts, `used` is 42 and the folder gets 37.
    const std::size_t used = Columns(line) + 2;
    if (!folder.empty() && used + 10 <= width) line += "  " + CutFromLeft(folder, width - used);
    line = CutFromRight(line, width);

    const std::lock_guard lock(g_terminal);
    // Looked at under the lock, since a last write may have come while the text was being built.
    if (g_over) return;
    const std::size_t columns = Columns(line);
    // A shorter line is padded to cover the tail of the one before: 30 columns after 34 get four
    // spaces.
    if (columns < g_drawnColumns) line += std::string(g_drawnColumns - columns, ' ');
    Write(stderr, "\r" + line);
    g_drawnColumns = std::max(columns, g_drawnColumns);
}

void WriteAround(std::FILE* stream, std::string_view text, Form form, bool last) {
    const std::lock_guard lock(g_terminal);
    // Only while a line shows: an error printed before one exists does not keep a later one away.
    if (last && g_showing) g_over = true;
    if (!g_showing || !SharesTheLine(stream)) {
        Write(stream, text, form);
        return;
    }
    Erase();
    Write(stream, text, form);
    // Out before the line is drawn again over it.
    if (stream == stdout) std::fflush(stdout);
}

}  // namespace cli
