// What qdrfix-cli tells the person at a terminal and the script reading its
// output: the progress line, the files a run wrote (-v), and what a past run
// changed (journal show).
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/cli_run.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;

std::vector<std::string> Lines(const std::string& text, char end = '\n') {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line, end);) lines.push_back(line);
    return lines;
}

// What a terminal shows of `bytes`: a carriage return goes back to the
// start of the row, text overwrites. `widest` is the most columns any row
// took (the text here is ASCII).
struct Screen {
    std::vector<std::string> rows{""};
    std::size_t widest = 0;

    explicit Screen(const std::string& bytes) {
        std::size_t column = 0;
        for (const char c : bytes) {
            if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                rows.emplace_back();
                column = 0;
            } else {
                std::string& row = rows.back();
                if (row.size() <= column) row.resize(column + 1, ' ');
                row[column++] = c;
                widest = std::max(widest, column);
            }
        }
        for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
    }
    bool Shows(const std::string& text) const {
        return std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
            return row.find(text) != std::string::npos;
        });
    }
};

// A run whose standard error is a terminal `columns` wide; what reached it.
Result RunOnTerminal(const std::vector<std::string>& args, std::vector<std::string> env,
                     unsigned short columns = 100) {
    int terminal = -1, side = -1;
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 24;
    if (::openpty(&terminal, &side, nullptr, nullptr, &size) != 0) return {};
    // Read as it comes, so that the terminal's buffer never holds the run up.
    std::string shown;
    std::thread reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<std::size_t>(got));
    });
    Start start = With(std::move(env));
    start.errFd = side;
    Result r = RunCli(args, start);
    ::close(side);  // the last writer gone, the reader meets its end
    reader.join();
    ::close(terminal);
    // A terminal's output turns each newline into CR LF.
    for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
    r.err = shown;
    return r;
}

constexpr const char* kLine = "files looked at";

class CliOutputTest : public ::testing::Test {
protected:
    // Journals go to a folder of the test's own, not the user's.
    CliOutputTest() { ::setenv("XDG_STATE_HOME", state.path().c_str(), 1); }
    TempFolder state;
    std::string journals = state / "qdrfix/journal";

    // Bad files, each with its own word, and as many good ones.
    static void Fill(const std::string& folder, int bad) {
        for (int i = 0; i < bad; ++i) {
            WriteDataFile(folder + "/bad" + std::to_string(i) + ".qdr",
                          static_cast<std::uint16_t>(2 + i));
            WriteDataFile(folder + "/good" + std::to_string(i) + ".qdr", 1);
        }
    }
    // Files that take 60 ms each to read: a scan that can be watched.
    static std::vector<std::string> Slow() { return Preloaded({"QDRFIX_TEST_READ_DELAY_MS=60"}); }
};

// The line is drawn on a terminal's standard error, and only there unless
// asked for, and never stays behind: the screen holds nothing of it once
// the command ends.
TEST_F(CliOutputTest, TheProgressLineIsDrawnOnATerminalAndLeavesNothingBehind) {
    TempFolder data;
    Fill(data.path(), 4);
    struct Case {
        std::vector<std::string> options;
        bool terminal;
        bool drawn;
    };
    for (const Case& c : std::vector<Case>{{{}, true, true},
                                           {{"--no-progress"}, true, false},
                                           {{}, false, false},
                                           {{"--progress"}, false, true}}) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + (c.terminal ? " terminal" : " file"));
        std::vector<std::string> args{"detect"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(data.path());
        const Result r = c.terminal ? RunOnTerminal(args, Slow()) : RunCli(args, With(Slow()));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(Lines(r.out).size(), 4u);  // standard output is the list, whatever the line does
        EXPECT_EQ(r.err.find(kLine) != std::string::npos, c.drawn) << r.err;
        if (c.drawn) {
            // It counts, times, and names the folder being read.
            EXPECT_NE(r.err.find(data.path() + "/"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(" bad, 0:0"), std::string::npos) << r.err;
        }
        EXPECT_TRUE(Screen(r.err).rows.empty()) << r.err;
    }
}

// A narrow terminal gets a line that fits, with the folder cut from the
// left, and a name's bytes that are not UTF-8 are shown escaped, never raw.
TEST_F(CliOutputTest, TheProgressLineFitsTheTerminalAndEscapesTheFolder) {
    TempFolder data;
    const std::string deep = data / "a-folder-with-a-rather-long-name-\xe9";
    MakeFolder(deep);
    Fill(deep, 3);
    const Result r = RunOnTerminal({"detect", "-r", data.path()}, Slow(), 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("  ..."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("-long-name-<E9>/"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\xe9'), std::string::npos);
    EXPECT_LT(Screen(r.err).widest, 60u);
}

// An error, and the summary of a rewrite, are written on a clean row: the
// line is erased first and is not drawn again over them. The summary names
// the command that undoes the rewrite, and that command does.
TEST_F(CliOutputTest, ErrorsAndTheSummaryAreWrittenOnACleanRow) {
    TempFolder good, broken;
    Fill(good.path(), 3);
    WriteDataFile(broken / "short.qdr", 5, 100);
    Result r = RunOnTerminal({"rewrite", good.path(), broken.path()}, Slow());
    EXPECT_EQ(r.status, 2);
    Screen screen(r.err);
    EXPECT_FALSE(screen.Shows(kLine)) << r.err;
    ASSERT_FALSE(screen.rows.empty()) << r.err;
    EXPECT_EQ(screen.rows.front().rfind("qdrfix-cli: ", 0), 0u) << r.err;
    EXPECT_TRUE(screen.Shows("qdrfix-cli: files repaired before this: 3")) << r.err;
    EXPECT_TRUE(screen.Shows("qdrfix-cli: undo with: qdrfix-cli undo ")) << r.err;

    TempFolder data;
    Fill(data.path(), 2);
    const std::vector<unsigned char> before = ReadBytes(data / "bad1.qdr");
    r = RunOnTerminal({"rewrite", data.path()}, Slow());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");  // scripts that read standard output see what they saw before
    screen = Screen(r.err);
    ASSERT_EQ(screen.rows.size(), 1u) << r.err;
    const std::string& summary = screen.rows[0];
    EXPECT_EQ(summary.rfind("repaired 2 files in 0:0", 0), 0u) << summary;
    const std::string command = "; undo with: qdrfix-cli undo ";
    const std::size_t at = summary.find(command);
    ASSERT_NE(at, std::string::npos) << summary;
    r = RunCli({"undo", summary.substr(at + command.size())});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBytes(data / "bad1.qdr"), before);
}

// The files a run wrote, in the order met (the order detect lists them),
// that now hold `word`.
std::vector<std::string> Holding(const std::vector<std::string>& listed, std::uint16_t word) {
    std::vector<std::string> holding;
    for (const std::string& path : listed)
        if (ReadWord(path) == word) holding.push_back(path);
    return holding;
}

// -v lists exactly the files written, in the order met, once on storage:
// for a run that ends, one stopped by a signal, and one stopped by an error;
// undo -v the files put back. With -0 each ends with NUL.
TEST_F(CliOutputTest, VerboseListsExactlyTheFilesWritten) {
    for (const bool nul : {false, true}) {
        SCOPED_TRACE(nul ? "-0" : "newline");
        const char end = nul ? '\0' : '\n';
        TempFolder data, more, kept;
        Fill(data.path(), 4);
        Fill(more.path(), 2);
        WriteDataFile(more / "short.qdr", 5, 100);
        std::vector<std::string> options{"-v", "--journal-folder", kept.path()};
        if (nul) options.push_back("-0");
        const auto run = [&](std::vector<std::string> args, const Start& start = {}) {
            args.insert(args.begin() + 1, options.begin(), options.end());
            return RunCli(args, start);
        };
        const std::vector<std::string> listed = Lines(RunCli({"detect", data.path()}).out);
        ASSERT_EQ(listed.size(), 4u);

        // Stopped at its second write, which is made: the two written are listed.
        Result r = run({"rewrite", data.path()}, With(RaiseAtWrite(SIGINT, 2)));
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_EQ(Lines(r.out, end), Holding(listed, 0));
        EXPECT_EQ(Holding(listed, 0).size(), 2u);

        // Then to its end, and on into a folder that stops it part way.
        const std::vector<std::string> moreListed = Lines(RunCli({"detect", more.path()}).out);
        r = run({"rewrite", data.path(), more.path()});
        EXPECT_EQ(r.status, 2) << r.err;
        std::vector<std::string> written{listed[2], listed[3]};
        for (const std::string& path : Holding(moreListed, 0)) written.push_back(path);
        EXPECT_EQ(Lines(r.out, end), written);

        // Undo of the run that ended: what it put back, in the same order.
        r = RunCli({"journal", "--journal-folder", kept.path()});
        const std::vector<std::string> runs = Lines(r.out);
        ASSERT_GE(runs.size(), 2u) << r.out;
        const std::string journal = runs[1].substr(runs[1].rfind(' ') + 1);
        r = run({"undo", journal});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Lines(r.out, end), (std::vector<std::string>{listed[2], listed[3]}));
        EXPECT_EQ(Holding(listed, 0).size(), 2u);
        // Its report went to standard error, where it does not spoil the list.
        EXPECT_NE(r.err.find("restored 2, left alone 0"), std::string::npos) << r.err;
    }
}

// A write whose confirmation failed is not listed: a listed path is a
// repaired one. The error says how many are not.
TEST_F(CliOutputTest, VerboseListsNothingWhoseConfirmationFailed) {
    TempFolder data;
    Fill(data.path(), 3);
    const Result r = RunCli({"rewrite", "-v", "--no-journal", data.path()},
                            With(Preloaded({"QDRFIX_TEST_FAIL_SYNCFS=1"})));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("which may not be on storage: 3 (not listed as repaired)"),
              std::string::npos)
        << r.err;
}

// journal show says what each run changed, file by file, and whether its
// write was made: for a run that ended, one stopped, and one killed before
// it could end its journal; names are shown as their bytes.
TEST_F(CliOutputTest, JournalShowSaysWhatARunChanged) {
    TempFolder data, kept;
    const std::string odd = data / "b\xe9.qdr";
    WriteDataFile(data / "a.qdr", 7);
    WriteDataFile(odd, 9);
    WriteDataFile(data / "c.qdr", 4);
    WriteDataFile(data / "fine.qdr", 1);
    const std::vector<std::string> listed = Lines(RunCli({"detect", data.path()}).out);
    const auto show = [&](const std::string& name) {
        return RunCli({"journal", "show", "--journal-folder", kept.path(), name});
    };
    const auto newest = [&] {
        std::vector<std::string> names = ListInReaddirOrder(kept.path());
        std::sort(names.begin(), names.end());
        return names.back();
    };
    const std::map<std::string, int> words{{data / "a.qdr", 7}, {odd, 9}, {data / "c.qdr", 4}};

    // Stopped at its second write: the two written; a file noted ahead and
    // never written would say so.
    Result r = RunCli({"rewrite", "--journal-folder", kept.path(), data.path()},
                      With(RaiseAtWrite(SIGTERM, 2)));
    ASSERT_EQ(r.status, 143) << r.err;
    const std::string stopped = newest();
    r = show(stopped);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("command:  rewrite\nfolder:   " + data.path() + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ended:    cancelled\nfiles:    2 written"), std::string::npos) << r.out;
    const auto wrote = [&](const std::string& path) {
        return "written      " + std::to_string(words.at(path)) + " -> 0  " + path + "\n";
    };
    for (const std::string& path : {listed[0], listed[1]})
        EXPECT_NE(r.out.find(wrote(path)), std::string::npos) << r.out;
    const std::size_t third = r.out.find(listed[2]);
    EXPECT_TRUE(third == std::string::npos ||
                r.out.find("not written  " + std::to_string(words.at(listed[2]))) !=
                    std::string::npos)
        << r.out;

    // To its end: the one file left, those written before left out.
    ASSERT_EQ(RunCli({"rewrite", "--journal-folder", kept.path(), data.path()}).status, 0);
    r = show(newest());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("ended:    completed\nfiles:    1 written\n\n" + wrote(listed[2])),
              std::string::npos)
        << r.out;

    // An undo killed at its second write: no end, and what it may have
    // written before it could note it is unknown, never "not written".
    r = RunCli({"undo", "--journal-folder", kept.path(), stopped}, With(RaiseAtWrite(SIGKILL, 2)));
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
    r = show(newest());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("command:  undo\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ended:    not ended"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown      0 -> " + std::to_string(words.at(listed[1])) + "  " +
                         listed[1] + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("not written  "), std::string::npos) << r.out;

    // Only a journal undo would trust is read.
    const std::string name = newest();
    ASSERT_EQ(::chmod((kept / name).c_str(), 0666), 0);
    r = show(name);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("qdrfix-cli: "), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The help and a wrong command line speak the user's language; English
// stays exactly as scripts and manuals know it.
TEST(CliLanguage, HelpAndUsageErrorsAreInTheUsersLanguage) {
    struct Case {
        const char* lang;
        std::vector<std::string> args;
        int status;
        std::string out, err;  // each found in what the run wrote there
    };
    const Case cases[] = {
        {"ja_JP.UTF-8", {"--help"}, 0, "使い方: qdrfix-cli [オプション] サブコマンド", ""},
        {"ja_JP.UTF-8",
         {"rewrite", "--help"},
         0,
         "-v,--verbose                書き替えたファイル",
         ""},
        {"ja_JP.UTF-8",
         {"detect"},
         2,
         "",
         "FOLDER を指定してください\n詳しくは qdrfix-cli --help を見てください。\n"},
        {"ja_JP.UTF-8",
         {"detect", "--progress", "--no-progress", "x"},
         2,
         "",
         "--progress と --no-progress は同時に指定できません"},
        {"ja_JP.UTF-8", {"frob"}, 2, "", "サブコマンド 'frob' はありません"},
        {"C.UTF-8", {"--help"}, 0, "Usage: qdrfix-cli [OPTIONS] SUBCOMMAND", ""},
        {"C.UTF-8",
         {"detect"},
         2,
         "",
         "FOLDER is required\nRun with --help for more information.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + ::testing::PrintToString(c.args));
        const Result r = RunCli(c.args, With({"LANGUAGE=", std::string("LC_ALL=") + c.lang}));
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
