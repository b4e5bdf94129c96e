// Runs the real qdrfix-cli binary and checks its output bytes and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/temp_folder.h"

extern char** environ;

namespace {

using namespace testing_support;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// `outFd`: where the standard output goes, instead of a file that is read
// back.
Result RunCli(const std::vector<std::string>& args, int outFd = -1) {
    TempFolder io;
    const std::string outPath = io / "out", errPath = io / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<std::string> all{QDRFIX_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    Result result;
    if (posix_spawn(&pid, QDRFIX_CLI, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (outFd < 0) result.out = Slurp(outPath);
    result.err = Slurp(errPath);
    return result;
}

class CliTest : public ::testing::Test {
protected:
    // Journals go to a folder of the test's own, not the user's.
    CliTest() { ::setenv("XDG_STATE_HOME", state.path().c_str(), 1); }
    TempFolder folder;
    TempFolder state;
    std::string journals = state / "qdrfix/journal";
};

// A reader that has gone (`| head -1`) ends nothing: the status is the
// scan's, and no error is printed for it.
TEST_F(CliTest, AReaderThatHasGoneLeavesTheScansStatus) {
    for (int i = 0; i < 2000; ++i) WriteDataFile(folder / ("bad" + std::to_string(i) + ".qdr"), 5);
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ::close(pipe[0]);
    const Result r = RunCli({"detect", folder.path()}, pipe[1]);
    ::close(pipe[1]);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
}

// A journal that may not grow (RLIMIT_FSIZE) is a journal that cannot be
// written, with its error and status 2, not a death by SIGXFSZ.
TEST_F(CliTest, AJournalPastTheFileSizeLimitStopsTheRewriteWithItsError) {
    for (int i = 0; i < 50; ++i) WriteDataFile(folder / ("bad" + std::to_string(i) + ".qdr"), 5);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 400;  // the header fits, the files' lines do not
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Result r = RunCli({"rewrite", folder.path()});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("変更記録"), std::string::npos) << r.err;
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(ReadWord(folder / ("bad" + std::to_string(i) + ".qdr")), 5);
}

TEST_F(CliTest, DetectListsBadFilesAndSaysSoInItsStatus) {
    MakeFolder(folder / "one");
    MakeFolder(folder / "two");
    WriteDataFile(folder / "one/bad.qdr", 2);
    WriteDataFile(folder / "one/good.qdr", 1);
    WriteDataFile(folder / "two/worse.qdr", 0xFFFF);
    MakeFolder(folder / "clean");
    WriteDataFile(folder / "clean/good.qdr", 0);

    Result r = RunCli({"detect", folder / "one", folder / "two/"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, folder / "one/bad.qdr\n" + folder / "two/worse.qdr\n");
    EXPECT_EQ(r.err, "");

    r = RunCli({"detect", folder / "clean"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadWord(folder / "one/bad.qdr"), 2);
}

TEST_F(CliTest, NullTerminatedOutputKeepsOddNamesIntact) {
    const std::string name = "line\nbreak \xff.qdr";
    WriteDataFile(folder / name, 3);
    for (const char* flag : {"-0", "--null"}) {
        const Result r = RunCli({"detect", flag, folder.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, folder / name + std::string(1, '\0')) << flag;
    }
}

TEST_F(CliTest, RewriteResetsBadFilesQuietly) {
    WriteDataFile(folder / "bad.qdr", 7);
    WriteDataFile(folder / "other.txt", 7);
    const Result r = RunCli({"rewrite", folder.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);
    EXPECT_EQ(ReadWord(folder / "other.txt"), 7);
    EXPECT_EQ(RunCli({"detect", folder.path()}).status, 0);
}

TEST_F(CliTest, RewriteIsUndoneFromItsJournalAndChangedFilesAreLeftAlone) {
    const std::string odd = folder / "odd\n\xff.qdr";
    WriteDataFile(odd, 9);
    WriteDataFile(folder / "b.qdr", 300);
    WriteDataFile(folder / "c.qdr", 2);
    const auto oddBefore = ReadBytes(odd);
    const auto bBefore = ReadBytes(folder / "b.qdr");
    ASSERT_EQ(RunCli({"rewrite", folder.path()}).status, 0);

    Result r = RunCli({"journal"});
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(ListInReaddirOrder(journals).size(), 1u);
    const std::string name = ListInReaddirOrder(journals)[0];
    EXPECT_NE(r.out.find("  rewrite  3 files  completed  " + folder.path() + "  " + journals + "/" +
                         name + "\n"),
              std::string::npos)
        << r.out;

    WriteDataFile(folder / "c.qdr", 1);  // mended since by someone else
    r = RunCli({"undo", name});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("left alone: " + folder / "c.qdr (its status word is 1, not 0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("restored 2, left alone 1; this undo's journal: " + journals + "/"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadBytes(odd), oddBefore);
    EXPECT_EQ(ReadBytes(folder / "b.qdr"), bBefore);
    EXPECT_EQ(ReadWord(folder / "c.qdr"), 1);

    // Nothing left to do: every file is as before, or still left alone.
    r = RunCli({"undo", journals + "/" + name});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("restored 0, left alone 1, already as before 2;"), std::string::npos)
        << r.out;
}

TEST_F(CliTest, AJournalThatCannotBeWrittenStopsTheRewriteUnlessThereIsToBeNone) {
    WriteDataFile(folder / "bad.qdr", 7);
    WriteDataFile(state / "file", 0);
    ::setenv("XDG_STATE_HOME", (state / "file").c_str(), 1);
    Result r = RunCli({"rewrite", folder.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("qdrfix-cli: 変更記録 " + state / "file/qdrfix/journal"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("--no-journal rewrites without one"), std::string::npos) << r.err;
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 7);

    r = RunCli({"rewrite", "--no-journal", folder.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);

    r = RunCli({"undo", folder / "bad.qdr"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("は変更記録ではありません"), std::string::npos) << r.err;
}

// A path pasted as Explorer and some file managers copy it, in double quotes.
TEST_F(CliTest, QuotedFoldersAreTakenWithoutTheirQuotes) {
    WriteDataFile(folder / "bad.qdr", 7);
    Result r = RunCli({"detect", '"' + folder.path() + '"'});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, folder / "bad.qdr\n");
    r = RunCli({"rewrite", '"' + folder.path() + '"'});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);
}

TEST_F(CliTest, RecursionAndClearingAttributesAreOptIn) {
    MakeFolder(folder / "sub");
    WriteDataFile(folder / "sub/deep.qdr", 4);
    WriteDataFile(folder / "readonly.qdr", 4);
    ::chmod((folder / "readonly.qdr").c_str(), 0444);

    Result r = RunCli({"detect", folder / "sub", "--recursive"});
    EXPECT_EQ(r.out, folder / "sub/deep.qdr\n");
    r = RunCli({"rewrite", "-r", "--clear-attributes", folder.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWord(folder / "sub/deep.qdr"), 0);
    EXPECT_EQ(ReadWord(folder / "readonly.qdr"), 0);
}

TEST_F(CliTest, AnErrorStopsWithStatusTwoAfterWhatWasListed) {
    MakeFolder(folder / "a");
    MakeFolder(folder / "b");
    MakeFolder(folder / "c");
    WriteDataFile(folder / "a/bad.qdr", 9);
    const std::string readOnly = folder / "b/locked.qdr";
    WriteDataFile(readOnly, 9);
    ::chmod(readOnly.c_str(), 0444);
    WriteDataFile(folder / "c/bad.qdr", 9);

    const std::string readOnlyError = "qdrfix-cli: ファイル " + readOnly + " は開けません (";
    Result r = RunCli({"detect", folder / "a", folder / "b", folder / "c"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, folder / "a/bad.qdr\n");
    EXPECT_EQ(r.err.rfind(readOnlyError, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;

    r = RunCli({"rewrite", folder / "a", folder / "b", folder / "c"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(readOnlyError, 0), 0u) << r.err;
    EXPECT_EQ(ReadWord(folder / "a/bad.qdr"), 0);
    EXPECT_EQ(ReadWord(folder / "c/bad.qdr"), 9);

    // The read error's message names no file: the line does.
    WriteDataFile(folder / "c/short.qdr", 0, 20);
    r = RunCli({"detect", folder / "c"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qdrfix-cli: ストリームからの読み込みエラー: " + folder / "c/short.qdr" +
                         " (shorter than 110 bytes, so it has no status word)\n");

    const std::string locked = folder / "a/locked.qdr";
    WriteDataFile(locked, 9);
    const int holder = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    r = RunCli({"rewrite", folder / "a"});
    ::close(holder);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qdrfix-cli: ファイル " + locked +
                         " は開けません (Resource temporarily unavailable: locked by another "
                         "process)\n");

    r = RunCli({"rewrite", ""});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qdrfix-cli: フォルダが指定されていません\n");
}

// A typo or an unreadable folder must not pass for a clean one, and what was
// listed before an error is printed once.
TEST_F(CliTest, FolderThatCannotBeListedIsAnError) {
    WriteDataFile(folder / "bad.qdr", 3);
    const std::string missing = folder / "missing";
    for (const char* command : {"detect", "rewrite"}) {
        const Result r = RunCli({command, missing, folder.path()});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qdrfix-cli: フォルダ " + missing +
                             "/ は開けません (No such file or directory)\n");
    }
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 3);

    const Result r = RunCli({"detect", folder.path(), ""});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, folder / "bad.qdr\n");
    EXPECT_EQ(r.err, "qdrfix-cli: フォルダが指定されていません\n");
}

TEST_F(CliTest, WrongUsageIsStatusTwoAndHelpIsNot) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"detect"}, {"repair", folder.path()}, {"detect", "--bogus", folder.path()}}) {
        const Result r = RunCli(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err, "");
        EXPECT_EQ(r.out, "");
    }
    // A folder named like an option is reached after "--".
    MakeFolder(folder / "-r");
    WriteDataFile(folder / "-r/bad.qdr", 2);
    Result r = RunCli({"detect", "--", folder / "-r"});
    EXPECT_EQ(r.out, folder / "-r/bad.qdr\n");

    r = RunCli({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("detect"), std::string::npos);
    r = RunCli({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("qdrfix-cli ", 0), 0u);
}

}  // namespace
