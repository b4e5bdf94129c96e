// Runs the real qdrfix-cli.exe, started from beside this test, with its
// output going to files, and checks the bytes and the exit status.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string_view>

#include "repair/platform/file_services.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using repair::files::FileHandle;
using repair::files::LongPath;
using repair::files::Widen;

std::string Narrow(const std::wstring& text) {
    return repair::files::Narrow(text.c_str(), text.size());
}

struct Result {
    DWORD status = 0xFFFF;
    std::string out;
    std::string err;
};

std::wstring Beside(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

std::wstring ExePath() { return Beside(Widen(QDRFIX_CLI)); }

std::wstring Quote(const std::wstring& arg) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

FileHandle OutputFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Deletable while the child's copy may still be closing.
    return FileHandle(::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::string Slurp(const std::string& path) {
    const auto bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

// How a command line is started, where it differs from the plain run.
struct Start {
    std::wstring currentFolder;
    HANDLE out = nullptr;            // standard output, instead of a file the result holds
    std::vector<std::wstring> env;   // NAME=value, in place of the test's own of that name
    DWORD flags = CREATE_NO_WINDOW;  // a console of its own, never shown
};

// Runs `line`; its standard error, and its standard output unless `start`
// gives one, go to files that the result holds.
Result StartLine(std::wstring line, const Start& start = {}) {
    TempFolder io;
    Result result;
    {
        FileHandle outFile = OutputFile(io / "out"), err = OutputFile(io / "err");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        FileHandle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr));
        std::wstring env;
        for (const std::wstring& entry : start.env) env.append(entry).push_back(L'\0');
        const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> own(
            ::GetEnvironmentStringsW(), &::FreeEnvironmentStringsW);
        for (const wchar_t* entry = own.get(); *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            const bool replaced = std::any_of(start.env.begin(), start.env.end(), [&](auto& e) {
                const std::size_t name = e.find(L'=') + 1;
                return ::_wcsnicmp(e.c_str(), entry, name) == 0;
            });
            if (!replaced) env.append(text).push_back(L'\0');
        }
        env.push_back(L'\0');
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = start.out != nullptr ? start.out : outFile.get();
        startup.hStdError = err.get();
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                              start.flags | CREATE_UNICODE_ENVIRONMENT, env.data(),
                              start.currentFolder.empty() ? nullptr : start.currentFolder.c_str(),
                              &startup, &process)) {
            ADD_FAILURE() << "cannot start " << repair::files::Narrow(line.c_str(), line.size())
                          << ": error " << ::GetLastError();
            return result;
        }
        FileHandle processHandle(process.hProcess), thread(process.hThread);
        EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
        ::GetExitCodeProcess(process.hProcess, &result.status);
    }
    result.out = Slurp(io / "out");
    result.err = Slurp(io / "err");
    return result;
}

// Runs qdrfix-cli with `arguments` as the rest of its command line, writing
// UTF-8 to the files, in `currentFolder` when one is given; its output goes
// to `out` when one is given, else to a file that the result holds.
Result RunLine(const std::wstring& arguments, const std::wstring& currentFolder = L"",
               HANDLE out = nullptr) {
    Start start;
    start.currentFolder = currentFolder;
    start.out = out;
    return StartLine(Quote(ExePath()) + L" --utf8 " + arguments, start);
}

Result RunCli(const std::vector<std::string>& args) {
    std::wstring line;
    for (const std::string& arg : args) line += L" " + Quote(Widen(arg));
    return RunLine(line);
}

class CliTest : public ::testing::Test {
protected:
    TempFolder folder;
};

TEST_F(CliTest, DetectTakesAndWritesJapaneseNamesAsUtf8) {
    MakeFolder(folder / "一号機");
    MakeFolder(folder / "二号機");
    WriteDataFile(folder / "一号機/不良.qdr", 2);
    WriteDataFile(folder / "一号機/良品.qdr", 1);
    WriteDataFile(folder / "二号機/worse.qdr", 0xFFFF);
    MakeFolder(folder / "clean");
    WriteDataFile(folder / "clean/good.qdr", 0);

    // '/' as typed comes back as '\'; lines end with LF alone.
    std::string typed = folder / "二号機";
    std::replace(typed.begin(), typed.end(), '\\', '/');
    Result r = RunCli({"detect", folder / "一号機", typed + "/"});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.out, folder / "一号機/不良.qdr\n" + folder / "二号機/worse.qdr\n");
    EXPECT_EQ(r.err, "");

    r = RunCli({"detect", "-0", folder / "clean", folder / "一号機"});
    EXPECT_EQ(r.status, 1u);
    EXPECT_EQ(r.out, folder / "一号機/不良.qdr" + std::string(1, '\0'));
    EXPECT_EQ(ReadWord(folder / "一号機/不良.qdr"), 2);
    EXPECT_EQ(RunCli({"detect", folder / "clean"}).status, 0u);
}

// qdrfix-cli `arguments`, run by console_host in a console whose output
// code page is `page`. Its standard output goes to `out` where one is
// given; else it is the console, and the result's `out` what that shows.
Result InConsole(UINT page, const std::wstring& arguments, HANDLE out = nullptr) {
    TempFolder io;
    const std::wstring capture = out != nullptr ? L"-" : Widen(io / "shown");
    Start start;
    start.out = out;
    Result r = StartLine(Quote(Beside(L"console_host.exe")) + L" " + std::to_wstring(page) + L" " +
                             Quote(capture) + L" " + Quote(Quote(ExePath()) + L" " + arguments),
                         start);
    if (out == nullptr) r.out = Slurp(io / "shown");
    return r;
}

// All that comes through a pipe, read after the writer is done.
struct Pipe {
    Pipe() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        EXPECT_TRUE(::CreatePipe(&r, &w, &inherit, 1 << 20));
        reader = FileHandle(r);
        writer = FileHandle(w);
    }
    std::string ReadAll() {
        writer = FileHandle();
        std::string bytes;
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
            bytes.append(buffer, got);
        return bytes;
    }
    FileHandle reader, writer;
};

// As Windows' own commands write: a pipe or a file gets the console's code
// page, UTF-8 where asked for, and -0 always.
TEST_F(CliTest, APipeGetsTheConsolesCodePage) {
    MakeFolder(folder / "データ");
    WriteDataFile(folder / "データ/測定.qdr", 2);
    const std::string sjis = "\x83\x66\x81\x5B\x83\x5E\\\x91\xAA\x92\xE8.qdr";
    const std::string utf8 = "データ\\測定.qdr";
    const std::wstring target = Quote(Widen(folder / "データ"));
    struct Case {
        UINT page;
        std::wstring options;
        std::string out;
    };
    const Case cases[] = {
        {932, L"", sjis + "\n"},
        {65001, L"", utf8 + "\n"},
        {932, L"--utf8 ", utf8 + "\n"},
        {932, L"-0 ", utf8 + '\0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << " " << Narrow(c.options));
        Pipe pipe;
        const Result r = InConsole(c.page, L"detect " + c.options + target, pipe.writer.get());
        EXPECT_EQ(r.status, 1u) << r.err;
        EXPECT_EQ(pipe.ReadAll(), folder.path() + "\\" + c.out);
        EXPECT_EQ(r.err, "");
    }
    // Errors too: the message in the code page, the path as typed.
    Pipe pipe;
    const Result r = InConsole(932, L"detect " + Quote(Widen(folder / "無い")), pipe.writer.get());
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(
        r.err.rfind("qdrfix-cli: \x83\x74\x83\x48\x83\x8B\x83\x5F " + folder.path() +
                        "\\\x96\xB3\x82\xA2\\ \x82\xCD\x8A\x4A\x82\xAF\x82\xDC\x82\xB9\x82\xF1 (",
                    0),
        0u)
        << r.err;
}

// rewrite -v lists each file repaired through a pipe as the other output
// goes, in the console's code page; nothing else goes there.
TEST_F(CliTest, VerboseListsTheFilesRepairedInTheConsolesCodePage) {
    MakeFolder(folder / "データ");
    WriteDataFile(folder / "データ/測定.qdr", 2);
    WriteDataFile(folder / "データ/良品.qdr", 1);
    TempFolder kept;
    Pipe pipe;
    const Result r = InConsole(932,
                               L"rewrite -v --journal-folder " + Quote(Widen(kept.path())) + L" " +
                                   Quote(Widen(folder / "データ")),
                               pipe.writer.get());
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(pipe.ReadAll(), folder.path() + "\\\x83\x66\x81\x5B\x83\x5E\\\x91\xAA\x92\xE8.qdr\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadWord(folder / "データ/測定.qdr"), 0);
}

// In a console the progress line is drawn through the console while the
// scan runs, and erased: at the end the console shows the summary alone.
TEST_F(CliTest, AConsoleShowsTheProgressLineAndThenOnlyTheSummary) {
    for (int i = 0; i < 6; ++i) WriteDataFile(folder / ("bad" + std::to_string(i) + ".qdr"), 3);
    TempFolder io, kept;
    const std::wstring command = Quote(Beside(L"qdrfix-cli-slow.exe")) +
                                 L" rewrite --journal-folder " + Quote(Widen(kept.path())) + L" " +
                                 Quote(Widen(folder.path()));
    const Result r = StartLine(Quote(Beside(L"console_host.exe")) + L" 932 " +
                               Quote(L"*" + Widen(io / "shown")) + L" " + Quote(command));
    EXPECT_EQ(r.status, 0u) << r.err;
    const std::string shown = Slurp(io / "shown");
    EXPECT_EQ(shown.rfind("repaired 6 files in 0:0", 0), 0u) << shown;
    EXPECT_NE(shown.find("; undo with: qdrfix-cli undo "), std::string::npos) << shown;
    // Drawn while it ran, with the folder being read, cut to the window.
    const std::size_t progress = shown.find("\nprogress: ");
    ASSERT_NE(progress, std::string::npos) << shown;
    EXPECT_NE(shown.find(" repaired, 0:0", progress), std::string::npos) << shown;
    const std::string name = folder.path().substr(folder.path().find_last_of('\\'));
    EXPECT_NE(shown.find(name + "\\\n", progress), std::string::npos) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 2) << shown;
}

// "¥" at its best fit in code page 932 is '\\', and "ü" is 'u': a¥b.qdr
// would come out as the folder a's file b.qdr. What the code page lacks is
// written as <U+…>, which no name holds, and says so with status 2.
TEST_F(CliTest, ANameTheCodePageLacksNeverComesOutAsAnotherPath) {
    MakeFolder(folder / "a");
    WriteDataFile(folder / "a/b.qdr", 2);
    WriteDataFile(folder / "a¥b.qdr", 2);
    WriteDataFile(folder / "Müller 測定 😀.qdr", 2);
    Pipe pipe;
    Result r = InConsole(932, L"detect " + Quote(Widen(folder.path())), pipe.writer.get());
    std::string out = pipe.ReadAll();
    EXPECT_EQ(r.status, 2u);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         folder.path() + "\\M<U+00FC>ller \x91\xAA\x92\xE8 <U+1F600>.qdr",
                         folder.path() + "\\a<U+00A5>b.qdr"}));
    EXPECT_NE(r.err.find("code page 932 lacks 3 character(s)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--utf8 writes every name exactly"), std::string::npos) << r.err;

    // Exactly, where asked for.
    for (const std::wstring options : {L"--utf8 ", L"-0 "}) {
        Pipe exact;
        r = InConsole(932, L"detect " + options + Quote(Widen(folder.path())), exact.writer.get());
        EXPECT_EQ(r.status, 1u) << r.err;
        EXPECT_EQ(r.err, "");
        out = exact.ReadAll();
        EXPECT_NE(out.find(folder / "a¥b.qdr"), std::string::npos) << out;
        EXPECT_NE(out.find(folder / "Müller 測定 😀.qdr"), std::string::npos) << out;
    }
}

// A console shows every name, whatever its code page lacks.
TEST_F(CliTest, AConsoleIsWrittenInUnicode) {
    WriteDataFile(folder / "測定 ü 😀.qdr", 2);
    const Result r = InConsole(437, L"detect " + Quote(Widen(folder.path())));
    EXPECT_EQ(r.status, 1u) << r.err;
    EXPECT_EQ(r.out, folder / "測定 ü 😀.qdr\n");
    EXPECT_EQ(r.err, "");
}

// With no console, the system's ANSI code page, as GetACP gives it to
// programs that do not ask for UTF-8.
TEST_F(CliTest, WithoutAConsoleAPipeGetsTheSystemsCodePage) {
    DWORD system = 0;
    ::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&system), sizeof system / sizeof(wchar_t));
    if (system != 1252) GTEST_SKIP() << "the system's code page is " << system << ", not 1252";
    WriteDataFile(folder / "Müller.qdr", 2);
    WriteDataFile(folder / "測定.qdr", 2);
    Pipe pipe;
    Start start;
    start.out = pipe.writer.get();
    start.flags = DETACHED_PROCESS;
    const Result r = StartLine(Quote(ExePath()) + L" detect " + Quote(Widen(folder.path())), start);
    std::string out = pipe.ReadAll();
    EXPECT_EQ(r.status, 2u);
    EXPECT_NE(out.find(folder.path() + "\\M\xFCller.qdr\n"), std::string::npos) << out;
    EXPECT_NE(out.find(folder.path() + "\\<U+6E2C><U+5B9A>.qdr\n"), std::string::npos) << out;
}

TEST_F(CliTest, RewriteWithClearingRepairsReadOnlyFilesInSubFolders) {
    MakeFolder(folder / "sub");
    WriteDataFile(folder / "sub/deep.qdr", 4);
    WriteDataFile(folder / "readonly.qdr", 4);
    ASSERT_TRUE(
        ::SetFileAttributesW(LongPath(folder / "readonly.qdr").c_str(), FILE_ATTRIBUTE_READONLY));

    Result r = RunCli({"rewrite", folder.path()});
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err.rfind("qdrfix-cli: ファイル " + folder / "readonly.qdr" + " は開けません (", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("read-only"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(".:"), std::string::npos) << r.err;

    r = RunCli({"rewrite", "-r", "--clear-attributes", folder.path()});
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(ReadWord(folder / "sub/deep.qdr"), 0);
    EXPECT_EQ(ReadWord(folder / "readonly.qdr"), 0);
}

// The cause is worded from the system's own error text.
TEST_F(CliTest, ErrorsStopWithStatusTwoAndSayWhy) {
    const std::string locked = folder / "locked.qdr";
    WriteDataFile(locked, 9);
    {
        FileHandle holder(::CreateFileW(LongPath(locked).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder.valid());
        const Result r = RunCli({"rewrite", folder.path()});
        EXPECT_EQ(r.status, 2u);
        const std::string start = "qdrfix-cli: ファイル " + locked + " は開けません (";
        EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(": locked by another process)\n"), std::string::npos) << r.err;
        EXPECT_GT(r.err.find(": locked"), start.size()) << "no system text: " << r.err;
        EXPECT_EQ(r.err.find(".:"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadWord(locked), 9);

    const std::string missing = folder / "missing";
    Result r = RunCli({"detect", missing});
    EXPECT_EQ(r.status, 2u);
    const std::string start = "qdrfix-cli: フォルダ " + missing + "\\ は開けません (";
    EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    EXPECT_GT(r.err.size(), start.size() + 3) << r.err;
    EXPECT_EQ(r.err.find(".)"), std::string::npos) << r.err;

    WriteDataFile(folder / "short.qdr", 0, 20);
    r = RunCli({"detect", folder.path()});
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err, "qdrfix-cli: ストリームからの読み込みエラー: " + folder / "short.qdr" +
                         " (shorter than 110 bytes, so it has no status word)\n");
}

TEST_F(CliTest, UsageHelpAndVersion) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"detect"}, {"repair", folder.path()}, {"detect", "--bogus", folder.path()}}) {
        const Result r = RunCli(args);
        EXPECT_EQ(r.status, 2u) << (args.empty() ? "(none)" : args[0]);
        EXPECT_NE(r.err, "");
        EXPECT_EQ(r.out, "");
    }
    Result r = RunCli({"detect", "--help"});
    EXPECT_EQ(r.status, 0u);
    EXPECT_NE(r.out.find("read-only and hidden attributes off every file and folder"),
              std::string::npos)
        << r.out;
    r = RunCli({"--help"});
    EXPECT_NE(r.out.find("UTF-8"), std::string::npos) << r.out;
    // As Windows' own commands take it.
    r = RunLine(L"/?");
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
    r = RunLine(L"detect /?");
    EXPECT_EQ(r.status, 0u);
    EXPECT_NE(r.out.find("--recursive"), std::string::npos) << r.out;
    r = RunCli({"--version"});
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.out, "qdrfix-cli " QDRFIX_VERSION "\n");
}

// Where the user's UI language is Japanese, the causes are the window's
// words; qdrfix-cli-ja.exe is qdrfix-cli.exe told so by a hook of
// GetUserDefaultUILanguage, since wine takes the language from the locale
// it started in.
TEST_F(CliTest, CausesAreInJapaneseForAJapaneseUser) {
    const std::string readOnly = folder / "readonly.qdr";
    WriteDataFile(readOnly, 4);
    ASSERT_TRUE(::SetFileAttributesW(LongPath(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    const std::wstring japanese = Quote(Beside(L"qdrfix-cli-ja.exe")) + L" --utf8 ";
    Result r = StartLine(japanese + L"rewrite " + Quote(Widen(folder.path())));
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err, "qdrfix-cli: ファイル " + readOnly +
                         " は開けません (読み取り専用のファイルです。--clear-attributes "
                         "で書き込めるようになります)\n");
    EXPECT_EQ(ReadWord(readOnly), 4);

    TempFolder other;
    WriteDataFile(other / "short.qdr", 0, 20);
    r = StartLine(japanese + L"detect " + Quote(Widen(other.path())));
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.err, "qdrfix-cli: ストリームからの読み込みエラー: " + other / "short.qdr" +
                         " (110 バイトより短く、状態を示す値がありません)\n");
}

std::string LocalAppData() {
    wchar_t* path = nullptr;
    EXPECT_EQ(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path), S_OK);
    const std::string local = path != nullptr ? Narrow(path) : "";
    ::CoTaskMemFree(path);
    return local;
}

// An empty %LOCALAPPDATA% is no reason to keep no journal, nor to name
// none; a file where the journal's folder must be is named as such.
TEST_F(CliTest, TheJournalFolderIsFoundOrWhatStandsInItsWayIsNamed) {
    WriteDataFile(folder / "bad.qdr", 7);
    Start start;
    start.env = {L"LOCALAPPDATA="};
    const std::wstring cli = Quote(ExePath()) + L" --utf8 ";
    Result r = StartLine(cli + L"rewrite " + Quote(Widen(folder.path())), start);
    EXPECT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);
    r = StartLine(cli + L"journal", start);
    EXPECT_NE(r.out.find("  rewrite  1 files  completed  " + folder.path() + "  " + LocalAppData() +
                         "\\qdrfix\\journal\\"),
              std::string::npos)
        << r.out;

    TempFolder data;
    WriteDataFile(data / "bad.qdr", 7);
    const std::string file = folder / "file";
    WriteDataFile(file, 0);
    for (const std::string& journals : {file, file + "\\qdrfix\\journal"}) {
        r = RunCli({"rewrite", "--journal-folder", journals, data.path()});
        EXPECT_EQ(r.status, 2u);
        EXPECT_EQ(r.err.rfind("qdrfix-cli: 変更記録 " + journals + "\\", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(" に書き込めません: " + file + " ("), std::string::npos) << r.err;
        EXPECT_EQ(ReadWord(data / "bad.qdr"), 7);
    }
    // Not a folder, rather than not found.
    r = StartLine(Quote(Beside(L"qdrfix-cli-ja.exe")) + L" --utf8 rewrite --journal-folder " +
                  Quote(Widen(file + "\\qdrfix")) + L" " + Quote(Widen(data.path())));
    EXPECT_EQ(r.status, 2u);
    EXPECT_NE(r.err.find(" (元に戻すための記録を保存できないため、書き換えを止めました（フォルダ"
                         "ではありません）。"),
              std::string::npos)
        << r.err;
}

TEST_F(CliTest, AnUnknownSubcommandIsNamedWithTheValidOnes) {
    const Result r = RunCli({"frobnicate", folder.path()});
    EXPECT_EQ(r.status, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "qdrfix-cli: unknown subcommand 'frobnicate': it is one of detect, rewrite, undo, "
              "journal (qdrfix-cli --help says more)\n");
}

// Command lines as Windows users type them, read by the program itself.
TEST_F(CliTest, ReadsFoldersAsWindowsUsersWriteThem) {
    const std::string space = folder / "sp ace", machine = folder / "一号機";
    MakeFolder(space);
    MakeFolder(machine);
    WriteDataFile(space + "\\bad.qdr", 3);
    WriteDataFile(machine + "\\不良.qdr", 2);
    // "\\Users\\…\\一号機" from the root of the drive, typed with '/'.
    const auto fromRoot = [](std::string path) {
        path.erase(0, 2);
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    const std::string spaceBad = space + "\\bad.qdr\n", machineBad = machine + "\\不良.qdr\n";
    struct Case {
        std::string line;
        std::string out;
    };
    const Case cases[] = {
        {"detect " + fromRoot(machine), machineBad.substr(2)},
        {"detect " + fromRoot(machine) + " \"" + fromRoot(space) + "\"",
         machineBad.substr(2) + spaceBad.substr(2)},
        // As 「パスとしてコピー」 and cmd's completion end a quoted folder.
        {"detect \"" + space + "\\\"", spaceBad},
        {"detect \"" + space + "\\\" " + machine + " -r", spaceBad + machineBad},
        {"detect -r \"" + space + "\\\"", spaceBad},
        // As the C runtime's rules quote it.
        {"detect \"" + space + "\\\\\"", spaceBad},
    };
    const std::wstring drive = Widen(folder.path().substr(0, 3));
    for (const Case& c : cases) {
        const Result r = RunLine(Widen(c.line), drive);
        EXPECT_EQ(r.status, 1u) << c.line;
        EXPECT_EQ(r.out, c.out) << c.line;
        EXPECT_EQ(r.err, "") << c.line;
    }
}

// As `| head -1` leaves it: the reader has gone before the paths are written.
TEST_F(CliTest, ClosedPipeEndsQuietlyWithTheScansStatus) {
    WriteDataFile(folder / "bad.qdr", 2);
    for (const bool withError : {false, true}) {
        if (withError) WriteDataFile(folder / "short.qdr", 0, 20);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE reader = nullptr, writer = nullptr;
        ASSERT_TRUE(::CreatePipe(&reader, &writer, &inherit, 0));
        ::CloseHandle(reader);
        FileHandle pipe(writer);
        const Result r = RunLine(L"detect " + Quote(Widen(folder.path())), L"", pipe.get());
        EXPECT_EQ(r.status, withError ? 2u : 1u);
        if (withError)
            EXPECT_EQ(r.err.rfind("qdrfix-cli: ストリームからの読み込みエラー", 0), 0u) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
}

// The version resource and the manifest that Windows reads from the .exe.
TEST(CliExecutable, CarriesVersionAndManifest) {
    const std::wstring exe = ExePath();
    const HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    const auto resource = [&](LPCWSTR type, LPCWSTR name) {
        const HRSRC found = ::FindResourceW(module, name, type);
        if (found == nullptr) return std::string();
        const HGLOBAL loaded = ::LoadResource(module, found);
        const char* bytes = static_cast<const char*>(::LockResource(loaded));
        return std::string(bytes, ::SizeofResource(module, found));
    };
    const std::string manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
    const std::string version = resource(MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1));
    ::FreeLibrary(module);

    for (const char* setting : {"<longPathAware", ">true</longPathAware>", "level=\"asInvoker\"",
                                ">UTF-8</activeCodePage>"})
        EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
    // VS_VERSION_INFO holds its strings in UTF-16.
    const auto wide = [](const char* text) {
        std::string bytes;
        for (const char* c = text; *c; ++c) bytes += std::string{*c, '\0'};
        return bytes;
    };
    EXPECT_NE(version.find(wide("ProductVersion")), std::string::npos);
    EXPECT_NE(version.find(wide(QDRFIX_VERSION)), std::string::npos);
    EXPECT_NE(version.find(wide("qdrfix-cli.exe")), std::string::npos);
}

}  // namespace
