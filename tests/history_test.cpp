// The history of repairs, read from journals that the core kept for real
// runs: each way a run ends, undos and undos of undos, a folder gone, and
// journals that cannot be trusted or read.
#include "window_rules/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "repair/journal/journal.h"
#include "repair/walk/folder_scan.h"
#include "tests/temp_folder.h"
#include "window_rules/captions.h"
#include "window_rules/undo_run.h"

namespace {

using namespace testing_support;
using window_rules::HistoryRow;
using window_rules::RunEnding;

// Local time of the test's own, whatever the machine's.
class HistoryTest : public ::testing::Test {
protected:
    // In POSIX notation the sign counts westwards, so JST-9 is nine hours ahead of UTC. The old
    // value is copied first because setenv may invalidate the pointer from getenv.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
    }
    // The environment belongs to the whole process, so it is put back for later tests. A TZ that
    // was not set is removed, since an empty one means something else to the library.
    void TearDown() override {
        if (savedTz_)
            ::setenv("TZ", savedTz_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    TempFolder data;
    TempFolder state;
    // Not created by the fixture; NoJournalsNoRows relies on that. Built from `state`, so it must
    // be declared after it.
    std::string journals = state / "journal";

    // A folder with `bad` bad files and a good one; returns its path.
    std::string BadFolder(const std::string& name, int bad) {
        MakeFolder(data / name);
        // The words 3, 4, 5 and so on are all bad and differ from file to file. The good file is
        // not written, so a full rewrite notes exactly `bad` writes.
        for (int i = 0; i < bad; ++i)
            WriteDataFile(data / (name + "/f" + std::to_string(i) + ".qdr"),
                          static_cast<std::uint16_t>(3 + i));
        WriteDataFile(data / (name + "/good.qdr"), 0);
        return data / name;
    }
    std::string Rewrite(const std::string& folder) {
        std::string journal;
        repair::RewriteWithJournal(folder, repair::kWindowScan, journals, nullptr, &journal);
        return journal;
    }
    // An undo keeps a journal of its own in the same folder. Being the newest it is last in the
    // list, and its path is returned so that it can be undone in turn.
    std::string Undo(const std::string& journal) {
        repair::ScanProgress progress;
        std::vector<std::string> restored;
        window_rules::UndoRewrite(journal, journals, progress, restored);
        return repair::ListJournals(journals).back();
    }

private:
    // Empty when TZ was not set at all, which is not the same as set to nothing.
    std::optional<std::string> savedTz_;
};

// Stops the rewrite once its first write is noted.
class StopAfterFirstWrite : public repair::files::WriteRecord {
public:
    StopAfterFirstWrite(repair::Journal& journal, repair::ScanProgress& progress)
        : journal_(journal), progress_(progress) {}
    bool Holds(const repair::files::FileRecord& file) const override {
        return journal_.Holds(file);
    }
    void BeforeWrites(const std::vector<repair::files::FileRecord>& files) override {
        journal_.BeforeWrites(files);
    }
    void AfterWrite(const repair::files::FileRecord& file,
                    std::optional<std::int64_t> modified) override {
        // The write is noted before the flag is raised, so the journal already holds it when the
        // walk stops. Raised the other way round, a walk could end with a write not yet on record.
        journal_.AfterWrite(file, modified);
        progress_.cancel.store(true);
    }
    void AtConfirmation() override { journal_.AtConfirmation(); }

private:
    // Both are borrowed and must outlive this object.
    repair::Journal& journal_;
    repair::ScanProgress& progress_;
};

TEST_F(HistoryTest, LocalTimeOfAJournal) {
    std::int64_t started = 0;
    ASSERT_TRUE(repair::ParseJournalTime("2026-12-18T01:31:59.999999999Z", started));
    // Nine hours on from 01:31 is 10:31; the 59.999999999 seconds are cut off, not rounded up to
    // 10:32.
    EXPECT_EQ(window_rules::LocalTimeText(started), "2026-12-18 10:31");
    ASSERT_TRUE(repair::ParseJournalTime("2026-12-31T15:00:00.000000000Z", started));
    // 15:00 UTC plus nine hours is midnight, which moves the day, the month and the year.
    EXPECT_EQ(window_rules::LocalTimeText(started), "2027-01-01 00:00");
}

// Each block leaves journals in one shared folder, and the history is read once at the end. Twelve
// journals are made and eleven rows expected, as the one cut off in its first line gives none.
TEST_F(HistoryTest, EveryRunWithWhatBecameOfIt) {
    // Undone, and that undo undone in turn; under a name that is not UTF-8.
    const std::string a = BadFolder("a\xff", 2);
    const std::string rewritten = Rewrite(a);
    const std::string undo = Undo(rewritten);
    const std::string redo = Undo(undo);
    // f0 went from 3 to 0, back to 3 and to 0 again, so the undo of the undo repeats the rewrite.
    ASSERT_EQ(ReadWord(a + "/f0.qdr"), 0);

    // Stopped by the user after its first write.
    const std::string b = BadFolder("b", 3);
    std::string cancelled;
    {
        // Opened by hand instead of through Rewrite, so that StopAfterFirstWrite can stand between
        // the walk and the journal.
        repair::Journal journal(journals, {"rewrite", b, "-", {}});
        cancelled = journal.path();
        repair::ScanProgress progress;
        StopAfterFirstWrite stop(journal, progress);
        repair::ScanOptions options = repair::kWindowScan;
        // One file at a time: with several threads, more writes could finish before the flag is
        // seen, and the row would not count exactly 1.
        options.concurrency = repair::Concurrency::Sequential;
        // The same object that `stop` holds: the flag it raises is the one the walk looks at.
        options.progress = &progress;
        options.journal = &stop;
        EXPECT_THROW(repair::RewriteBadFiles(b, options), repair::ScanCancelled);
        journal.End(repair::Journal::Ending::Cancelled);
    }

    // Killed: its end line never written.
    const std::string killed = Rewrite(BadFolder("c", 2));
    {
        const auto size = std::filesystem::file_size(killed);
        const std::string tail = "end completed\n";
        std::ifstream in(killed);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // Makes sure that the bytes cut off below are the end line and nothing else.
        ASSERT_TRUE(text.ends_with(tail));
        std::filesystem::resize_file(killed, size - tail.size());
    }

    // An undo stopped after its writes: its run is still to take back.
    const std::string g = BadFolder("g", 2);
    const std::string partlyUndone = Rewrite(g);
    // The undo really completes; only its last line is then changed to say that it was cancelled.
    const std::string stoppedUndo = Undo(partlyUndone);
    {
        std::ifstream in(stoppedUndo);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string tail = "end completed\n";
        ASSERT_TRUE(text.ends_with(tail));
        text.replace(text.size() - tail.size(), tail.size(), "end cancelled\n");
        in.close();
        std::ofstream(stoppedUndo, std::ios::trunc) << text;
    }

    const std::string d = BadFolder("d", 1);
    const std::string gone = Rewrite(d);
    // Removed after the run, so the journal itself stays readable and only the undo becomes
    // impossible.
    std::filesystem::remove_all(d);

    const std::string shared = Rewrite(BadFolder("e", 1));
    // A mode that lets others write makes the history refuse the journal: its row comes back
    // unread, with the reason in whyNot.
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);

    // Failed before it wrote anything.
    std::string failed;
    {
        // The folder f is never made, yet the reason expected is that nothing was written: that
        // one comes before a missing folder.
        repair::Journal journal(journals, {"rewrite", data / "f", "-", {}});
        failed = journal.path();
        journal.Finish(repair::Journal::Ending::Failed, "ディスクがいっぱいです");
    }

    // Killed as it began: no row. Not a journal: a row, timed by its name.
    const auto put = [&](const std::string& name, const std::string& text) {
        // The stream is a temporary, closed at the end of its statement, so the text is on file
        // before the mode is set. With 0600, the journal is not refused for being writable by
        // others.
        const std::string path = journals + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0600);
        return path;
    };
    put("20000101T000000.000000000Z.journal", "qdrfix jour");
    const std::string garbage = put("20261218T013100.000000000Z.journal", "hello\n");

    // One row as it should be read. An undoable row has an empty whyNot; an unread one keeps the
    // defaults, with no folder and 0 written. Rows are found by journal path, so the order of the
    // table does not matter.
    struct Expected {
        const char* what;
        std::string journal;
        bool read;
        std::string folder;
        std::size_t written;
        RunEnding ending;
        bool isUndo, undone, undoable;
        std::string whyNot;
    };
    const std::string sharedWords = "変更記録またはそのフォルダに、他の人も書き込めます";
    const std::vector<Expected> expected{
        {"undone", rewritten, true, a, 2, RunEnding::Completed, false, true, false,
         window_rules::kAlreadyUndoneText},
        {"an undo undone", undo, true, a, 2, RunEnding::Completed, true, true, false,
         window_rules::kUndoAlreadyUndoneText},
        {"the undo of an undo", redo, true, a, 2, RunEnding::Completed, true, false, true, ""},
        {"cancelled", cancelled, true, b, 1, RunEnding::Cancelled, false, false, true, ""},
        {"killed", killed, true, data / "c", 2, RunEnding::Killed, false, false, true, ""},
        {"its undo stopped", partlyUndone, true, g, 2, RunEnding::Completed, false, false, true,
         ""},
        {"an undo stopped", stoppedUndo, true, g, 2, RunEnding::Cancelled, true, false, true, ""},
        {"folder gone", gone, true, d, 1, RunEnding::Completed, false, false, false,
         window_rules::kFolderGoneText},
        {"others may write it", shared, false, "", 0, RunEnding::Completed, false, false, false,
         window_rules::UntrustedJournalText(sharedWords)},
        {"failed, nothing written", failed, true, data / "f", 0, RunEnding::Failed, false, false,
         false, window_rules::kWroteNothingText},
        {"not a journal", garbage, false, "", 0, RunEnding::Completed, false, false, false,
         window_rules::UntrustedJournalText(window_rules::kNotAJournalWords)},
    };

    const std::vector<HistoryRow> rows = window_rules::ReadHistory(journals);
    // A row too many, such as one for the cut-off journal, is caught here; the loop below would
    // only notice missing ones.
    ASSERT_EQ(rows.size(), expected.size());
    // Newest first.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i - 1].journal, rows[i].journal);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        const HistoryRow* row = nullptr;
        for (const HistoryRow& r : rows)
            if (r.journal == e.journal) row = &r;
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->read, e.read);
        EXPECT_EQ(row->folder, e.folder);
        EXPECT_EQ(row->written, e.written);
        EXPECT_EQ(row->ending, e.ending);
        EXPECT_EQ(row->isUndo, e.isUndo);
        EXPECT_EQ(row->undone, e.undone);
        EXPECT_EQ(row->undoable, e.undoable);
        EXPECT_EQ(row->whyNot, e.whyNot);
        // These runs take their time from the real clock, so only the length of the text, 16
        // characters, can be checked.
        EXPECT_EQ(row->when.size(), std::string("2026-12-18 10:31").size()) << row->when;
    }

    const auto rowOf = [&](const std::string& journal) {
        for (const HistoryRow& r : rows)
            if (r.journal == journal) return r;
        // A journal without a row gives an empty one, which then fails the comparison it is used
        // in.
        return HistoryRow{};
    };
    EXPECT_EQ(rowOf(failed).error, "ディスクがいっぱいです");
    using Cells = std::array<std::string, window_rules::kHistoryColumnCount>;
    const HistoryRow undoneRow = rowOf(rewritten);
    // The row keeps the folder's raw bytes for use as a path; only the cell shows the byte that is
    // not UTF-8 as <FF>.
    EXPECT_EQ(window_rules::HistoryCells(undoneRow),
              (Cells{undoneRow.when, "書替", data / "a<FF>", "2", "完了", "元に戻した"}));
    EXPECT_EQ(window_rules::HistoryCells(rowOf(redo))[1], "元に戻す");
    EXPECT_EQ(window_rules::HistoryCells(rowOf(killed))[4], "途中で終了");
    // With no folder known, the journal's file name takes that column, and the time comes from the
    // name: 01:31 UTC is 10:31 here.
    EXPECT_EQ(window_rules::HistoryCells(rowOf(garbage)),
              (Cells{"2026-12-18 10:31", "", "20261218T013100.000000000Z.journal", "", "読めません",
                     ""}));
}

// Neither a folder that does not exist nor an empty path is an error: both give an empty history.
TEST_F(HistoryTest, NoJournalsNoRows) {
    EXPECT_TRUE(window_rules::ReadHistory(journals).empty());
    EXPECT_TRUE(window_rules::ReadHistory("").empty());
}

}  // namespace
