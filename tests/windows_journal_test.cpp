// The journal where Windows differs: file IDs, UTF-16 names, its folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using repair::files::LongPath;

// Volume serial number and file ID, as the journal should note them.
std::pair<std::uint64_t, std::uint64_t> IdOf(const std::string& path) {
    repair::files::FileHandle file(::CreateFileW(LongPath(path).c_str(), 0,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(::GetFileInformationByHandle(file.get(), &info)) << path;
    return {info.dwVolumeSerialNumber,
            static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

TEST(WindowsJournal, RewriteAndUndoGoByFileIdAndKeepEveryName) {
    TempFolder data, state;
    const std::string journals = state / "journal";
    // Beyond the BMP (a surrogate pair in UTF-16), spaces, and what a shell would expand.
    const std::vector<std::string> names{"plain.qdr", "日本語 の名前.qdr", "絵文字\U0001F600.qdr",
                                         "%TEMP% ^&.qdr", "replaced.qdr"};
    std::map<std::string, std::vector<unsigned char>> before;
    for (std::size_t i = 0; i < names.size(); ++i) {
        WriteDataFile(data / names[i], static_cast<std::uint16_t>(2 + 1000 * i));
        before[data / names[i]] = ReadBytes(data / names[i]);
    }
    repair::RewriteWithJournal(data.path(), repair::kWindowScan, journals);
    const std::vector<std::string> runs = repair::ListJournals(journals);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].substr(0, journals.size() + 1), journals + "\\");
    const repair::JournalRun run = repair::ReadJournal(runs[0]);
    EXPECT_EQ(run.ending, "completed");
    ASSERT_EQ(run.files.size(), names.size());
    for (const auto& file : run.files) {
        ASSERT_TRUE(before.count(file.path)) << file.path;
        EXPECT_EQ(std::make_pair(file.device, file.file), IdOf(file.path)) << file.path;
        EXPECT_EQ(file.size, 256u);
        EXPECT_EQ(ReadWord(file.path), 0);
    }

    // Another file under the same name is left alone. The old one is kept, so
    // that the new one cannot be given its ID again.
    const std::string replaced = data / "replaced.qdr";
    ASSERT_TRUE(::MoveFileW(LongPath(replaced).c_str(), LongPath(replaced + ".old").c_str()));
    WriteDataFile(replaced, 0);
    const repair::JournalRun undone = repair::ReadJournal(runs[0]);
    repair::Journal own(journals, repair::UndoHeader(undone));
    const repair::UndoReport report = repair::UndoJournal(undone, &own);
    EXPECT_EQ(report.restored, names.size() - 1);
    ASSERT_EQ(report.leftAlone.size(), 1u);
    EXPECT_EQ(report.leftAlone[0].first, replaced);
    EXPECT_EQ(report.leftAlone[0].second, "another file has this name now");
    for (const auto& [path, bytes] : before)
        if (path != replaced) {
            EXPECT_EQ(ReadBytes(path), bytes) << path;
        }
    EXPECT_EQ(ReadWord(replaced), 0);
}

// A file that undo refuses is let go as it is refused: no other program
// finds it held afterwards.
TEST(WindowsJournal, RefusedFilesAreNotLeftHeld) {
    TempFolder data, state;
    const std::string journals = state / "journal";
    for (const char* name : {"a.qdr", "b.qdr"}) WriteDataFile(data / name, 7);
    repair::RewriteWithJournal(data.path(), repair::kWindowScan, journals);
    const std::vector<std::string> runs = repair::ListJournals(journals);
    ASSERT_EQ(runs.size(), 1u);
    for (const char* name : {"a.qdr", "b.qdr"}) WriteDataFile(data / name, 0, 100);
    const repair::JournalRun undone = repair::ReadJournal(runs[0]);
    repair::Journal own(journals, repair::UndoHeader(undone));
    const repair::UndoReport report = repair::UndoJournal(undone, &own);
    ASSERT_EQ(report.leftAlone.size(), 2u);
    for (const char* name : {"a.qdr", "b.qdr"}) {
        repair::files::FileHandle file(::CreateFileW(LongPath(data / name).c_str(),
                                                     GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                     OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(file.valid()) << name << " is still held: " << ::GetLastError();
    }
}

// A Win32 error is read as one: a journal another program holds is locked.
TEST(WindowsJournal, AHeldJournalIsLockedNotASystemError) {
    TempFolder state;
    WriteDataFile(state / "held.journal", 0);
    repair::files::FileHandle held(::CreateFileW(LongPath(state / "held.journal").c_str(),
                                                 GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                                 nullptr));
    ASSERT_TRUE(held.valid());
    try {
        repair::ReadJournal(state / "held.journal");
        ADD_FAILURE() << "read a held journal";
    } catch (const repair::Error& e) {
        EXPECT_EQ(e.cause(), repair::Cause::Locked);
        EXPECT_EQ(e.code(), std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
    }
}

TEST(WindowsJournal, LivesUnderLocalAppDataAndStopsTheRewriteWhenItCannot) {
    TempFolder data, state;
    WriteDataFile(data / "bad.qdr", 9);
    WriteDataFile(state / "file", 0);
    const std::wstring saved = ::_wgetenv(L"LOCALAPPDATA") ? ::_wgetenv(L"LOCALAPPDATA") : L"";
    const std::wstring local = repair::files::Widen(state / "file");
    ASSERT_EQ(::_wputenv_s(L"LOCALAPPDATA", local.c_str()), 0);
    const std::string folder = repair::DefaultJournalFolder();
    EXPECT_EQ(folder, state / "file\\qdrfix\\journal");
    try {
        repair::RewriteWithJournal(data.path(), repair::kWindowScan, folder);
        ADD_FAILURE() << "rewrite went on without a journal";
    } catch (const repair::Error& e) {
        EXPECT_EQ(e.cause(), repair::Cause::Journal) << e.what();
    }
    ::_wputenv_s(L"LOCALAPPDATA", saved.c_str());
    EXPECT_EQ(ReadWord(data / "bad.qdr"), 9);
}

}  // namespace
