/*
 * Checks detection and reset of the status word against real files on disk. Tests write files of
 * known bytes into a fresh temporary folder, call repair::IsBadFile and repair::ResetBadFile on
 * them, then read the files back to see what changed. Failures are caught and compared by message,
 * path and cause.
 */
#include "repair/data_file/status_word.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>

#include "repair/error.h"
#include "tests/error_of.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;

// The file and the cause that an error carries beside its message.
std::pair<std::string, repair::Cause> DetailOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const repair::Error& e) {
        return {e.path(), e.cause()};
    }
    // Reached when nothing was thrown; no path under test equals this text, so the comparison
    // fails instead of passing by chance.
    return {"(no error)", repair::Cause::Unspecified};
}

struct WordCase {
    std::uint16_t word;
    bool bad;
};

class StatusWordTest : public ::testing::TestWithParam<WordCase> {
protected:
    TempFolder folder;
};

TEST_P(StatusWordTest, TestsAndResetsOnlyTheTwoBytes) {
    const auto [word, bad] = GetParam();
    const std::string path = folder / "data.qdr";
    WriteDataFile(path, word);
    // An old time shows whether the reset wrote to a good file.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    // As stored: some file systems keep a coarser time than the clock's.
    const auto old = std::filesystem::last_write_time(path);
    const auto before = ReadBytes(path);

    EXPECT_EQ(repair::IsBadFile(path), bad);
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(std::filesystem::last_write_time(path), old);

    EXPECT_EQ(repair::ResetBadFile(path), bad);
    auto expected = before;
    // For 0x0100 this changes byte 109 alone, as byte 108 is 0 already; the comparison then proves
    // that the other bytes kept their values.
    if (bad) expected[108] = expected[109] = 0;
    EXPECT_EQ(ReadBytes(path), expected);
    if (!bad) {
        EXPECT_EQ(std::filesystem::last_write_time(path), old);
    }

    // Once reset, the file is good.
    EXPECT_FALSE(repair::ResetBadFile(path));
    // Word 1 is still 1 here: good means 0 or 1, not just 0.
    EXPECT_FALSE(repair::IsBadFile(path));
}

// The edge lies between 1 and 2. 0x0100 is stored as bytes 00 01, so a test of the low byte alone
// would call it good, and 0xFFFF would pass as -1 if the word were read as signed.
INSTANTIATE_TEST_SUITE_P(Words, StatusWordTest,
                         ::testing::Values(WordCase{0, false}, WordCase{1, false},
                                           WordCase{2, true}, WordCase{5, true},
                                           WordCase{0x0100, true}, WordCase{0xFFFF, true}),
                         [](const auto& info) { return "Word" + std::to_string(info.param.word); });

class StatusWordErrors : public ::testing::Test {
protected:
    TempFolder folder;
};

// The word takes bytes 108 and 109, so 108 + 2 = 110 is the smallest size that holds it.
TEST_F(StatusWordErrors, ExactlyOneHundredTenBytesIsEnough) {
    const std::string path = folder / "short.qdr";
    WriteDataFile(path, 7, 110);
    EXPECT_TRUE(repair::IsBadFile(path));
    EXPECT_TRUE(repair::ResetBadFile(path));
    EXPECT_EQ(ReadBytes(path).size(), 110u);
    EXPECT_EQ(ReadWord(path), 0);
}

TEST_F(StatusWordErrors, ShorterFileIsAReadErrorAndStaysUnchanged) {
    // At 108 bytes the file ends just before the word; at 109 it holds the low byte but not the
    // high one.
    for (std::size_t size : {0, 1, 108, 109}) {
        const std::string path = folder / ("short" + std::to_string(size) + ".qdr");
        WriteDataFile(path, 0, size);
        const auto before = ReadBytes(path);
        EXPECT_EQ(ErrorOf([&] { repair::IsBadFile(path); }), "ストリームからの読み込みエラー");
        EXPECT_EQ(ErrorOf([&] { repair::ResetBadFile(path); }), "ストリームからの読み込みエラー");
        // The message names no file; the error does.
        EXPECT_EQ(DetailOf([&] { repair::IsBadFile(path); }),
                  std::make_pair(path, repair::Cause::TooShort));
        EXPECT_EQ(ReadBytes(path), before) << size;
    }
}

#ifndef _WIN32
// Each of these must fail with the open error and leave every file as it was.
TEST_F(StatusWordErrors, WhatCannotBeOpenedIsAnOpenError) {
    const std::string readOnly = folder / "readonly.qdr";
    WriteDataFile(readOnly, 9);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);

    const std::string target = folder / "target.bin";
    WriteDataFile(target, 9);
    const std::string link = folder / "link.qdr";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    const std::string fifo = folder / "fifo.qdr";
    // Nothing writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    const std::string dir = folder / "dir.qdr";
    MakeFolder(dir);

    const std::string locked = folder / "locked.qdr";
    WriteDataFile(locked, 9);
    // A flock lock belongs to the open file description, so it conflicts with another open of the
    // file even within this process. It holds until the descriptor is closed.
    const int holder = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    using repair::Cause;
    const std::pair<std::string, Cause> cases[] = {
        {readOnly, Cause::ReadOnly},     {link, Cause::SymbolicLink},
        {fifo, Cause::NotRegularFile},   {dir, Cause::NotRegularFile},
        {locked, Cause::Locked},         {folder / "missing.qdr", Cause::System},
        {std::string(""), Cause::System}};
    for (const auto& [path, cause] : cases) {
        const std::string expected = "ファイル " + path + " は開けません";
        // Detection refuses the read-only file too, though it changes nothing.
        EXPECT_EQ(ErrorOf([&] { repair::IsBadFile(path); }), expected);
        EXPECT_EQ(ErrorOf([&] { repair::ResetBadFile(path); }), expected);
        EXPECT_EQ(DetailOf([&] { repair::ResetBadFile(path); }), std::make_pair(path, cause));
    }
    // The system's error comes with its category: errno here.
    try {
        repair::ResetBadFile(folder / "missing.qdr");
    } catch (const repair::Error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    ::close(holder);
    EXPECT_EQ(ReadWord(readOnly), 9);
    EXPECT_EQ(ReadWord(target), 9);
    EXPECT_EQ(ReadWord(locked), 9);
    // Unlocked, the same file is repaired.
    EXPECT_TRUE(repair::ResetBadFile(locked));
}
#endif

// A system call given c_str() stops at the NUL and would open a.qdr, a bad file that exists, so
// the name has to be refused before that.
TEST_F(StatusWordErrors, EmbeddedNulNeverNamesAnotherFile) {
    const std::string real = folder / "a.qdr";
    WriteDataFile(real, 9);
    // The length 5 is needed: without it the literal would end at its leading NUL and withNul
    // would equal real.
    const std::string withNul = real + std::string("\0.bak", 5);
    EXPECT_EQ(ErrorOf([&] { repair::ResetBadFile(withNul); }).rfind("ファイル " + real, 0), 0u);
    EXPECT_EQ(ReadWord(real), 9);
}

#ifndef _WIN32
TEST_F(StatusWordErrors, NonUtf8PathIsTakenAsBytes) {
    // The bytes 0xFF and 0xFE occur nowhere in UTF-8, so the path survives only if it is not
    // converted as text.
    const std::string path = folder / "\xff\xfe\x81.qdr";
    WriteDataFile(path, 3);
    EXPECT_TRUE(repair::IsBadFile(path));
    EXPECT_TRUE(repair::ResetBadFile(path));
    EXPECT_EQ(ReadWord(path), 0);
}
#endif

}  // namespace
