// Scans where the system runs short (descriptors, threads), and root meeting
// a second name of another user's file. Files in flight must come out as
// one at a time does; a shortage must be reported as what it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/walk/folder_scan.h"
#include "tests/concurrent_fixture.h"
#include "tests/in_flight_hook.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using repair::Concurrency;
using repair::ScanOptions;

constexpr ScanOptions kDeep{repair::kAllAttributes, true, false, true};
constexpr ScanOptions kClearing{repair::kAllAttributes, false, true, true};

struct ChildScan {
    std::string error;  // what() of the error, if any
    int errorNumber = 0;
    std::vector<std::string> listed;
    bool operator==(const ChildScan&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ChildScan& scan) {
    out << "error \"" << scan.error << "\" (" << scan.errorNumber << "), listed";
    for (const std::string& path : scan.listed) out << ' ' << path;
    return out;
}

// Runs a scan in a child process that `limit` has made poor, and reports
// what it gave.
ChildScan ScanInChild(const std::string& folder, ScanOptions options, Concurrency concurrency,
                      bool rewrite, const std::function<void()>& limit,
                      const std::string& journals = {}) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only the standard descriptors and the report, as 3, with no gap.
        ::dup2(report[1], 3);
        ::close_range(4, ~0U, 0);
        limit();
        options.concurrency = concurrency;
        std::ostringstream out;
        std::vector<std::string> listed;
        std::optional<repair::Error> error;
        if (journals.empty()) {
            error = Scan(folder, options, rewrite, listed);
        } else {
            try {
                repair::RewriteWithJournal(folder, options, journals);
            } catch (const repair::Error& e) {
                error = e;
            }
        }
        if (error)
            out << error->what() << '\n' << error->errorNumber() << '\n';
        else
            out << "\n0\n";
        for (const std::string& path : listed) out << path << '\n';
        const std::string text = out.str();
        const bool sent = ::write(3, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        std::_Exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"child ended with status " + std::to_string(status), -1, {}};
    std::istringstream in(text);
    ChildScan scan;
    std::string number;
    std::getline(in, scan.error);
    std::getline(in, number);
    scan.errorNumber = std::stoi(number);
    for (std::string line; std::getline(in, line);) scan.listed.push_back(line);
    return scan;
}

// The sanitizers' own checks open descriptors (a pipe to test whether memory
// can be read), which a limit of a few descriptors makes fail.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Leaves `spare` descriptors free beyond the four that ScanInChild keeps.
std::function<void()> Descriptors(int spare) {
    return [spare] {
        struct rlimit limit;
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(4 + spare);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    };
}

// Twelve levels, each with six data files (every other one bad) and the
// next level.
void MakeTree(const std::string& top) {
    std::string folder = top;
    for (int level = 0; level < 12; ++level) {
        for (int i = 0; i < 6; ++i)
            WriteDataFile(folder + "/f" + std::to_string(i) + ".qdr", i % 2 == 0 ? 9 : 1);
        folder += "/d";
        if (level < 11) MakeFolder(folder);
    }
}

// At every limit where taking one file at a time succeeds, files in flight
// give the same list, the same files written and no error; where it fails,
// both fail alike or the concurrent scan fails no later.
TEST(ScanHazards, FewDescriptorsGiveWhatOneAtATimeGives) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    TempFolder folder;
    MakeTree(folder.path());
    const auto state = Snapshot(folder.path());
    int succeeded = 0;
    for (const bool rewrite : {false, true}) {
        for (int spare = 1; spare <= 10; ++spare) {
            const ChildScan sequential = ScanInChild(folder.path(), kDeep, Concurrency::Sequential,
                                                     rewrite, Descriptors(spare));
            const auto sequentialWords = WordsOf(folder.path());
            RestoreFiles(folder.path(), *state);
            const ChildScan concurrent = ScanInChild(folder.path(), kDeep, Concurrency::Concurrent,
                                                     rewrite, Descriptors(spare));
            const auto concurrentWords = WordsOf(folder.path());
            RestoreFiles(folder.path(), *state);
            if (!sequential.error.empty()) continue;
            ++succeeded;
            const std::string what =
                std::string(rewrite ? "rewrite" : "detect") + " with " + std::to_string(spare);
            EXPECT_EQ(concurrent, sequential) << what;
            EXPECT_EQ(concurrentWords, sequentialWords) << what;
        }
    }
    // The limits must reach down to where descriptors are short.
    EXPECT_GT(succeeded, 4);
}

// A journaled rewrite holds bad files ahead of their turn and one more
// descriptor for the journal. Where it runs short while it climbs back to a
// folder it let go of, it lets go of what it holds and tries again, as one
// at a time does.
// `mount` shows the tree that `backing` holds.
int CompareWithAJournal(const std::string& backing, const std::string& mount) {
    TempFolder state;
    MakeTree(backing);
    const auto before = Snapshot(backing);
    int succeeded = 0;
    for (int spare = 2; spare <= 10; ++spare) {
        const ChildScan sequential = ScanInChild(mount, kDeep, Concurrency::Sequential, true,
                                                 Descriptors(spare), state / "journal");
        const auto sequentialWords = WordsOf(backing);
        RestoreFiles(backing, *before);
        for (const Concurrency concurrency : {Concurrency::Automatic, Concurrency::Concurrent}) {
            const ChildScan inFlight =
                ScanInChild(mount, kDeep, concurrency, true, Descriptors(spare), state / "journal");
            const auto inFlightWords = WordsOf(backing);
            RestoreFiles(backing, *before);
            if (!sequential.error.empty()) continue;
            const std::string what = std::to_string(spare) + " spare, " +
                                     (concurrency == Concurrency::Automatic ? "auto" : "in flight");
            EXPECT_EQ(inFlight, sequential) << what;
            EXPECT_EQ(inFlightWords, sequentialWords) << what;
            ++succeeded;
        }
    }
    return succeeded;
}

TEST(ScanHazards, FewDescriptorsWithAJournalGiveWhatOneAtATimeGives) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    TempFolder folder;
    EXPECT_GT(CompareWithAJournal(folder.path(), folder.path()), 4);
    TempFolder backing, mount;
    const SlowMount slow(backing.path(), mount.path(), "200");
    if (!slow.whyNot().empty()) GTEST_SKIP() << slow.whyNot() << ": FUSE case skipped";
    EXPECT_GT(CompareWithAJournal(backing.path(), mount.path()), 4);
}

// No thread to be had (a process limit, as in a container): the scan goes on
// one file at a time instead of ending the program.
TEST(ScanHazards, ScanGoesOnOneAtATimeWhenNoThreadCanStart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to become a user whose processes are limited";
    TempFolder folder;
    GiveToOrdinaryUser(folder.path());
    for (int i = 0; i < 30; ++i) {
        const std::string path = folder / ("f" + std::to_string(i) + ".qdr");
        WriteDataFile(path, i % 3 == 0 ? 9 : 1);
        GiveToOrdinaryUser(path);
    }
    const auto threads = [] {
        BecomeOrdinaryUser();
        // This process and three threads.
        struct rlimit limit {
            4, 4
        };
        ::setrlimit(RLIMIT_NPROC, &limit);
    };
    EXPECT_EQ(
        ScanInChild(folder.path(), repair::kWindowScan, Concurrency::Concurrent, true, threads),
        ChildScan{});
    for (const auto& [name, word] : WordsOf(folder.path())) EXPECT_LT(word, 2) << name;
}

// The owner clears a read-only file through a second descriptor. With none
// left, the error says so, and the mode stays as it was.
TEST(ScanHazards, NoDescriptorForClearingIsReportedAndChangesNoMode) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers need descriptors of their own";
    for (const Concurrency concurrency : {Concurrency::Sequential, Concurrency::Concurrent}) {
        TempFolder folder;
        GiveToOrdinaryUser(folder.path());
        WriteDataFile(folder / "mine.qdr", 9);
        GiveToOrdinaryUser(folder / "mine.qdr");
        ASSERT_EQ(::chmod((folder / "mine.qdr").c_str(), 0444), 0);
        // The folder and the read-only descriptor, nothing more.
        const auto poor = [] {
            BecomeOrdinaryUser();
            Descriptors(2)();
        };
        const ChildScan scan = ScanInChild(folder.path(), kClearing, concurrency, true, poor);
        EXPECT_EQ(scan.error, "ファイル " + folder / "mine.qdr" + " は開けません");
        EXPECT_EQ(scan.errorNumber, EMFILE);
        struct stat st;
        ASSERT_EQ(::stat((folder / "mine.qdr").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        EXPECT_EQ(ReadWord(folder / "mine.qdr"), 9);
    }
}

// Root follows no second name out of a folder into a file of another user;
// a second name of the folder owner's own file is repaired as any other.
TEST(ScanHazards, RootLeavesASecondNameOfAnotherUsersFileAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may open another user's file";
    for (const Concurrency concurrency : {Concurrency::Sequential, Concurrency::Concurrent}) {
        TempFolder folder;
        MakeFolder(folder / "theirs");
        WriteDataFile(folder / "theirs/data.qdr", 9);
        GiveToOrdinaryUser(folder / "theirs/data.qdr");
        MakeFolder(folder / "mine");
        ASSERT_EQ(::link((folder / "theirs/data.qdr").c_str(), (folder / "mine/x.qdr").c_str()), 0);
        WriteDataFile(folder / "mine/own.qdr", 9);
        ASSERT_EQ(::link((folder / "mine/own.qdr").c_str(), (folder / "mine/own2.qdr").c_str()), 0);

        ScanOptions options{repair::kAllAttributes, false, false, true};
        options.concurrency = concurrency;
        try {
            repair::RewriteBadFiles(folder / "mine", options);
            ADD_FAILURE() << "no error";
        } catch (const repair::Error& e) {
            EXPECT_EQ(e.path(), folder / "mine/x.qdr");
            EXPECT_EQ(e.cause(), repair::Cause::ForeignHardLink);
        }
        EXPECT_EQ(ReadWord(folder / "theirs/data.qdr"), 9);
        ASSERT_EQ(::unlink((folder / "mine/x.qdr").c_str()), 0);
        EXPECT_NO_THROW(repair::RewriteBadFiles(folder / "mine", options));
        EXPECT_EQ(ReadWord(folder / "mine/own.qdr"), 0);
    }
}

// A folder let go for lack of descriptors goes on from where it was, though
// names before that place went meanwhile, on a file system whose listing
// positions are counts of names (as SMB's are): no name is skipped.
TEST(ScanHazards, FolderLetGoInADeepTreeMissesNothingWhenItChanges) {
    TempFolder backing;
    TempFolder mount;
    const SlowMount slow(backing.path(), mount.path(), "0 --ordinal-offsets");
    if (!slow.whyNot().empty()) GTEST_SKIP() << slow.whyNot();
    // Listed sorted: a00..a19, then d (down to the deep file), then e00..e19.
    std::vector<std::string> expected;
    for (const char* group : {"a", "e"}) {
        for (int i = 0; i < 20; ++i) {
            const std::string name = group + std::string(i < 10 ? "0" : "") + std::to_string(i);
            WriteDataFile(backing / (name + ".qdr"), 9);
            expected.push_back(mount / (name + ".qdr"));
        }
    }
    MakeFolder(backing / "d");
    MakeFolder(backing / "d/d");
    MakeFolder(backing / "d/d/d");
    WriteDataFile(backing / "d/d/d/deep.qdr", 9);
    expected.insert(expected.begin() + 20, mount / "d/d/d/deep.qdr");

    for (const Concurrency concurrency : {Concurrency::Sequential, Concurrency::Concurrent}) {
        // While the walk is down at the deep file, and the top folder has
        // been let go, another program removes five names before "d".
        const std::string top = backing.path();
        ArmInFlightChange({"deep.qdr", "deep.qdr", [top] {
                               for (int i = 0; i < 5; ++i)
                                   ::unlink((top + "/a0" + std::to_string(i) + ".qdr").c_str());
                           }});
        // Few enough descriptors that only two folders stay open.
        const ChildScan scan =
            ScanInChild(mount.path(), kDeep, concurrency, false, Descriptors(16));
        // The change was made in the child.
        DisarmInFlightChange();
        EXPECT_FALSE(std::filesystem::exists(backing / "a00.qdr")) << "no change made";
        EXPECT_EQ(scan, (ChildScan{"", 0, expected}));
        for (int i = 0; i < 5; ++i) WriteDataFile(backing / ("a0" + std::to_string(i) + ".qdr"), 9);
    }
}

}  // namespace
