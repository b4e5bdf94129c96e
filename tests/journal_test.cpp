#include "repair/journal/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "repair/data_file/write_path.h"
#include "repair/error.h"
#include "repair/platform/journal_io.h"
#include "repair/walk/folder_scan.h"
#include "tests/temp_folder.h"
#include "tests/undo_words.h"

// The core's pwrite, to stop the process dead after a given number of them.
extern "C" ssize_t __real_pwrite(int fd, const void* data, size_t size, off_t offset);
namespace {
std::atomic<int> writesBeforeKill{0};
// The most data files held open at any flush of a journal; -1: not counted.
std::atomic<int> g_maxHeldAtFlush{-1};

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string NameOfDescriptor(int fd) {
    char buffer[4096];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}
}  // namespace

extern "C" int __real_fdatasync(int fd);
extern "C" int __wrap_fdatasync(int fd) {
    if (g_maxHeldAtFlush >= 0 && EndsWith(NameOfDescriptor(fd), ".journal")) {
        int held = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            if (EndsWith(NameOfDescriptor(std::stoi(entry.path().filename().string())), ".qdr"))
                ++held;
        if (held > g_maxHeldAtFlush) g_maxHeldAtFlush = held;
    }
    return __real_fdatasync(fd);
}
extern "C" ssize_t __wrap_pwrite(int fd, const void* data, size_t size, off_t offset) {
    const ssize_t put = __real_pwrite(fd, data, size, offset);
    if (writesBeforeKill > 0 && --writesBeforeKill == 0) ::raise(SIGKILL);
    return put;
}

namespace {

using namespace testing_support;
using repair::Concurrency;
using repair::ReadJournal;
using repair::RewriteWithJournal;
using repair::ScanOptions;
using repair::UndoJournal;

const ScanOptions kRecursive{repair::kAllAttributes, true, false, true};

// Every file of a tree by path, with its bytes.
using Tree = std::map<std::string, std::vector<unsigned char>>;

class JournalTest : public ::testing::Test {
protected:
    TempFolder data;
    TempFolder state;
    std::string journals = state / "journal";
    std::vector<std::string> bad;
    Tree before;

    // Bad files under awkward names, in two levels, among good ones.
    void MakeTree(int badCount = 6) {
        MakeFolder(data / "sub");
        const std::vector<std::string> names{"plain",       "new\nline",    "not\xff\xfeutf8",
                                             "back\\slash", "日本語 space", "tab\tand\x7f"};
        for (int i = 0; i < badCount; ++i) {
            const std::string name =
                (i % 2 ? "sub/" : "") + names[i % names.size()] + std::to_string(i) + ".qdr";
            WriteDataFile(data / name, static_cast<std::uint16_t>(2 + i * 1000));
            bad.push_back(data / name);
        }
        WriteDataFile(data / "good.qdr", 1);
        WriteDataFile(data / "sub/good.qdr", 0);
        before = Snapshot();
    }

    Tree Snapshot() const {
        Tree tree;
        for (const std::string& folder : {data.path(), data / "sub"})
            for (const std::string& name : ListInReaddirOrder(folder))
                if (name != "sub") tree[folder + "/" + name] = ReadBytes(folder + "/" + name);
        return tree;
    }

    std::string OnlyJournal() const {
        const std::vector<std::string> all = repair::ListJournals(journals);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? "" : all.front();
    }

    repair::UndoReport Undo(const std::string& journal) {
        const repair::JournalRun run = ReadJournal(journal);
        repair::Journal own(journals, repair::UndoHeader(run));
        repair::UndoReport report = UndoJournal(run, &own);
        own.Finish(repair::Journal::Ending::Completed);
        return report;
    }
};

TEST(JournalText, AnyBytesRoundTripOnOneLine) {
    for (const std::string& text :
         {std::string("plain/path.qdr"), std::string("new\nline\r"), std::string("\xff\xfe\x80"),
          std::string("back\\slash\\x41"), std::string("日本語 と space"),
          std::string("nul\0byte", 8), std::string("\xed\xa0\x80 surrogate"),
          std::string("cut \xe6\x97")}) {
        const std::string escaped = repair::EscapeJournalText(text);
        EXPECT_EQ(escaped.find_first_of(std::string("\n\r\0", 3)), std::string::npos) << escaped;
        std::string back;
        ASSERT_TRUE(repair::UnescapeJournalText(escaped, back)) << escaped;
        EXPECT_EQ(back, text);
    }
    std::string out;
    EXPECT_FALSE(repair::UnescapeJournalText("bad\\q", out));
    EXPECT_FALSE(repair::UnescapeJournalText("short\\x4", out));
    for (const std::int64_t t : {std::int64_t{0}, std::int64_t{1765885802125071133},
                                 std::int64_t{-1}, std::int64_t{951782400999999999}}) {
        std::int64_t back = 0;
        ASSERT_TRUE(repair::ParseJournalTime(repair::JournalTime(t), back)) << t;
        EXPECT_EQ(back, t);
    }
    EXPECT_EQ(repair::JournalTime(1765885802125071133), "2025-12-16T11:50:02.125071133Z");
}

class RewriteUndoTest : public JournalTest, public ::testing::WithParamInterface<Concurrency> {};

TEST_P(RewriteUndoTest, UndoRestoresEveryByteAndCanItselfBeUndone) {
    MakeTree();
    ScanOptions options = kRecursive;
    options.concurrency = GetParam();
    RewriteWithJournal(data.path(), options, journals);
    for (const std::string& path : bad) EXPECT_EQ(ReadWord(path), 0) << path;
    const std::string journal = OnlyJournal();
    const repair::JournalRun run = ReadJournal(journal);
    EXPECT_EQ(run.command, "rewrite");
    EXPECT_EQ(run.folder, data.path());
    EXPECT_EQ(run.options, "recursive");
    EXPECT_EQ(run.ending, "completed");
    std::set<std::string> noted;
    for (const auto& file : run.files) noted.insert(file.path);
    EXPECT_EQ(noted, std::set<std::string>(bad.begin(), bad.end()));
    const Tree rewritten = Snapshot();

    const repair::UndoReport report = Undo(journal);
    EXPECT_EQ(report.restored, bad.size());
    EXPECT_TRUE(report.leftAlone.empty());
    EXPECT_EQ(Snapshot(), before);

    // The undo's own journal takes the files back to the rewritten state.
    std::vector<std::string> all = repair::ListJournals(journals);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(Undo(all.back()).restored, bad.size());
    EXPECT_EQ(Snapshot(), rewritten);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, RewriteUndoTest,
                         ::testing::Values(Concurrency::Sequential, Concurrency::Concurrent));

TEST_F(JournalTest, UndoLeavesAloneAndReportsEachFileChangedSince) {
    MakeTree();
    RewriteWithJournal(data.path(), kRecursive, journals);
    WriteDataFile(bad[0], 1);                   // mended by someone else: word 1
    const std::string moved = bad[1] + ".old";  // replaced by another file
    ASSERT_EQ(std::rename(bad[1].c_str(), moved.c_str()), 0);
    WriteDataFile(bad[1], 0);
    WriteDataFile(bad[2], 0, 300);           // rewritten longer
    ASSERT_EQ(::unlink(bad[3].c_str()), 0);  // gone

    const repair::UndoReport report = Undo(OnlyJournal());
    std::map<std::string, std::string> left = InWords(report.leftAlone);
    ASSERT_EQ(left.size(), 4u);
    EXPECT_NE(left[bad[0]].find("status word is 1"), std::string::npos) << left[bad[0]];
    EXPECT_EQ(left[bad[1]], "another file has this name now");
    EXPECT_NE(left[bad[2]].find("size changed from 256 to 300"), std::string::npos);
    EXPECT_EQ(left[bad[3]], std::string("cannot be opened: ") + std::strerror(ENOENT));
    EXPECT_EQ(report.restored, bad.size() - 4);
    EXPECT_EQ(ReadWord(bad[0]), 1);
    EXPECT_EQ(ReadWord(bad[1]), 0);
    EXPECT_EQ(ReadWord(moved), 0);
    for (std::size_t i = 4; i < bad.size(); ++i) EXPECT_EQ(ReadBytes(bad[i]), before[bad[i]]);
}

std::size_t OpenDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A file that undo refuses is closed, and its lock let go, as it is refused;
// a journal that cannot start leaves nothing open either.
TEST_F(JournalTest, RefusedFilesAndFailedStartsLeaveNothingOpen) {
    MakeTree();
    RewriteWithJournal(data.path(), kRecursive, journals);
    for (const std::string& path : bad) ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    const std::size_t open = OpenDescriptors();
    const repair::UndoReport report = Undo(OnlyJournal());
    EXPECT_EQ(report.leftAlone.size(), bad.size());
    for (const auto& [path, why] : report.leftAlone)
        EXPECT_EQ(InWords(why), "now shorter than 110 bytes");
    EXPECT_EQ(OpenDescriptors(), open);

    // No room for the header: the start fails after the file was created.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit none = limit;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_THROW(repair::Journal(state / "full", {"rewrite", data.path(), "-", {}}),
                     repair::Error);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(OpenDescriptors(), open);
}

// A journaled rewrite holds at most a quarter of the descriptor limit of bad
// files (1,024 at most) for one flush, however it takes its files; one at a
// time it fills that quarter where the folder has enough bad files.
TEST_F(JournalTest, HoldsAQuarterOfTheDescriptorLimitForOneFlush) {
    for (int i = 0; i < 600; ++i) WriteDataFile(data / ("b" + std::to_string(i) + ".qdr"), 9);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const rlim_t limit : {rlim_t{100}, rlim_t{1024}}) {
        if (limit > saved.rlim_max) continue;
        for (const Concurrency concurrency : {Concurrency::Sequential, Concurrency::Concurrent}) {
            for (int i = 0; i < 600; ++i)
                WriteDataFile(data / ("b" + std::to_string(i) + ".qdr"), 9);
            rlimit lowered = saved;
            lowered.rlim_cur = limit;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
            g_maxHeldAtFlush = 0;
            ScanOptions options = repair::kWindowScan;
            options.concurrency = concurrency;
            RewriteWithJournal(data.path(), options, journals);
            const int held = g_maxHeldAtFlush.exchange(-1);
            ::setrlimit(RLIMIT_NOFILE, &saved);
            const std::string what =
                std::to_string(limit) +
                (concurrency == Concurrency::Sequential ? " one at a time" : " in flight");
            EXPECT_LE(held, static_cast<int>(limit / 4)) << what;
            if (concurrency == Concurrency::Sequential) {
                EXPECT_EQ(held, static_cast<int>(limit / 4)) << what;
            }
            EXPECT_EQ(ReadWord(data / "b599.qdr"), 0) << what;
        }
    }
}

// Reading ahead for the journal keeps every promise of one file at a time:
// the same first error, the same files written before it, none after.
TEST_F(JournalTest, AJournaledRewriteEndsAsThePlainOneDoes) {
    const std::vector<std::function<void(const std::string&)>> poisons{
        [](const std::string& at) { WriteDataFile(at, 9, 100); },  // too short
        [](const std::string& at) { ASSERT_EQ(::symlink("elsewhere.qdr", at.c_str()), 0); },
        [](const std::string& at) { MakeFolder(at); },  // skipped: a folder
        [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
    };
    for (std::size_t p = 0; p < poisons.size(); ++p) {
        // The message names the tree: compared by the path within it.
        std::string errors[2];
        Tree after[2];
        for (int journaled = 0; journaled < 2; ++journaled) {
            TempFolder tree;
            for (int i = 0; i < 40; ++i)
                WriteDataFile(tree / ("f" + std::to_string(i) + ".qdr"),
                              static_cast<std::uint16_t>(i % 3 == 0 ? 7 : 0));
            poisons[p](tree / "poison.qdr");
            ScanOptions options = kRecursive;
            options.concurrency = Concurrency::Sequential;
            try {
                if (journaled)
                    RewriteWithJournal(tree.path(), options, journals);
                else
                    repair::RewriteBadFiles(tree.path(), options);
            } catch (const repair::Error& e) {
                std::string& m = errors[journaled];
                m = std::string(e.what()) + " at " + e.path();
                for (std::size_t at; (at = m.find(tree.path())) != std::string::npos;)
                    m.replace(at, tree.path().size(), "TREE");
            }
            for (const std::string& name : ListInReaddirOrder(tree.path()))
                if (name.rfind("f", 0) == 0) after[journaled][name] = ReadBytes(tree / name);
        }
        EXPECT_EQ(errors[1], errors[0]) << p;
        EXPECT_EQ(after[1], after[0]) << p;
    }
}

TEST_F(JournalTest, AJournalThatCannotBeStartedStopsTheRewriteBeforeAnyFile) {
    MakeTree();
    WriteDataFile(state / "file", 0);
    try {
        RewriteWithJournal(data.path(), kRecursive, state / "file/journal");
        FAIL() << "rewrite went on without a journal";
    } catch (const repair::Error& e) {
        EXPECT_EQ(e.cause(), repair::Cause::Journal);
        EXPECT_EQ(e.errorNumber(), ENOTDIR);
    }
    EXPECT_EQ(Snapshot(), before);
}

// In a child: the rewrite dies, or fails, part of the way through. What the
// journal says must cover every file that was written, and undo them.
class InterruptedRewriteTest : public JournalTest,
                               public ::testing::WithParamInterface<std::tuple<Concurrency, bool>> {
};

TEST_P(InterruptedRewriteTest, JournalCoversEveryWrittenFileAndUndoRestoresThem) {
    const auto [concurrency, killed] = GetParam();
    MakeTree(60);
    ScanOptions options = kRecursive;
    options.concurrency = concurrency;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (killed) {
            writesBeforeKill = 17;
        } else {
            // The journal fills up after its first lines, and the writes
            // they cover.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{9000, 9000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        try {
            RewriteWithJournal(data.path(), options, journals);
        } catch (const repair::Error& e) {
            ::_exit(e.cause() == repair::Cause::Journal ? 3 : 4);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (killed) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }

    // A full journal cannot take its trailer either.
    const repair::JournalRun run = ReadJournal(OnlyJournal());
    EXPECT_EQ(run.ending, "");
    std::set<std::string> noted;
    for (const auto& file : run.files) noted.insert(file.path);
    std::size_t written = 0;
    for (const std::string& path : bad) {
        if (ReadWord(path) != 0) continue;
        ++written;
        EXPECT_TRUE(noted.count(path)) << path << " written but not in the journal";
    }
    if (killed) {
        EXPECT_EQ(written, 17u);
    }
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, bad.size());

    const repair::UndoReport report = Undo(run.path);
    EXPECT_EQ(report.restored, written);
    EXPECT_TRUE(report.leftAlone.empty());
    EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, InterruptedRewriteTest,
                         ::testing::Combine(::testing::Values(Concurrency::Sequential,
                                                              Concurrency::Concurrent),
                                            ::testing::Bool()));

// A journal as another program, or another user, could write it: a rewrite
// of `folder` said to have written `lines`.
std::string HandMadeJournal(const std::string& at, const std::string& folder,
                            const std::string& lines) {
    const std::string text =
        "qdrfix journal 1\nversion 1.0.0\ncommand rewrite\n"
        "started 2026-12-16T11:50:02.125071133Z\nfolder " +
        repair::EscapeJournalText(folder) + "\noptions -\nhost " +
        repair::EscapeJournalText(repair::journal_io::HostName()) + "\nboot " +
        repair::journal_io::BootId() + "\n" + lines + "end completed\n";
    std::FILE* file = std::fopen(at.c_str(), "wb");
    EXPECT_NE(file, nullptr) << at;
    if (file == nullptr) return at;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    ::chmod(at.c_str(), 0600);
    return at;
}

// The lines a rewrite writing `written` over `old` would have noted for the
// file at `real` as it is now, named `named`, before and after its write.
std::string LineFor(const std::string& real, std::uint16_t old, std::uint16_t written,
                    const std::string& named) {
    struct stat st {};
    EXPECT_EQ(::stat(real.c_str(), &st), 0) << real;
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    const std::string id = std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino);
    return "file " + id + ' ' + std::to_string(st.st_size) + ' ' + repair::JournalTime(mtime) +
           ' ' + std::to_string(old) + ' ' + std::to_string(written) + ' ' +
           repair::EscapeJournalText(named) + "\nwrote " + id + " -\n";
}

TEST_F(JournalTest, OldRunsGoOnlyPastBothTheCountAndTheAge) {
    MakeFolder(journals);
    const std::int64_t day = std::int64_t{86400} * 1000000000;
    const std::int64_t now = 1765885802125071133;
    // 5 runs 100 days old, then 3 from yesterday; each noted a write, but
    // for an old one and a young one that were killed as they began.
    std::vector<std::string> names;
    const auto run = [&](int i, std::int64_t age, bool wrote) {
        std::string stamp = repair::JournalTime(now - age * day + i);
        stamp.erase(
            std::remove_if(stamp.begin(), stamp.end(), [](char c) { return c == '-' || c == ':'; }),
            stamp.end());
        names.push_back(journals + "/" + stamp + ".journal");
        HandMadeJournal(names.back(), data.path(), wrote ? "wrote 1 2 -\n" : "");
    };
    for (int i = 0; i < 8; ++i) run(i, i < 5 ? 100 : 1, true);
    const std::string oldEmpty = names[2], youngEmpty = names[6];
    HandMadeJournal(oldEmpty, data.path(), "");
    HandMadeJournal(youngEmpty, data.path(), "");
    repair::PruneJournals(journals, now, 4, 90);
    // The newest 4 that wrote stay (one young is empty and does not count);
    // the old empty one goes, the young one stays whatever it holds.
    EXPECT_EQ(repair::ListJournals(journals),
              std::vector<std::string>(names.begin() + 3, names.end()));
    repair::PruneJournals(journals, now, 1, 90);
    EXPECT_EQ(repair::ListJournals(journals),
              std::vector<std::string>(names.begin() + 5, names.end()));
}

// Undo writes only where a rewrite of the journal's folder would write now,
// and only into the file it wrote, whatever the journal says. Each row: the
// file a hand-made journal names, and why it is left alone.
TEST_F(JournalTest, UndoWritesOnlyWhereARewriteOfTheFolderWould) {
    TempFolder other;
    MakeFolder(data / "sub");
    struct Row {
        std::string what;
        std::string real;   // the file whose bytes must not change
        std::string named;  // as the journal names it
        std::string why;    // the reason given
        std::string extra;  // lines before the file's own
    };
    std::vector<Row> rows;
    const auto add = [&](const std::string& what, const std::string& real, const std::string& named,
                         const std::string& why) {
        WriteDataFile(real, 0);
        rows.push_back({what, real, named, why, {}});
    };
    add("not .qdr", data / "notes.txt", data / "notes.txt", "not a .qdr file");
    add("outside the folder", other / "a.qdr", other / "a.qdr", "not inside the folder");
    add("spelled through ..", data / "b.qdr", data / "sub/../b.qdr", "not a plain path");
    add("spelled through .", data / "c.qdr", data / "./c.qdr", "not a plain path");
    add("spelled with //", data / "d.qdr", data.path() + "//d.qdr", "not a plain path");
    ASSERT_EQ(::symlink(other.path().c_str(), (data / "link").c_str()), 0);
    add("through a symlinked folder", other / "e.qdr", data / "link/e.qdr", "or a link");
    add("a link itself", other / "f.qdr", data / "f.qdr", "now a symbolic link");
    ASSERT_EQ(::symlink((other / "f.qdr").c_str(), (data / "f.qdr").c_str()), 0);
    add("read-only", data / "ro.qdr", data / "ro.qdr", "now read-only");
    ASSERT_EQ(::chmod((data / "ro.qdr").c_str(), 0444), 0);
    if (::geteuid() == 0) {
        add("a second name of another user's file", other / "theirs.qdr", data / "theirs.qdr",
            "a second name of a file that another user owns");
        GiveToOrdinaryUser(other / "theirs.qdr");
        ASSERT_EQ(::link((other / "theirs.qdr").c_str(), (data / "theirs.qdr").c_str()), 0);
    }
    // The same inode, but not the file that was written: what the journal
    // kept of the written file tells them apart.
    add("born later in the same inode", data / "reborn.qdr", data / "reborn.qdr",
        "another file has this name now, in the same inode");
    add("written again since", data / "again.qdr", data / "again.qdr",
        "modified after the rewrite wrote it");
    struct stat st {};
    ASSERT_EQ(::stat((data / "reborn.qdr").c_str(), &st), 0);
    const std::string id = std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino);
    rows[rows.size() - 2].extra = "origin " + id + " 2020-01-01T00:00:00.000000000Z -\n";
    ASSERT_EQ(::stat((data / "again.qdr").c_str(), &st), 0);
    const std::string againId = std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino);

    std::string lines;
    std::map<std::string, std::vector<unsigned char>> bytes;
    for (const Row& row : rows) {
        lines += row.extra + LineFor(row.real, 777, 0, row.named);
        bytes[row.real] = ReadBytes(row.real);
    }
    lines += "wrote " + againId + " 2020-01-01T00:00:00.000000000Z\n";
    MakeFolder(journals);
    const std::string journal = HandMadeJournal(journals + "/hand.journal", data.path(), lines);

    const repair::UndoReport report = Undo(journal);
    EXPECT_EQ(report.restored, 0u);
    std::map<std::string, std::string> left = InWords(report.leftAlone);
    for (const Row& row : rows) {
        EXPECT_NE(left[row.named].find(row.why), std::string::npos)
            << row.what << ": " << left[row.named];
        EXPECT_EQ(ReadBytes(row.real), bytes[row.real]) << row.what;
    }
}

// A record that another program changes the file under, as its line goes
// to storage: the write must follow the line, and the line say what it
// wrote over.
struct ChangingRecord : repair::files::WriteRecord {
    std::string path;
    std::uint16_t changeTo = 0;
    std::vector<repair::files::FileRecord> lines;
    bool Holds(const repair::files::FileRecord&) const override { return false; }
    void BeforeWrites(const std::vector<repair::files::FileRecord>& files) override {
        lines.insert(lines.end(), files.begin(), files.end());
        if (lines.size() == 1) WriteDataFile(path, changeTo);
    }
    void AfterWrite(const repair::files::FileRecord&, std::optional<std::int64_t>) override {}
    void AtConfirmation() override {}
};

TEST_F(JournalTest, AFileTakenWholeIsReadAgainAfterItsLineIsOnStorage) {
    // Each row: what the word becomes while the line is flushed, and what
    // the file then holds.
    for (const auto& [changeTo, after] :
         std::vector<std::pair<std::uint16_t, std::uint16_t>>{{1, 1}, {0, 0}, {9, 0}}) {
        SCOPED_TRACE(changeTo);
        const std::string path = data / "held.qdr";
        WriteDataFile(path, 5);
        repair::files::Folder top;
        ASSERT_TRUE(repair::files::OpenTopFolder(data.path(), top).ok);
        repair::files::SavedEntry saved{};
        ASSERT_TRUE(repair::files::LookUp(top, "held.qdr", saved).ok);
        repair::files::Entry entry;
        repair::files::DescribeSaved(top, saved, entry);
        const repair::files::SharedFolder shared = repair::files::ShareFolder(top);
        const repair::files::FileName name = repair::files::NameOf(entry);
        ChangingRecord record;
        record.path = path;
        record.changeTo = changeTo;
        repair::Writes writes;
        writes.folderText = data.path();
        writes.record = &record;
        const bool reset = repair::files::TakeDataFile(
            shared, name, path, repair::files::StatusAction::Reset, false, &writes);
        repair::files::ConfirmAll(writes);
        EXPECT_EQ(reset, changeTo >= 2) << "mended meanwhile: nothing to reset";
        EXPECT_EQ(ReadWord(path), after);
        // The last line is of the word that was there when it was written.
        ASSERT_FALSE(record.lines.empty());
        EXPECT_EQ(record.lines.back().oldWord, changeTo >= 2 ? changeTo : 5);
        EXPECT_EQ(record.lines.size(), changeTo >= 2 ? 2u : 1u);
    }
}

// Where device numbers come from another machine or boot, a birth time says
// nothing: the file's identity decides. Where nothing beyond device, inode
// and size can tell the file written from a new one, undo says so.
TEST_F(JournalTest, UndoComparesBirthTimesOnlyOnTheMountThatWrote) {
    WriteDataFile(data / "a.qdr", 0);
    WriteDataFile(data / "b.qdr", 0);
    struct stat st {};
    ASSERT_EQ(::stat((data / "a.qdr").c_str(), &st), 0);
    const std::string id = std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino);
    // A birth time that is not the file's, as another client's mount gives it.
    // a.qdr's write left the time it has now; b.qdr's time was not known.
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    const std::string lines = "origin " + id + " 2020-01-01T00:00:00.000000000Z -\n" +
                              LineFor(data / "a.qdr", 6, 0, data / "a.qdr") + "wrote " + id + ' ' +
                              repair::JournalTime(mtime) + '\n' +
                              LineFor(data / "b.qdr", 7, 0, data / "b.qdr");
    MakeFolder(journals);
    const std::string journal = HandMadeJournal(journals + "/hand.journal", data.path(), lines);
    std::stringstream text;
    text << std::ifstream(journal).rdbuf();
    std::string changed = text.str();
    const std::string here = "\nhost " + repair::journal_io::HostName() + "\n";
    changed.replace(changed.find(here), here.size(), "\nhost another-client\n");
    std::ofstream(journal, std::ios::trunc) << changed;

    const repair::UndoReport report = Undo(journal);
    EXPECT_EQ(report.restored, 2u);
    EXPECT_TRUE(report.leftAlone.empty());
    EXPECT_EQ(ReadWord(data / "a.qdr"), 6);
    EXPECT_EQ(ReadWord(data / "b.qdr"), 7);
    // b.qdr had no origin line and its write no time: restored, and said so.
    ASSERT_EQ(report.unsure.size(), 1u);
    EXPECT_EQ(report.unsure[0].first, data / "b.qdr");
    EXPECT_NE(InWords(report.unsure[0].second).find("device, inode and size"), std::string::npos);
}

// Undo follows a rewrite wherever it went: below PATH_MAX's reach too.
TEST_F(JournalTest, UndoReachesFilesDeeperThanAPathCanName) {
    WriteDataFile(data / "top.qdr", 400);
    std::vector<int> chain{::open(data.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::string deep = data.path();
    for (int level = 0; level < 1500; ++level) {
        ASSERT_EQ(::mkdirat(chain.back(), "ddd", 0700), 0);
        chain.push_back(::openat(chain.back(), "ddd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(chain.back(), 0);
        deep += "/ddd";
    }
    ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
    const auto word = [&] {
        const int fd = ::openat(chain.back(), "deep.qdr", O_RDONLY | O_CLOEXEC);
        unsigned char two[2] = {};
        EXPECT_EQ(::pread(fd, two, 2, 108), 2);
        ::close(fd);
        return two[0] | two[1] << 8;
    };
    const int fd = ::openat(chain.back(), "deep.qdr", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    std::vector<unsigned char> content(256, 0x5A);
    content[108] = 0x34;
    content[109] = 0x12;
    ASSERT_EQ(::write(fd, content.data(), content.size()), 256);
    ::close(fd);

    RewriteWithJournal(data.path(), kRecursive, journals);
    EXPECT_EQ(word(), 0);
    EXPECT_EQ(ReadWord(data / "top.qdr"), 0);
    const repair::UndoReport report = Undo(OnlyJournal());
    EXPECT_EQ(report.restored, 2u);
    EXPECT_TRUE(report.leftAlone.empty()) << InWords(report.leftAlone.front().second);
    EXPECT_EQ(word(), 0x1234);
    EXPECT_EQ(ReadWord(data / "top.qdr"), 400);
    // The tree is taken away from the bottom, as no path reaches it.
    EXPECT_EQ(::unlinkat(chain.back(), "deep.qdr", 0), 0);
    for (std::size_t i = chain.size() - 1; i > 0; --i) {
        ::close(chain[i]);
        EXPECT_EQ(::unlinkat(chain[i - 1], "ddd", AT_REMOVEDIR), 0);
    }
    ::close(chain[0]);
}

// A journal is read only where nobody but its owner could have written it.
TEST_F(JournalTest, OnlyAJournalNobodyElseCouldHaveWrittenIsRead) {
    WriteDataFile(data / "a.qdr", 5);
    RewriteWithJournal(data.path(), kRecursive, journals);
    const std::string journal = OnlyJournal();
    const auto refusal = [&](const std::string& path, const std::string& user = {}) {
        try {
            ReadJournal(path, user);
        } catch (const repair::Error& e) {
            return e.cause() == repair::Cause::UntrustedJournal
                       ? std::string(e.what())
                       : "other error: " + std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(refusal(journal), "");

    ASSERT_EQ(::chmod(journal.c_str(), 0620), 0);
    EXPECT_NE(refusal(journal).find("it may be written by others"), std::string::npos);
    ASSERT_EQ(::chmod(journal.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(journals.c_str(), 0777), 0);
    EXPECT_NE(refusal(journal).find("its folder " + journals + " may be written by others"),
              std::string::npos);
    ASSERT_EQ(::chmod(journals.c_str(), 0700), 0);

    ASSERT_EQ(::symlink(journal.c_str(), (state / "link.journal").c_str()), 0);
    EXPECT_NE(refusal(state / "link.journal").find("it is a symbolic link"), std::string::npos);
    ASSERT_EQ(::symlink(journals.c_str(), (state / "linked").c_str()), 0);
    const std::string name = journal.substr(journals.size());
    EXPECT_NE(refusal(state / "linked" + name).find("is a symbolic link"), std::string::npos);

    if (::geteuid() == 0) {
        // Root reads another user's journal only when told whose to trust.
        GiveToOrdinaryUser(journal);
        EXPECT_NE(refusal(journal).find("it belongs to nobody, not to root"), std::string::npos);
        EXPECT_EQ(refusal(journal, "nobody"), "");
        EXPECT_NE(refusal(journal, "no-such-user-here").find("there is no user"),
                  std::string::npos);
    }
    EXPECT_EQ(ReadWord(data / "a.qdr"), 0);
}

// Trust is the trusted user's: root undoes another user's journal with that
// user's rights, so its lines restore only what that user could have
// written, whatever they name. Each row: a file holding the word written.
TEST_F(JournalTest, AnotherUsersJournalRestoresOnlyWhatThatUserMayWrite) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root undoes another user's journal";
    const passwd* user = ::getpwnam("nobody");
    ASSERT_NE(user, nullptr);
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    ASSERT_EQ(::chmod(data.path().c_str(), 0755), 0);
    for (std::string up = data.path(); up.size() > 1; up.resize(up.rfind('/'))) {
        struct stat st {};
        ASSERT_EQ(::stat(up.c_str(), &st), 0);
        if ((st.st_mode & S_IXOTH) == 0) GTEST_SKIP() << "nobody cannot reach " << up;
    }
    MakeFolder(data / "closed");
    ASSERT_EQ(::chmod((data / "closed").c_str(), 0700), 0);
    struct Row {
        std::string name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        std::string why;  // empty: restored
    };
    const Row rows[] = {
        {"mine.qdr", uid, gid, 0644, ""},
        {"through-its-group.qdr", 0, gid, 0664, ""},
        {"another-users.qdr", 1, 1, 0644, "cannot be opened: Permission denied"},
        {"roots.qdr", 0, 0, 0664, "cannot be opened: Permission denied"},
        {"closed/inside.qdr", uid, gid, 0644,
         "its folder " + data / "closed/" + " cannot be opened: Permission denied"},
    };
    std::string lines;
    for (const Row& row : rows) {
        WriteDataFile(data / row.name, 0);
        ASSERT_EQ(::chown((data / row.name).c_str(), row.owner, row.group), 0);
        ASSERT_EQ(::chmod((data / row.name).c_str(), row.mode), 0);
        lines += LineFor(data / row.name, 7, 0, data / row.name);
    }
    MakeFolder(journals);
    const std::string journal = HandMadeJournal(journals + "/theirs.journal", data.path(), lines);
    GiveToOrdinaryUser(journal);
    std::map<std::string, std::vector<unsigned char>> bytes;
    for (const Row& row : rows) bytes[row.name] = ReadBytes(data / row.name);
    std::vector<gid_t> groups(static_cast<std::size_t>(::getgroups(0, nullptr)));
    ASSERT_EQ(::getgroups(static_cast<int>(groups.size()), groups.data()),
              static_cast<int>(groups.size()));

    const repair::JournalRun run = ReadJournal(journal, "nobody");
    repair::Journal own(journals, repair::UndoHeader(run));
    const repair::UndoReport report = UndoJournal(run, &own);
    own.Finish(repair::Journal::Ending::Completed);

    std::map<std::string, std::string> left = InWords(report.leftAlone);
    for (const Row& row : rows) {
        if (row.why.empty()) {
            EXPECT_EQ(ReadWord(data / row.name), 7) << row.name << ": " << left[data / row.name];
        } else {
            EXPECT_NE(left[data / row.name].find(row.why), std::string::npos)
                << row.name << ": " << left[data / row.name];
            EXPECT_EQ(ReadBytes(data / row.name), bytes[row.name]) << row.name;
        }
    }
    EXPECT_EQ(report.restored, 2u);
    // Root's own rights are back on this thread.
    EXPECT_EQ(::syscall(SYS_setfsuid, -1), 0);
    EXPECT_EQ(::syscall(SYS_setfsgid, -1), static_cast<long>(::getegid()));
    std::vector<gid_t> after(groups.size());
    EXPECT_EQ(::getgroups(static_cast<int>(after.size()), after.data()),
              static_cast<int>(groups.size()));
    EXPECT_EQ(after, groups);
}

// On ext4 a new file takes the inode of one removed; undo must not take it
// for the file it wrote, with a birth time (256-byte inodes) or without one
// (128-byte inodes: the generation tells them apart).
TEST_F(JournalTest, ANewFileInAReusedInodeIsLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
    for (const char* inodeSize : {"256", "128"}) {
        SCOPED_TRACE(inodeSize);
        TempFolder image, mounted;
        const std::string make = "mkfs.ext4 -q -F -N 16 -I " + std::string(inodeSize) + " " +
                                 image / "fs.img" + " 4M >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) GTEST_SKIP() << "mkfs.ext4 is missing";
        const std::string mount =
            "mount -o loop " + image / "fs.img" + " " + mounted.path() + " >/dev/null 2>&1";
        if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a loop device here";
        Unmounts unmount{{mounted.path()}};
        const std::string file = mounted / "a.qdr";
        WriteDataFile(file, 777);
        struct stat first {};
        ASSERT_EQ(::stat(file.c_str(), &first), 0);
        RewriteWithJournal(mounted.path(), kRecursive, journals);
        ASSERT_EQ(::unlink(file.c_str()), 0);
        WriteDataFile(file, 0);
        struct stat second {};
        ASSERT_EQ(::stat(file.c_str(), &second), 0);
        ASSERT_EQ(second.st_ino, first.st_ino) << "ext4 gave the new file another inode";
        const std::vector<unsigned char> bytes = ReadBytes(file);
        // Without the time the write left, the check that remains is the
        // inode's own: birth time or generation.
        const repair::JournalRun run = ReadJournal(OnlyJournal());
        repair::JournalRun unnoted = run;
        for (auto& f : unnoted.files) f.written.reset();
        for (const repair::JournalRun* undone :
             {&run, static_cast<const repair::JournalRun*>(&unnoted)}) {
            repair::Journal own(state / "undo", repair::UndoHeader(*undone));
            const repair::UndoReport report = UndoJournal(*undone, &own);
            own.Finish(repair::Journal::Ending::Completed);
            ASSERT_EQ(report.leftAlone.size(), 1u);
            EXPECT_EQ(InWords(report.leftAlone[0].second),
                      "another file has this name now, in the same inode");
            EXPECT_EQ(ReadBytes(file), bytes);
        }
        std::filesystem::remove_all(journals);
    }
}

}  // namespace
