#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "repair/error.h"
#include "window_rules/error_text.h"
#include "window_rules/path_text.h"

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
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorBoxDetail(c.error), c.detail) << c.error.what();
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

}  // namespace
