// Runs the real qdrfix-cli binary and checks its output bytes and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/cli_run.h"
#include "tests/temp_folder.h"

extern char** environ;

namespace {

using namespace testing_support;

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
    const Result r = RunCli({"detect", folder.path()}, Writing(pipe[1]));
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

// Names ending in ".qdr" in another case are passed over, as before, and
// standard error says how many, in the user's language; the status is the
// scan's.
TEST_F(CliTest, DetectSaysHowManyFilesItPassedOverForTheirCase) {
    WriteDataFile(folder / "A.QDR", 5);
    WriteDataFile(folder / "b.Qdr", 5);
    MakeFolder(folder / "C.QDR");
    MakeFolder(folder / "sub");
    WriteDataFile(folder / "sub/D.QDR", 5);
    const std::vector<std::string> english{"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=C"};
    const std::vector<std::string> japanese{
        "LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"};
    struct Case {
        std::vector<std::string> args;
        const std::vector<std::string>* environment;
        int status;
        std::string err;
    };
    const std::string passed =
        "qdrfix-cli: 2 files were passed over: only names ending in .qdr in "
        "lower case are searched, not .QDR or another case\n";
    for (const Case& c : std::vector<Case>{
             {{"detect", folder.path()}, &english, 0, passed},
             {{"detect", "-r", folder.path()},
              &english,
              0,
              "qdrfix-cli: 3 files were passed over: only names ending in .qdr in lower case are "
              "searched, not .QDR or another case\n"},
             {{"detect", folder.path()},
              &japanese,
              0,
              "qdrfix-cli: 大文字の拡張子 (.QDR など) のファイル 2 件は対象外です\n"},
             {{"detect", folder / "sub", folder / "C.QDR"},
              &english,
              0,
              "qdrfix-cli: 1 file was passed over: only names ending in .qdr in lower case are "
              "searched, not .QDR or another case\n"},
             {{"detect", "-r", folder / "C.QDR"}, &english, 0, ""},
         }) {
        SCOPED_TRACE(c.args.back() + (c.environment == &japanese ? " ja" : ""));
        const Result r = RunCli(c.args, With(*c.environment));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    WriteDataFile(folder / "e.qdr", 5);
    const Result r = RunCli({"detect", folder.path()}, With(english));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, folder / "e.qdr\n");
    EXPECT_EQ(r.err, passed);
    EXPECT_EQ(ReadWord(folder / "A.QDR"), 5);
}

// Folders given on one command line meet each file once: a folder given
// again, however spelled, and under -r one inside another given folder.
TEST_F(CliTest, EachFileIsTakenOnceWhateverTheFoldersGiven) {
    MakeFolder(folder / "od");
    MakeFolder(folder / "od/s");
    WriteDataFile(folder / "od/top.qdr", 3);
    WriteDataFile(folder / "od/s/deep.qdr", 4);
    const std::string top = folder / "od/top.qdr\n", deep = folder / "od/s/deep.qdr\n";
    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    for (const Row& row : std::vector<Row>{
             {{"detect", "-r", folder / "od", folder / "od/s"}, top + deep},
             {{"detect", "-r", folder / "od/s", folder / "od"}, deep + top},
             // Named as given.
             {{"detect", "-r", folder / "od", folder / "od/s/../s/"},
              top + folder / "od/s/../s/deep.qdr\n"},
             {{"detect", folder / "od", folder / "od/", folder / "od/s"}, top + deep},
         }) {
        const Result r = RunCli(row.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, row.out) << row.args[2] << " " << row.args[3];
    }
    // A rewrite of both writes each file once: one journal line each.
    ASSERT_EQ(RunCli({"rewrite", "-r", folder / "od/s", folder / "od"}).status, 0);
    std::size_t lines = 0;
    for (const std::string& name : ListInReaddirOrder(journals)) {
        std::ifstream journal(journals + "/" + name);
        for (std::string line; std::getline(journal, line);) lines += line.rfind("file ", 0) == 0;
    }
    EXPECT_EQ(lines, 2u);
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

// Why undo left a file alone, in the user's language, with the words it found.
TEST_F(CliTest, UndoSaysWhyInJapaneseToAJapaneseUser) {
    WriteDataFile(folder / "a.qdr", 2);
    WriteDataFile(folder / "b.qdr", 5);
    ASSERT_EQ(RunCli({"rewrite", folder.path()}).status, 0);
    ASSERT_EQ(ListInReaddirOrder(journals).size(), 1u);
    const std::string name = ListInReaddirOrder(journals)[0];
    WriteDataFile(folder / "b.qdr", 1);  // mended since by someone else

    const Result r =
        RunCli({"undo", name}, With({"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG=ja_JP.UTF-8"}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("left alone: " + folder / "b.qdr" +
                         " (状態を示す値が、書き込んだ 0 ではなく 1 です)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadWord(folder / "a.qdr"), 2);
    EXPECT_EQ(ReadWord(folder / "b.qdr"), 1);
}

TEST_F(CliTest, AJournalThatCannotBeWrittenStopsTheRewriteUnlessThereIsToBeNone) {
    WriteDataFile(folder / "bad.qdr", 7);
    WriteDataFile(state / "file", 0);
    ::setenv("XDG_STATE_HOME", (state / "file").c_str(), 1);
    Result r = RunCli({"rewrite", folder.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("qdrfix-cli: 変更記録 " + state / "file/qdrfix/journal/", 0), 0u)
        << r.err;
    // Which file is in the way, not only that something is.
    EXPECT_NE(r.err.find(" に書き込めません: " + state / "file" + " (Not a directory: "),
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

// A rewrite keeps no journal that its own undo would refuse: a journal
// folder that others may write stops it before any file, saying what to do.
TEST_F(CliTest, AJournalFolderThatUndoWouldRefuseStopsTheRewrite) {
    WriteDataFile(folder / "bad.qdr", 7);
    const auto before = ReadBytes(folder / "bad.qdr");
    TempFolder chosen;
    MakeFolder(state / "qdrfix");
    MakeFolder(journals);
    struct Row {
        std::string dir;
        mode_t mode;
        std::vector<std::string> options;
    };
    const Row rows[] = {
        {chosen.path(), 01777, {"--journal-folder", chosen.path()}},
        {chosen.path(), 0775, {"--journal-folder", chosen.path()}},
        {journals, 0775, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.dir + " " + std::to_string(row.mode));
        ASSERT_EQ(::chmod(row.dir.c_str(), row.mode), 0);
        std::vector<std::string> args{"rewrite"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.push_back(folder.path());
        const Result r = RunCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("its folder " + row.dir + " may be written by others"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("make it private (chmod 700 DIR) or choose another with "
                             "--journal-folder DIR"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(ReadBytes(folder / "bad.qdr"), before);
        EXPECT_TRUE(ListInReaddirOrder(row.dir).empty());
        ASSERT_EQ(::chmod(row.dir.c_str(), 0700), 0);
    }

    Result r = RunCli({"rewrite", "--journal-folder", chosen.path(), folder.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);
    ASSERT_EQ(ListInReaddirOrder(chosen.path()).size(), 1u);
    const std::string name = ListInReaddirOrder(chosen.path())[0];
    // Made shared since: trusting another user would not help.
    ASSERT_EQ(::chmod(chosen.path().c_str(), 0775), 0);
    r = RunCli({"undo", "--journal-folder", chosen.path(), name});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("move it into a folder that only you may write"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("--trust-journal-of"), std::string::npos) << r.err;
    ASSERT_EQ(::chmod(chosen.path().c_str(), 0700), 0);
    r = RunCli({"undo", "--journal-folder", chosen.path(), name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(folder / "bad.qdr"), before);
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
    // What was repaired before the error is said, not lost.
    EXPECT_NE(r.err.find("\nqdrfix-cli: files repaired before this: 1\n"), std::string::npos)
        << r.err;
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

// Causes in the window's Japanese words where the locale of messages is
// Japanese, as gettext picks it, else in English.
TEST_F(CliTest, CausesAreInTheUsersLanguage) {
    const std::string readOnly = folder / "readonly.qdr";
    WriteDataFile(readOnly, 4);
    ::chmod(readOnly.c_str(), 0444);
    const std::string japanese =
        "読み取り専用のファイルです。--clear-attributes で書き込めるようになります";
    const std::string english = "the file is read-only; --clear-attributes makes it writable";
    struct Case {
        const char* language;
        const char* all;
        const char* messages;
        const char* lang;
        bool inJapanese;
    };
    const Case cases[] = {
        {"", "", "", "ja_JP.UTF-8", true},
        {"", "", "", "en_US.UTF-8", false},
        {"", "", "", "", false},
        {"", "", "ja_JP.UTF-8", "en_US.UTF-8", true},
        {"", "", "C", "ja_JP.UTF-8", false},
        {"", "en_US.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", false},
        {"", "ja_JP.eucJP", "", "", true},
        {"ja", "", "", "en_US.UTF-8", true},
        {"fr:ja_JP", "", "", "de_DE.UTF-8", true},
        {"en:ja", "", "", "ja_JP.UTF-8", false},
        {"ja", "C.UTF-8", "", "", false},  // LANGUAGE counts for nothing under C
        {"", "", "", "jam_JM", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.language << "|" << c.all << "|" << c.messages << "|" << c.lang);
        const Result r =
            RunCli({"rewrite", folder.path()},
                   With({std::string("LANGUAGE=") + c.language, std::string("LC_ALL=") + c.all,
                         std::string("LC_MESSAGES=") + c.messages, std::string("LANG=") + c.lang}));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "qdrfix-cli: ファイル " + readOnly + " は開けません (" +
                             (c.inJapanese ? japanese : english) + ")\n");
    }
    EXPECT_EQ(ReadWord(readOnly), 4);

    // A journal's fault, in the words of the command whose journal it is.
    WriteDataFile(state / "file", 0);
    const Result r = RunCli({"rewrite", "--journal-folder", state / "file", folder.path()},
                            With({"LANGUAGE=", "LC_ALL=ja_JP.UTF-8"}));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(" (元に戻すための記録を保存できないため、書き換えを止めました（フォルダ"
                         "ではありません）。--journal-folder DIR で別のフォルダに記録を置くか、"
                         "--no-journal で記録なしに書き換えられます)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(CliTest, AnUnknownSubcommandIsNamedWithTheValidOnes) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"frobnicate"}, {"frobnicate", folder.path()}, {"--help", "frobnicate"}}) {
        const Result r = RunCli(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "qdrfix-cli: unknown subcommand 'frobnicate': it is one of detect, rewrite, "
                  "undo, journal (qdrfix-cli --help says more)\n");
    }
    // A subcommand's option before it is not taken for a subcommand.
    const Result r = RunCli({"--journal-folder", folder.path(), "journal"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("unknown subcommand"), std::string::npos) << r.err;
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

// SIGINT, SIGTERM and SIGHUP stop a rewrite, and an undo, at the next file's
// turn, as 「中止」 does: what was written is kept and confirmed, the journal
// says the run was cancelled, the status says which signal, and undo gives
// back every byte.
TEST_F(CliTest, AStopAskedForFromOutsideEndsTheRunAtTheNextTurn) {
    const std::vector<std::string> names{"a.qdr", "b.qdr", "c.qdr", "d.qdr"};
    for (const auto& [signal, status] :
         std::vector<std::pair<int, int>>{{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}}) {
        SCOPED_TRACE(signal);
        TempFolder data, kept;
        std::map<std::string, std::vector<unsigned char>> before;
        for (std::size_t i = 0; i < names.size(); ++i) {
            WriteDataFile(data / names[i], static_cast<std::uint16_t>(9 + i));
            before[names[i]] = ReadBytes(data / names[i]);
        }
        const auto zeros = [&] {
            int count = 0;
            for (const std::string& name : names) count += ReadWord(data / name) == 0;
            return count;
        };
        Result r = RunCli({"rewrite", "--journal-folder", kept.path(), data.path()},
                          With(RaiseAtWrite(signal, 2)));
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_NE(r.err.find("中止しました"), std::string::npos) << r.err;
        EXPECT_EQ(zeros(), 2);
        r = RunCli({"journal", "--journal-folder", kept.path()});
        // Only the files written count, not the lines written ahead.
        EXPECT_NE(r.out.find("  rewrite  2 files  cancelled  " + data.path()), std::string::npos)
            << r.out;

        // The undo is stopped the same way, after its first file.
        const std::string journal = ListInReaddirOrder(kept.path()).at(0);
        r = RunCli({"undo", "--journal-folder", kept.path(), journal},
                   With(RaiseAtWrite(signal, 1)));
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_EQ(zeros(), 1);
        r = RunCli({"journal", "--journal-folder", kept.path()});
        EXPECT_NE(r.out.find("  undo  1 files  cancelled  " + data.path()), std::string::npos)
            << r.out;
        r = RunCli({"undo", "--journal-folder", kept.path(), journal});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // Lines written ahead for files that were never written count as
        // already as before.
        EXPECT_NE(r.out.find("restored 1, left alone 0, already as before "), std::string::npos)
            << r.out;
        for (const std::string& name : names) EXPECT_EQ(ReadBytes(data / name), before[name]);
    }
}

// Undo restores what the run wrote, not what it meant to write: a run
// stopped after two of five files, then a second run that repaired the
// other three; undoing the first leaves the second's files alone.
TEST_F(CliTest, UndoRestoresOnlyWhatTheRunWrote) {
    TempFolder data, kept;
    const std::vector<std::string> names{"a.qdr", "b.qdr", "c.qdr", "d.qdr", "e.qdr"};
    for (std::size_t i = 0; i < names.size(); ++i)
        WriteDataFile(data / names[i], static_cast<std::uint16_t>(20 + i));
    Result r = RunCli({"rewrite", "--journal-folder", kept.path(), data.path()},
                      With(RaiseAtWrite(SIGINT, 2)));
    ASSERT_EQ(r.status, 130) << r.err;
    const std::string first = kept / ListInReaddirOrder(kept.path()).at(0);
    std::set<std::string> stopped;
    for (const std::string& name : names)
        if (ReadWord(data / name) == 0) stopped.insert(name);
    ASSERT_EQ(stopped.size(), 2u);
    ASSERT_EQ(RunCli({"rewrite", "--journal-folder", kept.path(), data.path()}).status, 0);

    r = RunCli({"undo", first});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("restored 2, left alone 0"), std::string::npos) << r.out;
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(ReadWord(data / names[i]), stopped.count(names[i]) ? 20 + i : 0) << names[i];
}

// A journal says what its run did, and only runs that did something keep one.
TEST_F(CliTest, OnlyRunsThatWroteKeepAJournalAndAListingSaysWhatItRefused) {
    TempFolder data, kept;
    WriteDataFile(data / "good.qdr", 1);
    ASSERT_EQ(RunCli({"rewrite", "--journal-folder", kept.path(), data.path()}).status, 0);
    EXPECT_TRUE(ListInReaddirOrder(kept.path()).empty()) << "a run that wrote nothing";

    // A run killed as it began, before even its first line was whole.
    std::ofstream(kept / "20261216T000000.000000000Z.journal") << "";
    std::ofstream(kept / "20261216T000001.000000000Z.journal") << "qdrfix jour";
    Result r = RunCli({"journal", "--journal-folder", kept.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // A line that is no journal's names its number, and the listing fails.
    std::ofstream(kept / "20261216T000002.000000000Z.journal")
        << "qdrfix journal 1\ncommand rewrite\nfile 1 2 oops\n";
    r = RunCli({"journal", "--journal-folder", kept.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("(3 行目)"), std::string::npos) << r.err;
}

// `undo NAME` takes the journal folder's NAME, never a file of that name
// where the command happens to run.
TEST_F(CliTest, AJournalNamedWithoutAFolderIsTheJournalFoldersOnly) {
    WriteDataFile(folder / "bad.qdr", 7);
    ASSERT_EQ(RunCli({"rewrite", folder.path()}).status, 0);
    const std::string name = ListInReaddirOrder(journals).at(0);
    // A planted journal of the same name, naming a file of the same folder.
    TempFolder here;
    WriteDataFile(folder / "planted.qdr", 0);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "planted.qdr").c_str(), &st), 0);
    std::ofstream(here / name) << "qdrfix journal 1\ncommand rewrite\nfolder " << folder.path()
                               << "\nfile " << st.st_dev << ' ' << st.st_ino << " 256 "
                               << "2026-12-16T11:50:02.125071133Z 5 0 " << folder / "planted.qdr"
                               << "\n";
    const Result r = RunCli({"undo", name}, In(here.path()));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 7);
    EXPECT_EQ(ReadWord(folder / "planted.qdr"), 0);
}

// Undo's own journal can go elsewhere, or be done without, and its error
// names those options, not the rewrite's.
TEST_F(CliTest, UndoKeepsItsJournalWhereToldOrNoneAndItsErrorSaysSo) {
    WriteDataFile(folder / "bad.qdr", 7);
    TempFolder kept, elsewhere;
    ASSERT_EQ(RunCli({"rewrite", "--journal-folder", kept.path(), folder.path()}).status, 0);
    const std::string journal = kept / ListInReaddirOrder(kept.path()).at(0);
    EXPECT_FALSE(::access(journals.c_str(), F_OK) == 0) << "the default folder was used";

    // The default journal folder cannot be made: a file is in its way.
    WriteDataFile(state / "file", 0);
    ::setenv("XDG_STATE_HOME", (state / "file").c_str(), 1);
    Result r = RunCli({"undo", journal});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("so the undo stopped; --journal-folder DIR keeps it in another folder, "
                         "--no-journal undoes without one"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);

    r = RunCli({"undo", "--journal-folder", elsewhere.path(), journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 7);
    EXPECT_NE(r.out.find("this undo's journal: " + elsewhere.path() + "/"), std::string::npos)
        << r.out;

    ASSERT_EQ(RunCli({"rewrite", "--journal-folder", elsewhere.path(), folder.path()}).status, 0);
    std::string second;
    for (const std::string& name : ListInReaddirOrder(elsewhere.path()))
        if (second.empty() || name > second) second = name;
    r = RunCli({"undo", "--no-journal", elsewhere / second});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 7);
    EXPECT_NE(r.err.find("cannot itself be undone"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("restored 1, left alone 0; no journal kept"), std::string::npos) << r.out;
}

// Out of descriptors says so, whichever file or folder met the limit, and
// nothing is written.
TEST_F(CliTest, RunningOutOfDescriptorsSaysSo) {
    MakeFolder(folder / "sub");
    for (int i = 0; i < 3; ++i) WriteDataFile(folder / ("sub/b" + std::to_string(i) + ".qdr"), 9);
    // From too few to load the program to enough for the rewrite: every
    // limit between fails with the same words.
    int failed = 0;
    for (int limit = 3; limit < 32; ++limit) {
        SCOPED_TRACE(limit);
        const Result r = RunCli({"rewrite", "-r", folder.path()}, Limited(limit));
        if (r.status == 127) continue;  // the loader's own failure
        // UBSan's type check cannot work without descriptors of its own.
        if (r.err.find("runtime error:") != std::string::npos &&
            r.err.find("invalid vptr") != std::string::npos)
            GTEST_SKIP() << "the sanitizers need descriptors of their own";
        if (r.status == 0) break;
        ++failed;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("out of file descriptors"), std::string::npos) << r.err;
        // Only the journal may be what could not be written: starting it
        // takes its folder's descriptor as well as its own.
        EXPECT_TRUE(r.err.find("に書き込めません") == std::string::npos ||
                    r.err.starts_with("qdrfix-cli: 変更記録 "))
            << "nothing was written: " << r.err;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(ReadWord(folder / ("sub/b" + std::to_string(i) + ".qdr")), 9);
    }
    EXPECT_GE(failed, 2);
    EXPECT_EQ(ReadWord(folder / "sub/b0.qdr"), 0);
}

}  // namespace
