// Links with --wrap for pwrite, syncfs, fdatasync and readdir, so that the
// core's writes, their confirmation and a listing can be made to fail while
// everything else is real.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "repair/data_file/status_word.h"
#include "repair/error.h"
#include "repair/walk/folder_scan.h"
#include "tests/error_of.h"
#include "tests/temp_folder.h"

namespace {
// How many bytes the next writes report: -1 for an I/O error, >=0 for that
// count, anything else for the real call.
ssize_t g_forcedWrite = -2;
bool g_failFlush = false;
int g_syncfsCalls = 0;
// flock fails with this errno; 0: the real call.
int g_flockError = 0;
// readdir fails with EIO once this many entries have been listed; -1: never.
int g_listBeforeFailure = -1;
// Set by the next write that goes through.
std::atomic<bool>* g_cancelOnWrite = nullptr;
// syncfs fails on its first call only.
bool g_failFirstSyncfs = false;
// A folder of this name is swapped for a symlink to `g_swapTarget` just
// before it is opened, as a hostile user racing the walk would.
std::string g_swapName;
std::string g_swapTarget;
}  // namespace

extern "C" {
ssize_t __real_pwrite(int fd, const void* buf, size_t count, off_t offset);
ssize_t __wrap_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (g_forcedWrite == -1) {
        errno = EIO;
        return -1;
    }
    if (g_forcedWrite >= 0) {
        const ssize_t n = std::min<ssize_t>(g_forcedWrite, static_cast<ssize_t>(count));
        return n == 0 ? 0 : __real_pwrite(fd, buf, static_cast<size_t>(n), offset);
    }
    if (g_cancelOnWrite != nullptr) *g_cancelOnWrite = true;
    return __real_pwrite(fd, buf, count, offset);
}

int __real_syncfs(int fd);
int __wrap_syncfs(int fd) {
    ++g_syncfsCalls;
    if (g_failFlush || (g_failFirstSyncfs && g_syncfsCalls == 1)) {
        errno = EIO;
        return -1;
    }
    return __real_syncfs(fd);
}

int __real_fdatasync(int fd);
int __wrap_fdatasync(int fd) {
    if (g_failFlush) {
        errno = EIO;
        return -1;
    }
    return __real_fdatasync(fd);
}

int __real_openat(int dirFd, const char* path, int flags, ...);
int __wrap_openat(int dirFd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if ((flags & O_DIRECTORY) && !g_swapName.empty() && g_swapName == path) {
        ::renameat(dirFd, path, dirFd, "moved-away");
        ::symlinkat(g_swapTarget.c_str(), dirFd, path);
    }
    return __real_openat(dirFd, path, flags, mode);
}

int __real_flock(int fd, int operation);
int __wrap_flock(int fd, int operation) {
    if (g_flockError != 0) {
        errno = g_flockError;
        return -1;
    }
    return __real_flock(fd, operation);
}

dirent* __real_readdir(DIR* dir);
dirent* __wrap_readdir(DIR* dir) {
    if (g_listBeforeFailure == 0) {
        errno = EIO;
        return nullptr;
    }
    if (g_listBeforeFailure > 0) --g_listBeforeFailure;
    return __real_readdir(dir);
}
}

namespace {

using namespace testing_support;

class WriteFailure : public ::testing::Test {
protected:
    void TearDown() override {
        g_forcedWrite = -2;
        g_failFlush = false;
        g_syncfsCalls = 0;
        g_listBeforeFailure = -1;
        g_flockError = 0;
        g_cancelOnWrite = nullptr;
        g_failFirstSyncfs = false;
        g_swapName.clear();
    }
    // Folders d1 to dN, each a file system of its own holding the bad file
    // xN.qdr; why not, where none can be mounted.
    std::string MountFileSystems(int count, Unmounts& unmount) {
        for (int i = 1; i <= count; ++i) {
            const std::string sub = folder / ("d" + std::to_string(i));
            MakeFolder(sub);
            if (::mount("tmpfs", sub.c_str(), "tmpfs", 0, nullptr) != 0)
                return std::string("cannot mount here: ") + std::strerror(errno);
            unmount.at.push_back(sub);
            WriteDataFile(sub + "/x" + std::to_string(i) + ".qdr", 6);
        }
        return "";
    }
    TempFolder folder;
};

TEST_F(WriteFailure, FailedOrShortWriteIsReportedNotCalledDone) {
    const std::string path = folder / "bad.qdr";
    for (ssize_t forced : {-1, 0, 1}) {
        WriteDataFile(path, 0x0302);
        g_forcedWrite = forced;
        EXPECT_EQ(ErrorOf([&] { repair::ResetBadFile(path); }),
                  "ファイル " + path + " に書き込めません")
            << forced;
        g_forcedWrite = -2;
    }
    // The scan stops at the same error.
    WriteDataFile(path, 0x0302);
    g_forcedWrite = -1;
    EXPECT_THROW(repair::RewriteBadFiles(folder.path(), repair::kWindowScan), repair::Error);
    g_forcedWrite = -2;
    EXPECT_TRUE(repair::ResetBadFile(path));
}

// A write that the file system accepted but could not put on storage is a
// failure, not a finished rewrite.
TEST_F(WriteFailure, RewriteIsConfirmedOnStorageOnlyWhenItWrote) {
    WriteDataFile(folder / "good.qdr", 1);
    repair::RewriteBadFiles(folder.path(), repair::kWindowScan);
    std::vector<std::string> found;
    repair::FindBadFiles(folder.path(), repair::kWindowScan, found, true);
    EXPECT_EQ(g_syncfsCalls, 0) << "nothing written, nothing to flush";

    WriteDataFile(folder / "bad1.qdr", 7);
    WriteDataFile(folder / "bad2.qdr", 7);
    repair::RewriteBadFiles(folder.path(), repair::kWindowScan);
    EXPECT_EQ(g_syncfsCalls, 1) << "one flush per file system";

    WriteDataFile(folder / "bad1.qdr", 7);
    g_failFlush = true;
    EXPECT_EQ(ErrorOf([&] { repair::RewriteBadFiles(folder.path(), repair::kWindowScan); }),
              "フォルダ " + folder.path() + "/ に書き込めません");
    EXPECT_EQ(ErrorOf([&] { repair::ResetBadFile(folder / "bad2.qdr"); }), "(no error)")
        << "a good file needs no flush";
    WriteDataFile(folder / "bad2.qdr", 7);
    EXPECT_EQ(ErrorOf([&] { repair::ResetBadFile(folder / "bad2.qdr"); }),
              "ファイル " + folder / "bad2.qdr" + " に書き込めません");
}

// 中止 during a rewrite does not hide that what was written before it could
// not be put on storage.
TEST_F(WriteFailure, CancelledRewriteStillReportsAFailedConfirmation) {
    for (const auto concurrency :
         {repair::Concurrency::Sequential, repair::Concurrency::Concurrent}) {
        for (int i = 0; i < 3; ++i) WriteDataFile(folder / ("bad" + std::to_string(i) + ".qdr"), 7);
        repair::ScanProgress progress;
        repair::ScanOptions options = repair::kWindowScan;
        options.progress = &progress;
        options.concurrency = concurrency;
        g_cancelOnWrite = &progress.cancel;
        g_failFlush = true;
        std::vector<std::string> reset;
        EXPECT_EQ(ErrorOf([&] { repair::RewriteBadFiles(folder.path(), options, &reset); }),
                  "フォルダ " + folder.path() + "/ に書き込めません");
        EXPECT_EQ(reset.size(), 1u) << "stopped at the next turn";
        g_cancelOnWrite = nullptr;
        g_failFlush = false;
    }
}

TEST_F(WriteFailure, ListingThatFailsHalfwayIsAnErrorWhenAskedFor) {
    for (int i = 0; i < 6; ++i) WriteDataFile(folder / ("good" + std::to_string(i) + ".qdr"), 0);
    g_listBeforeFailure = 3;
    EXPECT_EQ(ErrorOf([&] { repair::RewriteBadFiles(folder.path(), repair::kWindowScan); }),
              "フォルダ " + folder.path() + "/ は開けません");
    g_listBeforeFailure = 3;
    EXPECT_EQ(ErrorOf([&] {
                  repair::RewriteBadFiles(folder.path(), {repair::kAllAttributes, false, false});
              }),
              "(no error)");
}

// A folder that turns into a symlink between its listing and its opening is
// never entered.
TEST_F(WriteFailure, FolderSwappedForALinkDuringTheWalkIsNeverEntered) {
    TempFolder elsewhere;
    WriteDataFile(elsewhere / "victim.qdr", 8);
    MakeFolder(folder / "sub");
    const repair::ScanOptions recursive{repair::kAllAttributes, true, false, true};
    g_swapName = "sub";
    g_swapTarget = elsewhere.path();
    EXPECT_EQ(ErrorOf([&] { repair::RewriteBadFiles(folder.path(), recursive); }),
              "フォルダ " + folder / "sub/" + " は開けません");
    EXPECT_EQ(ReadWord(elsewhere / "victim.qdr"), 8);

    ::unlink((folder / "sub").c_str());
    ::rename((folder / "moved-away").c_str(), (folder / "sub").c_str());
    std::vector<std::string> found;
    repair::FindBadFiles(folder.path(), {repair::kAllAttributes, true, false, false}, found, true);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(ReadWord(elsewhere / "victim.qdr"), 8);
}

// A file mounted into the folder from another file system is confirmed on
// its own file system, not on the folder's: it is flushed by itself.
TEST_F(WriteFailure, FileMountedFromAnotherFileSystemIsConfirmedItself) {
    TempFolder other;
    if (::mount("tmpfs", other.path().c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    Unmounts unmount{{other.path()}};
    WriteDataFile(other / "data.qdr", 9);
    WriteDataFile(folder / "mounted.qdr", 0);
    ASSERT_EQ(::mount((other / "data.qdr").c_str(), (folder / "mounted.qdr").c_str(), nullptr,
                      MS_BIND, nullptr),
              0);
    unmount.at.push_back(folder / "mounted.qdr");

    for (const auto concurrency :
         {repair::Concurrency::Sequential, repair::Concurrency::Concurrent}) {
        WriteDataFile(other / "data.qdr", 9);
        repair::ScanOptions options = repair::kWindowScan;
        options.concurrency = concurrency;
        g_failFlush = true;
        EXPECT_EQ(ErrorOf([&] { repair::RewriteBadFiles(folder.path(), options); }),
                  "ファイル " + folder / "mounted.qdr" + " に書き込めません");
        g_failFlush = false;
        EXPECT_EQ(g_syncfsCalls, 0) << "the folder's file system was not written";
    }
}

// Past four file systems written, the oldest is confirmed early. Its failure
// is the folder's write error, raised before the next file is written, not
// an error of a file that was never written.
TEST_F(WriteFailure, EarlyConfirmationFailsBeforeTheNextFileIsWritten) {
    Unmounts unmount;
    if (const std::string why = MountFileSystems(5, unmount); !why.empty()) GTEST_SKIP() << why;
    const repair::ScanOptions recursive{repair::kAllAttributes, true, false, true};
    g_failFirstSyncfs = true;
    std::vector<std::string> reset;
    EXPECT_EQ(ErrorOf([&] { repair::RewriteBadFiles(folder.path(), recursive, &reset); }),
              "フォルダ " + folder.path() + "/ に書き込めません");
    ASSERT_EQ(reset.size(), 4u);
    for (const std::string& path : reset) EXPECT_EQ(ReadWord(path), 0) << path;
    int stillBad = 0;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "d" + std::to_string(i) + "/x" + std::to_string(i) + ".qdr";
        if (ReadWord(folder / name) == 6) ++stillBad;
    }
    EXPECT_EQ(stillBad, 1) << "the fifth file is not written after the failure";
}

// Every file system written is confirmed, whatever another's confirmation
// says: each may be the only sign of its own lost writes.
TEST_F(WriteFailure, EveryFileSystemIsConfirmedAndTheFirstFailureReported) {
    Unmounts unmount;
    if (const std::string why = MountFileSystems(2, unmount); !why.empty()) GTEST_SKIP() << why;
    const repair::ScanOptions recursive{repair::kAllAttributes, true, false, true};
    g_failFirstSyncfs = true;
    std::vector<std::string> reset;
    try {
        repair::RewriteBadFiles(folder.path(), recursive, &reset);
        FAIL() << "a failed confirmation passed for done";
    } catch (const repair::WriteNotConfirmed& e) {
        EXPECT_STREQ(e.what(), ("フォルダ " + folder.path() + "/ に書き込めません").c_str());
    }
    EXPECT_EQ(reset.size(), 2u);
    EXPECT_EQ(g_syncfsCalls, 2) << "the second file system was not confirmed";
}

// A lock that is refused means another holder, whatever errno the file
// system gives for it (an SMB client says EACCES).
TEST_F(WriteFailure, RefusedLockIsLockedWhateverTheErrno) {
    WriteDataFile(folder / "held.qdr", 9);
    for (const int error : {EWOULDBLOCK, EACCES, ENOLCK}) {
        g_flockError = error;
        for (const auto concurrency :
             {repair::Concurrency::Sequential, repair::Concurrency::Concurrent}) {
            repair::ScanOptions options = repair::kWindowScan;
            options.concurrency = concurrency;
            try {
                repair::RewriteBadFiles(folder.path(), options);
                ADD_FAILURE() << "no error for errno " << error;
            } catch (const repair::Error& e) {
                EXPECT_EQ(e.cause(), repair::Cause::Locked) << error;
                EXPECT_EQ(e.errorNumber(), error);
            }
        }
    }
    EXPECT_EQ(ReadWord(folder / "held.qdr"), 9);
}

}  // namespace
