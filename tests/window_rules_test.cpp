#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

#include "repair/error.h"
#include "window_rules/captions.h"
#include "window_rules/error_text.h"
#include "window_rules/path_text.h"
#include "window_rules/result_rows.h"

namespace {

using namespace window_rules;

TEST(ErrorBoxRules, TextAndTitle) {
    EXPECT_EQ(ErrorBoxText("読み込みエラー"), "読み込みエラー.");
    EXPECT_EQ(ErrorBoxText("done."), "done.");
    EXPECT_EQ(ErrorBoxText("a-"), "a-");
    EXPECT_EQ(ErrorBoxText(""), "");
    EXPECT_EQ(ErrorBoxTitle("/usr/bin/qdrfix"), "qdrfix");
    EXPECT_EQ(ErrorBoxTitle("/opt/QDRFIX.Bin.x"), "Qdrfix");
    EXPECT_EQ(ErrorBoxTitle("/opt/Project1"), "Project1");
    EXPECT_EQ(ErrorBoxTitle("C:\\Tools\\QDRFIX.EXE"), "Qdrfix");
    EXPECT_EQ(ErrorBoxTitle("/opt/ÉCOLE"), "École");
}

// The file where the message does not name it, then why.
TEST(ErrorBoxRules, DetailNamesTheFileAndTheCause) {
    using repair::Cause;
    using repair::Error;
    const std::string file = "/d/a.qdr";
    struct Case {
        Error error;
        std::string detail;
    };
    const Case cases[] = {
        {Error(repair::kReadErrorMessage, file, Cause::TooShort),
         file + "：110 バイトより短く、状態を示す値がありません"},
        {Error(repair::OpenErrorMessage(file), file, Cause::Locked, EWOULDBLOCK),
         "他のプログラムが使用中です"},
        {Error(repair::OpenErrorMessage(file), file, Cause::System, EMFILE),
         "同時に開けるファイルの数が上限に達しました"},
        {Error(repair::FolderOpenErrorMessage("/d/"), "/d/", Cause::System, EACCES),
         "アクセスが拒否されました"},
        {Error(repair::kNoFolderMessage), ""},
        // A folder moved during the scan.
        {Error(repair::OpenErrorMessage(file), file, Cause::FolderChanged),
         "検索中にフォルダが移動または置き換えられました"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorBoxDetail(c.error), c.detail) << c.error.what();
    // One refused as changed since it was listed: its message says it all.
    EXPECT_EQ(ErrorBoxDetail(repair::FolderNotAsListed(repair::FolderChangedMessage("d"), "/home/d",
                                                       Cause::FolderChanged)),
              "");
    EXPECT_EQ(ErrorBoxDetail(std::runtime_error("other")), "");
}

// Explorer's 「パスとしてコピー」 encloses the path in double quotes.
TEST(PathRules, EnclosingQuotesAreLeftOut) {
    struct Case {
        const char* typed;
        const char* folder;
    };
    const Case cases[] = {
        {"\"C:\\VOMTA\\g1\"", "C:\\VOMTA\\g1"},
        {"\"/srv/データ 1\"", "/srv/データ 1"},
        {"/srv/data", "/srv/data"},
        {"\"\"", ""},
        // Not enclosed: kept as typed, so the error names what was typed.
        {"\"", "\""},
        {"\"/srv/data", "\"/srv/data"},
        {"/srv/data\"", "/srv/data\""},
        {" \"/srv/data\"", " \"/srv/data\""},
        // Only the enclosing pair goes.
        {"\"\"/srv\"\"", "\"/srv\""},
    };
    for (const Case& c : cases) EXPECT_EQ(UnquotedPath(c.typed), c.folder) << c.typed;
}

// A stopped rewrite: the rows it reset go, each once, the rest keep their order.
TEST(ResultRules, RowsLeftAfterAStoppedRewrite) {
    const std::vector<std::string> listed{"/d/a.qdr", "/d/b.qdr", "/d/a.qdr", "/d/c.qdr"};
    EXPECT_EQ(StillBadAfterStop(listed, {}), listed);
    EXPECT_EQ(StillBadAfterStop(listed, {"/d/a.qdr", "/d/b.qdr"}),
              (std::vector<std::string>{"/d/a.qdr", "/d/c.qdr"}));
    // A file reset that was never listed (it went bad since) takes nothing away.
    EXPECT_EQ(StillBadAfterStop(listed, {"/d/new.qdr"}), listed);
    EXPECT_TRUE(StillBadAfterStop(listed, listed).empty());
}

TEST(PathRules, ShownPathsStayDistinctAndOnOneLine) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"/srv/データ/a.qdr", "/srv/データ/a.qdr"},
        {"/srv/\xff.qdr", "/srv/<FF>.qdr"},
        {std::string("/srv/\xff\xfe.qdr"), "/srv/<FF><FE>.qdr"},
        {"/srv/a\nb.qdr", "/srv/a<0A>b.qdr"},
        {"/srv/a\tb\x7f.qdr", "/srv/a<09>b<7F>.qdr"},
        // A real backslash stays; a real '<' cannot pass for an escape.
        {"/srv/a\\x0A.qdr", "/srv/a\\x0A.qdr"},
        {"/srv/a<0A>.qdr", "/srv/a<3C>0A>.qdr"},
        // Latin-1 "é", a lone continuation byte, a cut sequence, an overlong
        // '/', a surrogate, C1 NEL and LINE SEPARATOR.
        {"/srv/caf\xe9", "/srv/caf<E9>"},
        {"/\x80", "/<80>"},
        {"/\xe3\x83", "/<E3><83>"},
        {"/\xc0\xaf", "/<C0><AF>"},
        {"/\xed\xa0\x80", "/<ED><A0><80>"},
        {"/a\xc2\x85", "/a<C2><85>"},
        {"/a\xe2\x80\xa8", "/a<E2><80><A8>"},
        {"/\xf0\x9f\x98\x80.qdr", "/\xf0\x9f\x98\x80.qdr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownPath(c.bytes), c.shown) << c.shown;
        // Typed back, a shown path names the same bytes.
        EXPECT_EQ(PathOfShown(c.shown), c.bytes) << c.shown;
    }
}

// Text typed with a '<' that is no escape keeps it; an escape typed in
// lower case is one too.
TEST(PathRules, TypedTextIsReadAsShown) {
    struct Case {
        std::string typed, bytes;
    };
    const Case cases[] = {
        {"/srv/a<b", "/srv/a<b"},         {"/srv/<4>", "/srv/<4>"},
        {"/srv/<ZZ>", "/srv/<ZZ>"},       {"/srv/<E9", "/srv/<E9"},
        {"/srv/caf<e9>", "/srv/caf\xe9"}, {"<<3C>>", "<<>"},
        {"<00>", std::string(1, '\0')},
    };
    for (const Case& c : cases) EXPECT_EQ(PathOfShown(c.typed), c.bytes) << c.typed;
}

// The folder a path box's text leads to: a folder given at start or dropped
// is made absolute when it comes, against the current folder then; typed
// text stays as typed, so the system takes it from the current folder of
// the moment, which the tree moves.
TEST(PathRules, AGivenFolderIsTheFolderNamedWhereverTheTreeGoes) {
    enum class From { Given, Dropped, Typed };
    struct Case {
        From from;
        std::string text;
        std::string currentThen;   // when it comes
        std::string box;           // what the path box then holds
        std::string currentLater;  // after the tree selected a folder
        std::string scanned;
    };
    const Case cases[] = {
        // cd /d/data; qdrfix nest: the tree moves into nest.
        {From::Given, "nest", "/d/data", "/d/data/nest", "/d/data/nest", "/d/data/nest"},
        {From::Given, "./nest/", "/d/data", "/d/data/nest/", "/d/data/nest", "/d/data/nest/"},
        {From::Given, ".", "/d/data", "/d/data", "/d", "/d/data"},
        {From::Given, "", "/d/data", "/d/data", "/d", "/d/data"},
        // cd a/b; qdrfix ..: the current folder holds no link.
        {From::Given, "..", "/d/a/b", "/d/a", "/d/a", "/d/a"},
        {From::Given, "../../x/../y", "/d/a/b", "/d/x/../y", "/", "/d/x/../y"},
        {From::Given, "../../..", "/d/a", "/", "/tmp", "/"},
        {From::Given, "a//b/./c", "/", "/a/b/c", "/tmp", "/a/b/c"},
        {From::Given, "caf\xe9", "/d/\xff", "/d/\xff/caf\xe9", "/", "/d/\xff/caf\xe9"},
        {From::Given, "/srv/data", "/d", "/srv/data", "/e", "/srv/data"},
        {From::Given, "/srv/../data/", "/d", "/srv/../data/", "/e", "/srv/../data/"},
        // Where the current folder is unknown, the text stays as it came.
        {From::Given, "nest", "", "nest", "/d", "/d/nest"},
        {From::Dropped, "/home/u/data", "/tmp", "/home/u/data", "/home/u/data", "/home/u/data"},
        {From::Dropped, "data", "/home/u", "/home/u/data", "/home/u/data", "/home/u/data"},
        // Typed: under the folder the tree shows now.
        {From::Typed, "nest", "/d/data", "nest", "/d/data/nest", "/d/data/nest/nest"},
        {From::Typed, "..", "/d/a/b", "..", "/d/a", "/d"},
        {From::Typed, "/srv/data", "/d", "/srv/data", "/e", "/srv/data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string box =
            c.from == From::Typed ? c.text : AbsoluteFolder(c.text, c.currentThen);
        EXPECT_EQ(box, c.box);
        // The system takes a relative path from the current folder, as this does.
        EXPECT_EQ(AbsoluteFolder(box, c.currentLater), c.scanned);
    }
}

TEST(PathRules, FileUrisKeepTheExactBytes) {
    EXPECT_EQ(FileUri("/srv/a b/x.qdr"), "file:///srv/a%20b/x.qdr");
    EXPECT_EQ(FileUri("/srv/\xff\n%.qdr"), "file:///srv/%FF%0A%25.qdr");
    EXPECT_EQ(FileUri("/d/データ"), "file:///d/%E3%83%87%E3%83%BC%E3%82%BF");
}

// A copied path is what a shell reads back byte for byte, quoted only where
// it must be.
TEST(PathRules, ShellQuotedPathsReadBackExactly) {
    struct Case {
        std::string path, quoted;
    };
    const Case cases[] = {
        {"/srv/vomta/a-1_b.qdr", "/srv/vomta/a-1_b.qdr"},
        {"/srv/日本語/測定.qdr", "/srv/日本語/測定.qdr"},
        {"/srv/日本語 データ.qdr", "'/srv/日本語 データ.qdr'"},
        {"/srv/it's $HOME *.qdr", "'/srv/it'\\''s $HOME *.qdr'"},
        {"/srv/two\nlines.qdr", "$'/srv/two\\x0Alines.qdr'"},
        {"/srv/caf\xe9 'q'\\.qdr", "$'/srv/caf\\xE9 \\'q\\'\\\\.qdr'"},
        {"", "''"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShellQuoted(c.path), c.quoted) << c.path;
        // bash prints it back as it was.
        const std::string command = "printf %s " + ShellQuoted(c.path);
        std::FILE* shell = ::popen(("/bin/bash -c " + ShellQuoted(command)).c_str(), "r");
        ASSERT_NE(shell, nullptr);
        std::string back;
        char buffer[256];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, shell))
            back.append(buffer, got);
        EXPECT_EQ(::pclose(shell), 0);
        EXPECT_EQ(back, c.path) << c.quoted;
    }
}

// Every count in every window is grouped the same way, the list's and the
// progress window's alike.
TEST(CaptionRules, CountsAreGroupedByThousands) {
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0"},          {999, "999"},        {1000, "1,000"},
        {19551, "19,551"}, {100000, "100,000"}, {1234567, "1,234,567"},
    };
    for (const auto& [count, text] : cases) EXPECT_EQ(window_rules::CountText(count), text);
    EXPECT_EQ(window_rules::RewrittenText(10000), "10,000 件の不良qdrファイルを書き替えました");
    EXPECT_EQ(window_rules::NotConfirmedText(1200),
              "書き替えた 1,200 件の不良qdrファイルが保存されたかどうかわかりません");
}

}  // namespace
