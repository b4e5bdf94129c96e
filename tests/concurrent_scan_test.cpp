// Files in flight must give what taking them one at a time gives:
// the same list, the same error and the same files written. Each case runs
// both ways on the same fixture, restored in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/walk/folder_scan.h"
#include "tests/concurrent_fixture.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;

// Each case both ways on the same files; `mount` is where the scans see the
// folder that `backing` holds (the same place on the local disk). With
// `freshFolders`, each run has a new folder made the same way, not one put
// back in place: a client that caches would remember the first run's files.
// Returns the outcomes by case, taken one at a time.
std::map<std::string, ScanOutcome> CompareBothWays(const std::string& backing,
                                                   const std::string& mount,
                                                   bool freshFolders = false) {
    std::map<std::string, ScanOutcome> outcomes;
    int number = 0;
    for (const ScanCase& c : ScanCases()) {
        for (const bool rewrite : {false, true}) {
            std::string sub = "/case" + std::to_string(++number);
            MakeFolder(backing + sub);
            auto fixture = c.make(backing + sub);
            // The fixture as it was made, in `sub`.
            const auto again = [&] {
                if (!freshFolders) return RestoreFiles(backing + sub, *fixture);
                sub += "-again";
                MakeFolder(backing + sub);
                fixture = c.make(backing + sub);
            };
            const auto run = [&](repair::Concurrency concurrency) {
                if (c.inFlight) ArmInFlightChange(c.inFlight(backing + sub, *fixture));
                ScanOutcome outcome =
                    RunScan(mount + sub, c.options, concurrency, rewrite, backing + sub);
                if (c.inFlight) {
                    EXPECT_TRUE(DisarmInFlightChange()) << c.name << ": no change made";
                }
                return outcome;
            };
            const ScanOutcome sequential = run(repair::Concurrency::Sequential);
            again();
            const ScanOutcome concurrent = run(repair::Concurrency::Concurrent);
            const std::string what = c.name + (rewrite ? " (rewrite)" : " (detect)");
            ScanOutcome expected = sequential;
            if (c.seenBeforeChange || (c.detectionSeesBeforeChange && !rewrite)) {
                // One at a time with the change made only after the scan.
                again();
                const InFlightChange change = c.inFlight(backing + sub, *fixture);
                expected = RunScan(mount + sub, c.options, repair::Concurrency::Sequential, rewrite,
                                   backing + sub);
                change.change();
                expected.words = WordsOf(backing + sub);
                expected.modes = Snapshot(backing + sub)->modes;
                EXPECT_TRUE(expected.listed != sequential.listed ||
                            expected.error != sequential.error ||
                            expected.words != sequential.words)
                    << what << ": one at a time does not see the change";
            }
            EXPECT_EQ(concurrent.listed, expected.listed) << what;
            EXPECT_EQ(concurrent.error, expected.error) << what;
            EXPECT_EQ(concurrent.words, expected.words) << what;
            EXPECT_EQ(concurrent.modes, expected.modes) << what;
            if (!freshFolders) RestoreFiles(backing + sub, *fixture);
            outcomes[what] = sequential;
        }
    }
    return outcomes;
}

TEST(ConcurrentScan, GivesTheSequentialResultsInEveryCase) {
    TempFolder folder;
    CompareBothWays(folder.path(), folder.path());
}

// The same on a file system whose every call is a round trip, where files
// finish out of order.
TEST(ConcurrentScan, GivesTheSequentialResultsOnASlowFileSystem) {
    TempFolder backing;
    TempFolder mount;
    const SlowMount slow(backing.path(), mount.path(), "200 --fail-fsync=fsync-fails");
    if (!slow.whyNot().empty()) GTEST_SKIP() << slow.whyNot() << ": FUSE cases skipped";
    const auto outcomes = CompareBothWays(backing.path(), mount.path());
    // syncfs does not reach the server: each written file is flushed itself.
    EXPECT_NE(
        outcomes.at("a failing flush (rewrite)").error.find("fsync-fails.qdr に書き込めません"),
        std::string::npos);
}

// The same where the kernel keeps names, attributes and pages as a network
// client does, and another client changes files on the server (here, the
// backing folder) behind its back: the look at a held file's turn must
// reach the server, or a renamed, replaced, mended, shortened or read-only
// file is written as it was read.
TEST(ConcurrentScan, GivesTheSequentialResultsWhereTheClientCaches) {
    TempFolder backing;
    TempFolder mount;
    const SlowMount slow(backing.path(), mount.path(),
                         "200 --client-cache --fail-fsync=fsync-fails");
    if (!slow.whyNot().empty()) GTEST_SKIP() << slow.whyNot() << ": FUSE cases skipped";
    CompareBothWays(backing.path(), mount.path(), true);
}

// 中止 stops a rewrite between two files' turns even when every file has
// been handed out already: the files read ahead are let go unwritten.
TEST(ConcurrentScan, CancelStopsAtTheNextTurn) {
    TempFolder folder;
    for (int i = 0; i < 100; ++i) WriteDataFile(folder / ("f" + std::to_string(i) + ".qdr"), 5);
    const std::vector<std::string> order = ListInReaddirOrder(folder.path());
    repair::ScanProgress progress;
    repair::ScanOptions options = repair::kWindowScan;
    options.progress = &progress;
    options.concurrency = repair::Concurrency::Concurrent;
    // Set once the last file has been read ahead, before its turn can come
    // and after the walk has handed it out, so only a turn can see it.
    ArmInFlightChange({order[99], order[98], [&] { progress.cancel = true; }});
    EXPECT_THROW(repair::RewriteBadFiles(folder.path(), options), repair::ScanCancelled);
    EXPECT_TRUE(DisarmInFlightChange());
    EXPECT_EQ(ReadWord(folder / order[99]), 5) << "written after 中止";
}

// The journal records what was written, whatever another program changed
// while the files were in flight: undoing the rewrite leaves every file as
// the change alone would have left it, one at a time and in flight alike.
TEST(ConcurrentScan, UndoPutsBackExactlyWhatAJournaledRewriteWrote) {
    TempFolder folder, journals;
    int number = 0;
    for (const ScanCase& c : ScanCases()) {
        if (!c.inFlight || c.seenBeforeChange) continue;
        for (const auto concurrency :
             {repair::Concurrency::Sequential, repair::Concurrency::Concurrent}) {
            const std::string sub = folder / ("case" + std::to_string(++number));
            MakeFolder(sub);
            const auto fixture = c.make(sub);
            c.inFlight(sub, *fixture).change();
            const std::map<std::string, int> expected = WordsOf(sub);
            RestoreFiles(sub, *fixture);

            ArmInFlightChange(c.inFlight(sub, *fixture));
            repair::ScanOptions options = c.options;
            options.concurrency = concurrency;
            try {
                repair::RewriteWithJournal(sub, options, journals.path());
            } catch (const repair::Error&) {
                // What it wrote before its error is journaled all the same.
            }
            EXPECT_TRUE(DisarmInFlightChange()) << c.name << ": no change made";
            for (const std::string& journal : repair::ListJournals(journals.path())) {
                repair::UndoJournal(repair::ReadJournal(journal), nullptr);
                ::unlink(journal.c_str());
            }
            EXPECT_EQ(WordsOf(sub), expected)
                << c.name
                << (concurrency == repair::Concurrency::Sequential ? " (one at a time)"
                                                                   : " (in flight)");
        }
    }
}

}  // namespace
