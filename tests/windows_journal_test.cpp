// The journal where Windows differs: file IDs, UTF-16 names, its folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"
#include "tests/temp_folder.h"
#include "tests/undo_words.h"

namespace {

using namespace testing_support;
using repair::files::LongPath;

// Volume serial number and file ID, as the journal should note them.
std::pair<std::uint64_t, std::uint64_t> IdOf(const std::string& path) {
    // Access 0 asks for the file's metadata alone, not for its contents.
    repair::files::FileHandle file(::CreateFileW(LongPath(path).c_str(), 0,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(::GetFileInformationByHandle(file.get(), &info)) << path;
    // The upper half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    return {info.dwVolumeSerialNumber,
            static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

TEST(WindowsJournal, RewriteAndUndoGoByFileIdAndKeepEveryName) {
    TempFolder data, state;
    // In a folder apart from the data, so that the journals are not among the files scanned.
    const std::string journals = state / "journal";
    // Beyond the BMP (a surrogate pair in UTF-16), spaces, and what a shell would expand.
    const std::vector<std::string> names{"plain.qdr", "日本語 の名前.qdr", "絵文字\U0001F600.qdr",
                                         "%TEMP% ^&.qdr", "replaced.qdr"};
    std::map<std::string, std::vector<unsigned char>> before;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The words are 2, 1002, 2002, 3002 and 4002: all different, so that a value restored into
        // the wrong file shows.
        WriteDataFile(data / names[i], static_cast<std::uint16_t>(2 + 1000 * i));
        // The whole file is kept, so that the comparison after the undo covers more than the
        // status word.
        before[data / names[i]] = ReadBytes(data / names[i]);
    }
    repair::RewriteWithJournal(data.path(), repair::kWindowScan, journals);
    const std::vector<std::string> runs = repair::ListJournals(journals);
    ASSERT_EQ(runs.size(), 1u);
    // The journal's path must begin with the folder and a backslash.
    EXPECT_EQ(runs[0].substr(0, journals.size() + 1), journals + "\\");
    const repair::JournalRun run = repair::ReadJournal(runs[0]);
    EXPECT_EQ(run.ending, "completed");
    ASSERT_EQ(run.files.size(), names.size());
    for (const auto& file : run.files) {
        ASSERT_TRUE(before.count(file.path)) << file.path;
        // The device and file numbers must match what Windows reports for the same path, as undo
        // later tells files apart by them.
        EXPECT_EQ(std::make_pair(file.device, file.file), IdOf(file.path)) << file.path;
        EXPECT_EQ(file.size, 256u);
        EXPECT_EQ(ReadWord(file.path), 0);
    }

    // Another file under the same name is left alone. The old one is kept, so
    // that the new one cannot be given its ID again.
    const std::string replaced = data / "replaced.qdr";
    ASSERT_TRUE(::MoveFileW(LongPath(replaced).c_str(), LongPath(replaced + ".old").c_str()));
    // The new file holds 0, just what the rewrite left in the old one, so the status word cannot
    // tell the two apart.
    WriteDataFile(replaced, 0);
    const repair::JournalRun undone = repair::ReadJournal(runs[0]);
    // The undo keeps a journal of its own in the same folder, with a header made from the run it
    // undoes.
    repair::Journal own(journals, repair::UndoHeader(undone));
    const repair::UndoReport report = repair::UndoJournal(undone, &own);
    // Gathered so that a wrong count below says which files were refused and why.
    std::string reasons;
    for (const auto& [path, why] : report.leftAlone) reasons += path + ": " + InWords(why) + "\n";
    // Four of the five files come back; the replaced one is the exception.
    EXPECT_EQ(report.restored, names.size() - 1) << reasons;
    ASSERT_EQ(report.leftAlone.size(), 1u);
    EXPECT_EQ(report.leftAlone[0].first, replaced);
    EXPECT_EQ(InWords(report.leftAlone[0].second), "another file has this name now");
    for (const auto& [path, bytes] : before)
        if (path != replaced) {
            EXPECT_EQ(ReadBytes(path), bytes) << path;
        }
    // Still the new file's word, not the 4002 of the file that had this name before.
    EXPECT_EQ(ReadWord(replaced), 0);
}

// Every write is noted on Windows too, so undo of an older run leaves
// alone what a later run wrote again, and names that run.
TEST(WindowsJournal, UndoLeavesAloneWhatALaterRunWrote) {
    TempFolder data, state;
    const std::string journals = state / "journal";
    WriteDataFile(data / "a.qdr", 7);
    repair::RewriteWithJournal(data.path(), repair::kWindowScan, journals);
    // Makes the file bad again. The second run then leaves 0 as the first did, so the word alone
    // does not show that a later run wrote it.
    WriteDataFile(data / "a.qdr", 9);
    repair::RewriteWithJournal(data.path(), repair::kWindowScan, journals);
    const std::vector<std::string> runs = repair::ListJournals(journals);
    ASSERT_EQ(runs.size(), 2u);
    const repair::JournalRun first = repair::ReadJournal(runs[0]);
    ASSERT_EQ(first.files.size(), 1u);
    EXPECT_TRUE(first.files[0].wrote);
    // Undone without a journal of its own.
    const repair::UndoReport report = repair::UndoJournal(first, nullptr);
    EXPECT_EQ(report.restored, 0u);
    ASSERT_EQ(report.leftAlone.size(), 1u);
    // The reason must hold the path of the second run's journal.
    EXPECT_NE(InWords(report.leftAlone[0].second).find(runs[1]), std::string::npos)
        << InWords(report.leftAlone[0].second);
    // Neither the 7 of the first run nor the 9 of the second is brought back.
    EXPECT_EQ(ReadWord(data / "a.qdr"), 0);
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
    // Both files are written again after the run, which makes undo refuse them.
    for (const char* name : {"a.qdr", "b.qdr"}) WriteDataFile(data / name, 0, 100);
    const repair::JournalRun undone = repair::ReadJournal(runs[0]);
    repair::Journal own(journals, repair::UndoHeader(undone));
    const repair::UndoReport report = repair::UndoJournal(undone, &own);
    ASSERT_EQ(report.leftAlone.size(), 2u);
    for (const char* name : {"a.qdr", "b.qdr"}) {
        // A share mode of 0 makes this open fail while any other handle with read or write access
        // exists. The report and the undo's journal are still alive here, so a handle kept by
        // either would show.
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
    // Shares nothing, so that the attempt to read the journal fails with a sharing violation. The
    // file need not be a real journal for that.
    repair::files::FileHandle held(::CreateFileW(LongPath(state / "held.journal").c_str(),
                                                 GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                                 nullptr));
    ASSERT_TRUE(held.valid());
    try {
        repair::ReadJournal(state / "held.journal");
        ADD_FAILURE() << "read a held journal";
    } catch (const repair::Error& e) {
        EXPECT_EQ(e.cause(), repair::Cause::Locked);
        // Compares the category as well as the number: the same value in another category would
        // not be equal.
        EXPECT_EQ(e.code(), std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
    }
}

TEST(WindowsJournal, LivesUnderLocalAppDataAndStopsTheRewriteWhenItCannot) {
    TempFolder data, state;
    WriteDataFile(data / "bad.qdr", 9);
    WriteDataFile(state / "file", 0);
    // An unset variable is saved as an empty string, and setting an empty string removes it again,
    // so both cases are restored at the end.
    const std::wstring saved = ::_wgetenv(L"LOCALAPPDATA") ? ::_wgetenv(L"LOCALAPPDATA") : L"";
    // Points the variable at a file, under which no folder can be created.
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
    // The journal failed first, so the bad file must not have been touched.
    EXPECT_EQ(ReadWord(data / "bad.qdr"), 9);
}

// The lines a rewrite writing 0 over 777 would have noted for `real` as it
// is now, named `named`, before and after its write.
std::string LineFor(const std::string& real, const std::string& named) {
    repair::files::FileHandle file(::CreateFileW(LongPath(real).c_str(), 0,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(::GetFileInformationByHandle(file.get(), &info)) << real;
    // The two halves make one count of 100-nanosecond ticks, the unit of FILETIME.
    const auto ticks = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
        info.ftLastWriteTime.dwLowDateTime);
    const auto [volume, id] = IdOf(real);
    const std::string key = std::to_string(volume) + ' ' + std::to_string(id);
    // Ticks count from 1601; the subtraction moves them to 1970 and the factor makes nanoseconds.
    // 116444736010000000 ticks leave 10000000, which is 1000000000 nanoseconds or one second. Both
    // lines carry the same volume and file ID, which ties the write to its file.
    return "file " + key + " 256 " + repair::JournalTime((ticks - 116444736000000000LL) * 100) +
           " 777 0 " + repair::EscapeJournalText(named) + "\nwrote " + key + " -\n";
}

// A directory symbolic link, where the system makes one (wine 8 reports
// success but makes nothing).
bool MakeFolderLink(const std::string& link, const std::string& target) {
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    ::CreateSymbolicLinkW(LongPath(link).c_str(), LongPath(target).c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged);
    // The attributes are those of the link itself, not of its target, so the reparse bit shows
    // whether a link was made.
    const DWORD made = ::GetFileAttributesW(LongPath(link).c_str());
    return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Undo writes only where a rewrite of the journal's folder would: a
// hand-made journal's files outside it, not named .qdr, spelled around a
// folder, or behind a link are left alone, their bytes as they were.
TEST(WindowsJournal, UndoWritesOnlyWhereARewriteOfTheFolderWould) {
    TempFolder data, other, state;
    MakeFolder(data / "sub");
    // real is the file on disk, named is the path the journal gives for it, and why is a part of
    // the reason expected.
    struct Row {
        std::string real, named, why;
    };
    // Two names end in .qdr and lie under the folder as text, yet are refused: sub\..\b.qdr leads
    // back out of sub, and c.txt:s.qdr names a stream of c.txt.
    std::vector<Row> rows{
        {data / "notes.txt", data / "notes.txt", "not a .qdr file"},
        {other / "a.qdr", other / "a.qdr", "not inside the folder"},
        {data / "b.qdr", data / "sub\\..\\b.qdr", "not a plain path"},
        {data / "c.txt", data / "c.txt:s.qdr", "not a plain path"},
    };
    // Where no link can be made, the other four rows are still tested.
    if (MakeFolderLink(data / "link", other.path()))
        rows.push_back({other / "e.qdr", data / "link\\e.qdr", "or a link"});
    std::string lines;
    std::map<std::string, std::vector<unsigned char>> bytes;
    for (const Row& row : rows) {
        // Written before its line is made, since LineFor notes the file's ID and time as they are
        // then. The word 0 is what the line says was written, so that the path is left as the
        // ground for refusal.
        WriteDataFile(row.real, 0);
        lines += LineFor(row.real, row.named);
        bytes[row.real] = ReadBytes(row.real);
    }
    const std::string journal = state / "hand.journal";
    const std::string text = "qdrfix journal 1\ncommand rewrite\nfolder " +
                             repair::EscapeJournalText(data.path()) + "\n" + lines +
                             "end completed\n";
    {
        // Closed at the end of this block: the handle shares nothing, and ReadJournal could not
        // open the file while it is held.
        repair::files::FileHandle file(::CreateFileW(LongPath(journal).c_str(), GENERIC_WRITE, 0,
                                                     nullptr, CREATE_NEW, 0, nullptr));
        DWORD put = 0;
        ASSERT_TRUE(
            ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr));
    }
    const repair::JournalRun run = repair::ReadJournal(journal);
    repair::Journal own(state / "journal", repair::UndoHeader(run));
    const repair::UndoReport report = repair::UndoJournal(run, &own);
    EXPECT_EQ(report.restored, 0u);
    std::map<std::string, std::string> left = InWords(report.leftAlone);
    for (const Row& row : rows) {
        // A path absent from the report gives an empty reason here, which fails the check.
        EXPECT_NE(left[row.named].find(row.why), std::string::npos)
            << row.named << ": " << left[row.named];
        // Looked up by the real path, so that a write through the odd spelling or the link would
        // show.
        EXPECT_EQ(ReadBytes(row.real), bytes[row.real]) << row.named;
    }
}

}  // namespace
