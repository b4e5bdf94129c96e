/*
 * Checks the listing and the resetting of bad data files on real files in temporary folders. A
 * test builds a small tree whose files hold chosen words, scans it with FindBadFiles, directly or
 * through Detect, or resets it with RewriteBadFiles, and reads the words back from disk. Words 0
 * and 1 count as good here and the larger ones used as bad; a reset file holds 0. ScanOptions is
 * filled by position: attribute mask, recursion, clearing of attributes. kWindowScan stays in the
 * top folder and reports a folder it cannot list.
 */
#include "repair/walk/folder_scan.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>

#include "repair/error.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using repair::FindBadFiles;
using repair::kWindowScan;
using repair::RewriteBadFiles;
using repair::ScanOptions;

// An error passes straight through and the partial list is lost with it, so tests that need the
// entries found before an error call FindBadFiles themselves.
std::vector<std::string> Detect(const std::string& folder,
                                const ScanOptions& options = kWindowScan) {
    std::vector<std::string> found;
    FindBadFiles(folder, options, found, true);
    return found;
}

// For results whose order depends on the file system; both sides of a comparison go through it.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Called only from tests that Windows leaves out, hence maybe_unused.
[[maybe_unused]] std::string OpenError(const std::string& path) {
    return "ファイル " + path + " は開けません";
}

// gtest builds a new fixture object for each test, so no test sees files left by another.
class FolderScanTest : public ::testing::Test {
protected:
    TempFolder folder;
    std::string Path(const std::string& name) const { return folder / name; }
};

TEST_F(FolderScanTest, ListsAndResetsOnlyBadDataFiles) {
    WriteDataFile(Path("good.qdr"), 1);
    WriteDataFile(Path("bad.qdr"), 5);
    WriteDataFile(Path("other.txt"), 5);
    // Whole contents are kept, not just the word, so that a change to any byte of a file that
    // should be left alone shows up.
    const auto goodBefore = ReadBytes(Path("good.qdr"));
    const auto otherBefore = ReadBytes(Path("other.txt"));

    const std::vector<std::string> expected{Path("bad.qdr")};
    EXPECT_EQ(Detect(folder.path()), expected);
    // The given separator is not doubled: the entry is still the folder, one separator and
    // bad.qdr.
    EXPECT_EQ(Detect(folder.path() + "/"), expected);

    RewriteBadFiles(folder.path(), kWindowScan);
    EXPECT_EQ(ReadWord(Path("bad.qdr")), 0);
    EXPECT_EQ(ReadBytes(Path("good.qdr")), goodBefore);
    EXPECT_EQ(ReadBytes(Path("other.txt")), otherBefore);
    EXPECT_TRUE(Detect(folder.path()).empty());
}

TEST_F(FolderScanTest, OnlyTheExactLowerCaseExtensionCounts) {
    // Only the first two differ from the extension by case alone, which gives the count of 2
    // below; the other four do not end in it at all.
    for (const char* name : {"BAD.QDR", "x.Qdr", "a.qdr.bak", "qdr", "a.qdrx", "a_qdr"})
        WriteDataFile(Path(name), 9);
    WriteDataFile(Path(".qdr"), 9);
    WriteDataFile(Path("two.dots.qdr"), 9);
    // A folder is not a data file whatever its name, and without recursion the bad file inside it
    // is not reached.
    MakeFolder(Path("dir.qdr"));
    WriteDataFile(Path("dir.qdr/inner.qdr"), 9);
    MakeFolder(Path("SUB.QDR"));

    // The files passed over for their case are counted, folders not.
    repair::ScanProgress progress;
    ScanOptions options = kWindowScan;
    options.progress = &progress;
    EXPECT_EQ(Sorted(Detect(folder.path(), options)), Sorted({Path(".qdr"), Path("two.dots.qdr")}));
    EXPECT_EQ(progress.otherCase.load(), 2u);
    // A fresh counter, so that the 2 checked below can come only from the rewrite.
    repair::ScanProgress rewriting;
    options.progress = &rewriting;
    RewriteBadFiles(folder.path(), options);
    EXPECT_EQ(rewriting.otherCase.load(), 2u);
    for (const char* name :
         {"BAD.QDR", "x.Qdr", "a.qdr.bak", "qdr", "a.qdrx", "a_qdr", "dir.qdr/inner.qdr"})
        EXPECT_EQ(ReadWord(Path(name)), 9) << name;
    EXPECT_EQ(ReadWord(Path(".qdr")), 0);
}

// The Linux meaning of the attributes; Windows has its own test.
#ifndef _WIN32
TEST_F(FolderScanTest, MaskLeavesOutWhatItLacks) {
    WriteDataFile(Path("plain.qdr"), 9);
    WriteDataFile(Path(".hidden.qdr"), 9);
    // A FIFO falls under kSystem, so masks without that bit pass it over. With the bit set, as in
    // kWindowScan, the same entry is an open error.
    ASSERT_EQ(::mkfifo(Path("pipe.qdr").c_str(), 0644), 0);
    MakeFolder(Path("sub"));
    WriteDataFile(Path("sub/deep.qdr"), 9);
    WriteDataFile(Path("readonly.qdr"), 9);
    ASSERT_EQ(::chmod(Path("readonly.qdr").c_str(), 0444), 0);

    using namespace repair;
    const std::uint16_t noSystem = kAllAttributes & ~kSystem;
    // Read-only never leaves an entry out: it is met, and cannot be opened.
    EXPECT_THROW(Detect(folder.path(), {noSystem, true, false}), Error);
    // Made writable again, or the scans below would end at this file too.
    ASSERT_EQ(::chmod(Path("readonly.qdr").c_str(), 0644), 0);

    EXPECT_EQ(Sorted(Detect(folder.path(), {noSystem, true, false})),
              Sorted({Path("plain.qdr"), Path(".hidden.qdr"), Path("readonly.qdr"),
                      Path("sub/deep.qdr")}));
    // A leading dot is what makes a file hidden here: only .hidden.qdr drops out.
    EXPECT_EQ(Sorted(Detect(folder.path(),
                            {static_cast<std::uint16_t>(noSystem & ~kHidden), true, false})),
              Sorted({Path("plain.qdr"), Path("readonly.qdr"), Path("sub/deep.qdr")}));
    // Without kDirectory the sub-folder is not entered, though recursion is on, so deep.qdr is
    // missing.
    EXPECT_EQ(Sorted(Detect(folder.path(),
                            {static_cast<std::uint16_t>(noSystem & ~kDirectory), true, false})),
              Sorted({Path("plain.qdr"), Path(".hidden.qdr"), Path("readonly.qdr")}));
    // An ordinary file needs no bit but kArchive. The hidden file, the folder and the FIFO each
    // have an attribute this mask lacks.
    EXPECT_EQ(Sorted(Detect(folder.path(), {kArchive, true, false})),
              Sorted({Path("plain.qdr"), Path("readonly.qdr")}));
}
#endif

TEST_F(FolderScanTest, MissingOrUnreadableFolderYieldsNothingQuietlyByDefault) {
    WriteDataFile(Path("file.qdr"), 9);
    const ScanOptions quiet{repair::kAllAttributes, false, false};
    // The old entry shows that the list is emptied even though there is no folder to walk.
    std::vector<std::string> found{"old entry"};
    FindBadFiles(Path("missing"), quiet, found, true);
    EXPECT_TRUE(found.empty());
    EXPECT_NO_THROW(RewriteBadFiles(Path("missing"), quiet));
    // A file is not a folder.
    EXPECT_TRUE(Detect(Path("file.qdr"), quiet).empty());
    EXPECT_NO_THROW(RewriteBadFiles(Path("file.qdr"), quiet));
    EXPECT_EQ(ReadWord(Path("file.qdr")), 9);
}

// A typo must not look like a clean folder.
TEST_F(FolderScanTest, FolderThatCannotBeListedIsAnErrorWhenAskedFor) {
    WriteDataFile(Path("file.qdr"), 9);
    // Taken from the end of Path(""), so the expected texts hold for either platform's separator.
    const std::string separator = Path("").substr(folder.path().size());
    // Each pair is the text as given and the name that the message and the error's path must
    // carry: a separator is added to a folder's name when it has none.
    const std::pair<std::string, std::string> cases[] = {
        {Path("missing"), Path("missing/")},
        {Path("missing/"), Path("missing/")},
#ifndef _WIN32  // wine drops a trailing space where Windows keeps it
        {folder.path() + " ", folder.path() + " " + separator},
#endif
        // A file is named as given, with no separator added.
        {Path("file.qdr"), Path("file.qdr")},
        {Path("file.qdr/"), Path("file.qdr/")},
    };
    for (const auto& [text, completed] : cases) {
        std::vector<std::string> found{"kept"};
        // Declared outside the try blocks: if a call does not throw, its text stays empty and
        // fails the comparison below.
        std::string detectError, rewriteError, errorPath;
        try {
            FindBadFiles(text, kWindowScan, found, true);
        } catch (const repair::Error& e) {
            detectError = e.what();
            errorPath = e.path();
        }
        try {
            RewriteBadFiles(text, kWindowScan);
        } catch (const repair::Error& e) {
            rewriteError = e.what();
        }
        EXPECT_EQ(detectError, "フォルダ " + completed + " は開けません") << text;
        EXPECT_EQ(rewriteError, detectError);
        EXPECT_EQ(errorPath, completed);
        // The list was cleared before the folder was opened, so "kept" is gone. An empty folder
        // text, tested below, fails earlier and leaves the list alone.
        EXPECT_TRUE(found.empty());
    }
    // No folder has a NUL in its name; cut there, the text would name another.
    const std::string withNul = folder.path() + std::string(1, '\0') + "x";
    try {
        RewriteBadFiles(withNul, kWindowScan);
        ADD_FAILURE() << "no error";
    } catch (const repair::Error& e) {
        EXPECT_EQ(e.path(), withNul + separator);
    }
    // Cut at the NUL, the text would have named this very folder, and the 9 would have been reset
    // to 0.
    EXPECT_EQ(ReadWord(Path("file.qdr")), 9);
}

TEST_F(FolderScanTest, EmptyFolderTextIsAnError) {
    std::vector<std::string> found{"kept"};
    try {
        FindBadFiles("", kWindowScan, found, true);
        ADD_FAILURE() << "no error";
    } catch (const repair::Error& e) {
        EXPECT_STREQ(e.what(), "フォルダが指定されていません");
    }
    // The text is checked before the list is cleared, even though clearing was asked for.
    EXPECT_EQ(found, std::vector<std::string>{"kept"});
    EXPECT_THROW(RewriteBadFiles("", kWindowScan), repair::Error);
}

TEST_F(FolderScanTest, ClearFirstDecidesWhetherOldEntriesStay) {
    WriteDataFile(Path("bad.qdr"), 2);
    std::vector<std::string> found{"old"};
    FindBadFiles(folder.path(), kWindowScan, found, false);
    EXPECT_EQ(found, (std::vector<std::string>{"old", Path("bad.qdr")}));
    // Clearing also drops the entry from the scan before, so bad.qdr is listed once and not twice.
    FindBadFiles(folder.path(), kWindowScan, found, true);
    EXPECT_EQ(found, std::vector<std::string>{Path("bad.qdr")});
}

// The first file that cannot be tested ends the walk; only what the file
// system listed before it was visited.
TEST_F(FolderScanTest, ErrorEndsTheScanWhereItHappens) {
    for (int i = 0; i < 20; ++i) WriteDataFile(Path("bad" + std::to_string(i) + ".qdr"), 3);
    // With only 50 bytes the file opens but ends before the word can be read, so the error is one
    // of reading and not of opening.
    WriteDataFile(Path("short.qdr"), 0, 50);
    // Listed after the last file is made, since adding one could change the order that the walk is
    // compared with.
    const auto order = ListInReaddirOrder(folder.path());
    const auto shortAt = std::find(order.begin(), order.end(), "short.qdr");
    std::vector<std::string> before;
    for (auto it = order.begin(); it != shortAt; ++it) before.push_back(Path(*it));

    std::vector<std::string> found;
    try {
        FindBadFiles(folder.path(), kWindowScan, found, true);
        ADD_FAILURE() << "no error";
    } catch (const repair::Error& e) {
        EXPECT_STREQ(e.what(), "ストリームからの読み込みエラー");
    }
    // Entries found before the error stay in the caller's list.
    EXPECT_EQ(found, before);

    EXPECT_THROW(RewriteBadFiles(folder.path(), kWindowScan), repair::Error);
    for (auto it = order.begin(); it != order.end(); ++it) {
        if (*it == "short.qdr") continue;
        // Nothing is rolled back: files listed before short.qdr are already reset to 0, those
        // after it still hold 3. The iterators compare by position in the listing.
        EXPECT_EQ(ReadWord(Path(*it)), it < shortAt ? 0 : 3) << *it;
    }
}

// Linux's links, FIFOs, locks and modes; Windows has its own tests for these.
#ifndef _WIN32
// Entries that must never be opened or written through are open errors.
TEST_F(FolderScanTest, LinksFifosAndLockedFilesAreOpenErrors) {
    // Kept outside the folders scanned below, so that only link.qdr could lead a scan to it.
    const std::string target = Path("target.bin");
    WriteDataFile(target, 9);
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
    };
    // Descriptor that keeps locked.qdr locked, or -1 when no case holds one. The lambda sets it by
    // reference, so it has to outlive the cases.
    int holder = -1;
    const std::vector<Case> cases{
        {"link.qdr",
         [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }},
        {"dangling.qdr",
         [](const std::string& p) { ASSERT_EQ(::symlink("nowhere", p.c_str()), 0); }},
        {"pipe.qdr", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"locked.qdr",
         [&](const std::string& p) {
             WriteDataFile(p, 9);
             holder = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
             // A flock belongs to the open file, not to the process, so the scan's own open in
             // this same process runs into it. A read-only descriptor is enough for an exclusive
             // lock.
             ASSERT_EQ(::flock(holder, LOCK_EX), 0);
         }},
        {"readonly.qdr",
         [](const std::string& p) {
             WriteDataFile(p, 9);
             ASSERT_EQ(::chmod(p.c_str(), 0444), 0);
         }},
    };
    for (const Case& c : cases) {
        // One entry to a folder, so the error can come from no other file.
        TempFolder sub;
        const std::string path = sub / c.name;
        c.make(path);
        std::string detectError, rewriteError;
        try {
            Detect(sub.path());
        } catch (const repair::Error& e) {
            detectError = e.what();
        }
        try {
            RewriteBadFiles(sub.path(), kWindowScan);
        } catch (const repair::Error& e) {
            rewriteError = e.what();
        }
        EXPECT_EQ(detectError, OpenError(path)) << c.name;
        EXPECT_EQ(rewriteError, OpenError(path)) << c.name;
        // Closing releases the lock, so it waits until both calls have met it. The reset to -1
        // keeps the next case from closing the same number again.
        if (holder >= 0) ::close(holder), holder = -1;
    }
    EXPECT_EQ(ReadWord(target), 9);
}

TEST_F(FolderScanTest, SymlinkToAFolderIsAFolderAndIsNeverFollowed) {
    MakeFolder(Path("real"));
    WriteDataFile(Path("real/bad.qdr"), 4);
    // The data extension on the link makes sure it is neither opened as a file nor entered: a link
    // to a file with such a name would be an open error.
    ASSERT_EQ(::symlink("real", Path("alias.qdr").c_str()), 0);
    // A loop back to the top.
    ASSERT_EQ(::symlink("..", Path("real/up").c_str()), 0);

    const ScanOptions recursive{repair::kAllAttributes, true, false};
    // Listed once. Following the links would also give alias.qdr/bad.qdr and, through real/up, the
    // same file again and again.
    EXPECT_EQ(Detect(folder.path(), recursive), std::vector<std::string>{Path("real/bad.qdr")});
    EXPECT_TRUE(Detect(folder.path()).empty());
    RewriteBadFiles(folder.path(), recursive);
    EXPECT_EQ(ReadWord(Path("real/bad.qdr")), 0);
}
#endif

TEST_F(FolderScanTest, RecursionVisitsEveryLevelInOneList) {
    MakeFolder(Path("a"));
    MakeFolder(Path("a/b"));
    // A folder with the data extension is still entered, as low.qdr in it shows.
    MakeFolder(Path("a/b/c.qdr"));
    WriteDataFile(Path("top.qdr"), 2);
    WriteDataFile(Path("a/mid.qdr"), 2);
    WriteDataFile(Path("a/b/c.qdr/low.qdr"), 2);
    WriteDataFile(Path("a/b/good.qdr"), 0);

    const ScanOptions recursive{repair::kAllAttributes, true, false};
    // With clearing off, the old entry must outlast the descent into every sub-folder.
    std::vector<std::string> found{"old"};
    FindBadFiles(folder.path() + "/", recursive, found, false);
    EXPECT_EQ(found.front(), "old");
    EXPECT_EQ(Sorted(found),
              Sorted({"old", Path("top.qdr"), Path("a/mid.qdr"), Path("a/b/c.qdr/low.qdr")}));
    EXPECT_EQ(Detect(folder.path()), std::vector<std::string>{Path("top.qdr")});

    RewriteBadFiles(folder.path(), recursive);
    EXPECT_TRUE(Detect(folder.path(), recursive).empty());
}

#ifndef _WIN32
// Only the data files that are about to be opened get the write bit.
TEST_F(FolderScanTest, ClearAttributesMakesReadOnlyDataFilesRepairableAndNothingElse) {
    WriteDataFile(Path("readonly.qdr"), 6);
    ASSERT_EQ(::chmod(Path("readonly.qdr").c_str(), 0440), 0);
    WriteDataFile(Path("README.txt"), 6);
    ASSERT_EQ(::chmod(Path("README.txt").c_str(), 0444), 0);
    WriteDataFile(Path(".hidden.qdr"), 6);
    ASSERT_EQ(::chmod(Path(".hidden.qdr").c_str(), 0444), 0);
    MakeFolder(Path("sub"));
    WriteDataFile(Path("sub/inner.qdr"), 6);
    // Done after inner.qdr is written, as an ordinary user could not create a file here any more.
    // Rewriting an existing file needs no write bit on its folder.
    ASSERT_EQ(::chmod(Path("sub").c_str(), 0555), 0);
    TempFolder elsewhere;
    const std::string target = elsewhere / "target.bin";
    WriteDataFile(target, 6);
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    // chmod follows symlinks, so clearing this entry by its path would change the target's mode.
    ASSERT_EQ(::symlink(target.c_str(), Path("link.txt").c_str()), 0);

    const std::uint16_t noHidden = repair::kAllAttributes & ~repair::kHidden;
    RewriteBadFiles(folder.path(), {noHidden, true, true});
    EXPECT_EQ(ReadWord(Path("readonly.qdr")), 0);
    EXPECT_EQ(ReadWord(Path("sub/inner.qdr")), 0);
    EXPECT_EQ(ReadWord(Path(".hidden.qdr")), 6);
    // Only the owner's write bit is added: 0440 becomes 0640, not 0660. The other modes are those
    // set above.
    const std::pair<std::string, unsigned> modes[] = {
        {Path("readonly.qdr"), 0640},
        {Path("README.txt"), 0444},
        {Path(".hidden.qdr"), 0444},
        {Path("sub"), 0555},
        {target, 0444},  // never through a symlink
    };
    for (const auto& [path, mode] : modes) {
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type from st_mode and keeps the permission bits.
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
    }
    // Without the option a read-only data file stays an error.
    ASSERT_EQ(::chmod(Path("readonly.qdr").c_str(), 0444), 0);
    // The word is already 0 and nothing needs writing, so the error comes from opening the file,
    // before it is tested.
    EXPECT_THROW(RewriteBadFiles(folder.path(), kWindowScan), repair::Error);
}

TEST_F(FolderScanTest, NamesThatAreNotUtf8AreFoundAndReset) {
    const std::string name = "\xff\xfe\x82\xa0.qdr";
    // Both bytes of this word are non-zero, so a reset of just one of them would show. The bytes
    // 0xFF and 0xFE of the name occur in no valid UTF-8.
    WriteDataFile(Path(name), 0x1234);
    EXPECT_EQ(Detect(folder.path()), std::vector<std::string>{Path(name)});
    RewriteBadFiles(folder.path(), kWindowScan);
    EXPECT_EQ(ReadWord(Path(name)), 0);
}
#endif

}  // namespace
