#pragma once

// The history of repairs (「変更履歴」) that every window shows: one row for
// each run whose journal is kept, newest first, and whether it can still
// be taken back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace window_rules {

enum class RunEnding {
    Completed,  // 完了
    Cancelled,  // 中止
    Failed,     // エラー
    Killed,     // 途中で終了: no end line, as the run was killed (or runs still)
};

struct HistoryRow {
    std::string journal;  // its path, the file system's bytes
    // False where ReadJournal refused the journal: then only `journal`,
    // `when` (from its name) and `whyNot` say anything.
    bool read = true;
    std::string when;    // local time, "2026-12-18 10:31"; empty where unknown
    std::string folder;  // the folder of its files, the file system's bytes
    std::size_t written = 0;
    RunEnding ending = RunEnding::Completed;
    std::string error;    // a failed run's message, as its journal has it
    bool isUndo = false;  // it took another run back
    bool undone = false;  // a later run took it back
    bool undoable = false;
    std::string whyNot;  // where not undoable, why (UTF-8)
};

// The runs of the user's journals in `journalFolder`, newest first. A
// journal refused is a row that says why; one of a run killed before it
// named anything is passed over. Looks at each run's folder, to say where
// it is gone.
std::vector<HistoryRow> ReadHistory(const std::string& journalFolder);

// A journal's time (nanoseconds since 1970) as local time: "2026-12-18 10:31".
std::string LocalTimeText(std::int64_t nanoseconds);

// What the dialog offers for the row selected (none: null): its buttons,
// and the words under the list, which say why it cannot be taken back.
struct HistoryChoice {
    bool undo = false;
    bool openFolder = false;
    std::string why;  // UTF-8
};
HistoryChoice ChoiceOf(const HistoryRow* selected);
// Where the rows are read again, the row to select: the run selected
// before, where it is still listed, else the newest. `rows.size()` where
// there are none.
std::size_t RowToSelect(const std::vector<HistoryRow>& rows, const std::string& journalBefore);

// The list's columns, and a row's text in each (UTF-8).
inline constexpr std::size_t kHistoryColumnCount = 6;
std::array<std::string, kHistoryColumnCount> HistoryCells(const HistoryRow& row);

}  // namespace window_rules
