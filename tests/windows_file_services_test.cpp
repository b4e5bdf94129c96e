// What only Windows has: share modes, attribute bits, UTF-16 names, long
// paths and reparse points.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "repair/data_file/status_word.h"
#include "repair/error.h"
#include "repair/platform/file_services.h"
#include "repair/walk/folder_scan.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using repair::Cause;
using repair::ScanOptions;
using repair::files::FileHandle;
using repair::files::LongPath;

std::vector<std::string> Detect(const std::string& folder,
                                const ScanOptions& options = repair::kWindowScan) {
    std::vector<std::string> found;
    repair::FindBadFiles(folder, options, found, true);
    return found;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct Failure {
    std::string message;
    std::string path;
    Cause cause = Cause::Unspecified;
    bool operator==(const Failure&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Failure& f) {
    return out << f.message << " [" << f.path << "] cause " << static_cast<int>(f.cause);
}

Failure FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const repair::Error& e) {
        return {e.what(), e.path(), e.cause()};
    }
    return {"(no error)", "", Cause::Unspecified};
}

Failure OpenFailure(const std::string& path, Cause cause) {
    return {"ファイル " + path + " は開けません", path, cause};
}

DWORD Attributes(const std::string& path) { return ::GetFileAttributesW(LongPath(path).c_str()); }

void SetAttributes(const std::string& path, DWORD attributes) {
    // Wine keeps hidden and system in an extended attribute, which it cannot
    // write once the file is read-only: those go first.
    const DWORD others = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (others != 0 && others != attributes) {
        ASSERT_TRUE(::SetFileAttributesW(LongPath(path).c_str(), others)) << path;
    }
    ASSERT_TRUE(::SetFileAttributesW(LongPath(path).c_str(), attributes)) << path;
    if (attributes != FILE_ATTRIBUTE_NORMAL) {
        ASSERT_EQ(Attributes(path) & attributes, attributes) << path;
    }
}

FileHandle Hold(const std::string& path, DWORD access, DWORD share) {
    return FileHandle(::CreateFileW(LongPath(path).c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

class WindowsFiles : public ::testing::Test {
protected:
    TempFolder folder;
    std::string Path(const std::string& name) const { return folder / name; }
};

// Each is an open error with its cause, in the per-file operations and in
// both scans, and leaves the file as it was.
TEST_F(WindowsFiles, WhatCannotBeOpenedIsAnOpenError) {
    struct Case {
        std::string name;
        Cause cause;
        std::function<FileHandle(const std::string&)> make;
    };
    const auto held = [](DWORD access, DWORD share) {
        return [=](const std::string& path) {
            WriteDataFile(path, 9);
            FileHandle holder = Hold(path, access, share);
            EXPECT_TRUE(holder.valid());
            return holder;
        };
    };
    const std::vector<Case> cases{
        // A second handle of any kind: the open shares nothing.
        {"shared-reader.qdr", Cause::Locked,
         held(GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)},
        {"exclusive.qdr", Cause::Locked, held(GENERIC_READ | GENERIC_WRITE, 0)},
        {"readonly.qdr", Cause::ReadOnly,
         [](const std::string& path) {
             WriteDataFile(path, 9);
             SetAttributes(path, FILE_ATTRIBUTE_READONLY);
             return FileHandle();
         }},
    };
    for (const Case& c : cases) {
        TempFolder sub;
        const std::string path = sub / c.name;
        FileHandle holder = c.make(path);
        const Failure expected = OpenFailure(path, c.cause);
        EXPECT_EQ(FailureOf([&] { repair::IsBadFile(path); }), expected);
        EXPECT_EQ(FailureOf([&] { repair::ResetBadFile(path); }), expected);
        EXPECT_EQ(FailureOf([&] { Detect(sub.path()); }), expected);
        EXPECT_EQ(FailureOf([&] { repair::RewriteBadFiles(sub.path(), repair::kWindowScan); }),
                  expected);
        holder.reset();
        ::SetFileAttributesW(LongPath(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(ReadWord(path), 9) << c.name;
        // Let go, the same file is repaired.
        EXPECT_TRUE(repair::ResetBadFile(path)) << c.name;
    }

    MakeFolder(Path("dir.qdr"));
    EXPECT_EQ(FailureOf([&] { repair::IsBadFile(Path("dir.qdr")); }),
              OpenFailure(Path("dir.qdr"), Cause::NotRegularFile));
    EXPECT_EQ(FailureOf([&] { repair::ResetBadFile(Path("missing.qdr")); }),
              OpenFailure(Path("missing.qdr"), Cause::System));
}

TEST_F(WindowsFiles, MaskLeavesOutHiddenSystemAndFolders) {
    WriteDataFile(Path("plain.qdr"), 9);
    WriteDataFile(Path("hidden.qdr"), 9);
    SetAttributes(Path("hidden.qdr"), FILE_ATTRIBUTE_HIDDEN);
    WriteDataFile(Path("system.qdr"), 9);
    SetAttributes(Path("system.qdr"), FILE_ATTRIBUTE_SYSTEM);
    WriteDataFile(Path("readonly.qdr"), 1);
    SetAttributes(Path("readonly.qdr"), FILE_ATTRIBUTE_READONLY);
    MakeFolder(Path("sub"));
    WriteDataFile(Path("sub/deep.qdr"), 9);
    MakeFolder(Path("secret"));
    SetAttributes(Path("secret"), FILE_ATTRIBUTE_HIDDEN);
    WriteDataFile(Path("secret/inner.qdr"), 9);

    using namespace repair;
    const auto without = [](std::uint16_t bits) {
        return static_cast<std::uint16_t>(kAllAttributes & ~bits);
    };
    const std::pair<std::uint16_t, std::vector<std::string>> cases[] = {
        {kAllAttributes,
         {"plain.qdr", "hidden.qdr", "system.qdr", "sub/deep.qdr", "secret/inner.qdr"}},
        {without(kHidden), {"plain.qdr", "system.qdr", "sub/deep.qdr"}},
        {without(kSystem), {"plain.qdr", "hidden.qdr", "sub/deep.qdr", "secret/inner.qdr"}},
        {without(kDirectory), {"plain.qdr", "hidden.qdr", "system.qdr"}},
        // Read-only and archive never leave an entry out.
        {0, {"plain.qdr"}},
    };
    for (const auto& [mask, names] : cases) {
        std::vector<std::string> expected;
        for (const std::string& name : names) expected.push_back(Path(name));
        // The read-only file is met too, or opening it would not fail.
        EXPECT_EQ(FailureOf([&] {
                      Detect(folder.path(), {mask, true, false});
                  }).cause,
                  Cause::ReadOnly)
            << mask;
        SetAttributes(Path("readonly.qdr"), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(Sorted(Detect(folder.path(), {mask, true, false})), Sorted(expected)) << mask;
        SetAttributes(Path("readonly.qdr"), FILE_ATTRIBUTE_READONLY);
    }
}

// As on Windows: every entry met loses read-only and hidden, whatever it
// is, and keeps its other attributes.
TEST_F(WindowsFiles, ClearingAttributesAppliesToEveryEntryMet) {
    WriteDataFile(Path("locked-away.qdr"), 6);
    SetAttributes(Path("locked-away.qdr"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    WriteDataFile(Path("notes.txt"), 6);
    SetAttributes(Path("notes.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
    MakeFolder(Path("sub"));
    WriteDataFile(Path("sub/inner.qdr"), 6);
    SetAttributes(Path("sub/inner.qdr"), FILE_ATTRIBUTE_READONLY);
    SetAttributes(Path("sub"), FILE_ATTRIBUTE_HIDDEN);

    // Without the option the read-only file stops the rewrite.
    EXPECT_EQ(FailureOf([&] {
                  repair::RewriteBadFiles(folder.path(), {0x3F, true, false});
              }),
              OpenFailure(Path("locked-away.qdr"), Cause::ReadOnly));
    repair::RewriteBadFiles(folder.path(), {repair::kAllAttributes, true, true});
    EXPECT_EQ(ReadWord(Path("locked-away.qdr")), 0);
    EXPECT_EQ(ReadWord(Path("sub/inner.qdr")), 0);
    EXPECT_EQ(ReadWord(Path("notes.txt")), 6);
    constexpr DWORD kCleared = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
    for (const char* name : {"locked-away.qdr", "notes.txt", "sub", "sub/inner.qdr"})
        EXPECT_EQ(Attributes(Path(name)) & kCleared, 0u) << name;
    EXPECT_NE(Attributes(Path("notes.txt")) & FILE_ATTRIBUTE_SYSTEM, 0u);
    EXPECT_NE(Attributes(Path("sub")) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(WindowsFiles, JapaneseNamesAndSlashesTypedByAUser) {
    MakeFolder(Path("検査データ"));
    const std::string bad = Path("検査データ/不良ファイル.qdr");
    WriteDataFile(bad, 9);
    WriteDataFile(Path("検査データ/良品.qdr"), 1);
    WriteDataFile(Path("検査データ/表.QDR"), 9);

    EXPECT_EQ(Detect(Path("検査データ")), std::vector<std::string>{bad});
    // '/' is a separator as '\' is; what comes back is written with '\'.
    std::string typed = Path("検査データ");
    std::replace(typed.begin(), typed.end(), '\\', '/');
    EXPECT_EQ(Detect(typed + "/"), std::vector<std::string>{bad});
    EXPECT_TRUE(repair::IsBadFile(typed + "/不良ファイル.qdr"));

    repair::RewriteBadFiles(typed, repair::kWindowScan);
    EXPECT_EQ(ReadWord(bad), 0);
    EXPECT_EQ(ReadWord(Path("検査データ/表.QDR")), 9);
}

TEST_F(WindowsFiles, PathsLongerThanMaxPathWork) {
    std::string deep = folder.path();
    for (int level = 0; level < 6; ++level) {
        deep += "\\" + std::string(50, static_cast<char>('a' + level));
        MakeFolder(deep);
    }
    const std::string bad = deep + "\\長い名前のデータ.qdr";
    WriteDataFile(bad, 0x0100);
    ASSERT_GT(bad.size(), 300u);

    const ScanOptions recursive{repair::kAllAttributes, true, false};
    EXPECT_EQ(Detect(folder.path(), recursive), std::vector<std::string>{bad});
    EXPECT_EQ(Detect(deep), std::vector<std::string>{bad});
    EXPECT_TRUE(repair::IsBadFile(bad));
    repair::RewriteBadFiles(folder.path(), recursive);
    EXPECT_EQ(ReadWord(bad), 0);
}

// Deeper than the folders a walk keeps open: the outer ones are let go and
// taken up again where they were.
TEST_F(WindowsFiles, TreeDeeperThanTheOpenFolderBudgetIsWalkedInOrder) {
    const int depth = static_cast<int>(repair::files::OpenFolderBudget()) + 40;
    std::vector<std::string> expected;
    std::string level = folder.path();
    for (int i = 0; i <= depth; ++i) {
        if (i % 97 == 0 || i == depth) {
            WriteDataFile(level + "\\bad.qdr", 9);
            expected.push_back(level + "\\bad.qdr");
        }
        if (i == depth) break;
        level += "\\d";
        MakeFolder(level);
    }
    // Each folder lists "bad.qdr" before "d": the walk meets them top down.
    const ScanOptions recursive{repair::kAllAttributes, true, false, true};
    EXPECT_EQ(Detect(folder.path(), recursive), expected);
    repair::RewriteBadFiles(folder.path(), recursive);
    EXPECT_TRUE(Detect(folder.path(), recursive).empty());
}

// A directory symbolic link, where the system makes one: Windows without
// developer mode needs a privilege, and wine 8 reports success but makes
// nothing.
bool MakeFolderLink(const std::string& link, const std::string& target) {
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!::CreateSymbolicLinkW(LongPath(link).c_str(), LongPath(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) &&
        !::CreateSymbolicLinkW(LongPath(link).c_str(), LongPath(target).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY))
        return false;
    const DWORD made = Attributes(link);
    return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (made & FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(WindowsFiles, FolderLinksAreNeverFollowed) {
    MakeFolder(Path("real"));
    WriteDataFile(Path("real/bad.qdr"), 4);
    if (!MakeFolderLink(Path("real/up"), folder.path()))
        GTEST_SKIP() << "no directory symbolic link can be made here";
    ASSERT_TRUE(MakeFolderLink(Path("alias.qdr"), Path("real")));

    // The loop back to the top ends, and the alias is neither tested nor
    // entered: the one bad file is found once.
    const ScanOptions recursive{repair::kAllAttributes, true, false, true};
    EXPECT_EQ(Detect(folder.path(), recursive), std::vector<std::string>{Path("real/bad.qdr")});
    EXPECT_TRUE(Detect(folder.path()).empty());
    repair::RewriteBadFiles(folder.path(), recursive);
    EXPECT_EQ(ReadWord(Path("real/bad.qdr")), 0);
    // Named directly, a linked folder is listed, as on Linux.
    WriteDataFile(Path("real/again.qdr"), 4);
    EXPECT_EQ(Detect(Path("alias.qdr")), std::vector<std::string>{Path("alias.qdr/again.qdr")});
}

// A UNC path is a share from the first file on; the local disk is left to
// the timing of the first files.
TEST_F(WindowsFiles, UncPathsAreShares) {
    EXPECT_TRUE(repair::files::IsOnShare(L"\\\\?\\UNC\\server\\share\\data\\"));
    EXPECT_FALSE(repair::files::IsOnShare(LongPath(folder.path()) + L"\\"));
}

}  // namespace
