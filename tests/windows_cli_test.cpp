// Runs the real qdrfix-cli.exe, started from beside this test, with its
// output going to files, and checks the bytes and the exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include "repair/platform/file_services.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using repair::files::FileHandle;
using repair::files::LongPath;
using repair::files::Widen;

struct Result {
    DWORD status = 0xFFFF;
    std::string out;
    std::string err;
};

std::wstring ExePath() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + Widen(QDRFIX_CLI);
}

// Quoted as the C runtime splits a command line.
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

// Runs qdrfix-cli with `arguments` as the rest of its command line, in
// `currentFolder` when one is given; its output goes to `out` when one is
// given, else to a file that the result holds.
Result RunLine(const std::wstring& arguments, const std::wstring& currentFolder = L"",
               HANDLE out = nullptr) {
    TempFolder io;
    Result result;
    {
        FileHandle outFile = OutputFile(io / "out"), err = OutputFile(io / "err");
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        FileHandle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr));
        std::wstring line = Quote(ExePath()) + L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in.get();
        startup.hStdOutput = out != nullptr ? out : outFile.get();
        startup.hStdError = err.get();
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                              nullptr, currentFolder.empty() ? nullptr : currentFolder.c_str(),
                              &startup, &process)) {
            ADD_FAILURE() << "cannot start qdrfix-cli: error " << ::GetLastError();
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
