// Links with --wrap=pwrite, so that the core's write can be made to fail or
// fall short while everything before it is real.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include "repair/error.h"
#include "repair/folder_scan.h"
#include "repair/status_word.h"
#include "tests/temp_folder.h"

namespace {
// How many bytes the next writes report: -1 for an I/O error, >=0 for that
// count, anything else for the real call.
ssize_t g_forcedResult = -2;
}  // namespace

extern "C" ssize_t __real_pwrite(int fd, const void* buf, size_t count, off_t offset);
extern "C" ssize_t __wrap_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (g_forcedResult == -1) {
        errno = EIO;
        return -1;
    }
    if (g_forcedResult >= 0) {
        const ssize_t n = std::min<ssize_t>(g_forcedResult, static_cast<ssize_t>(count));
        return n == 0 ? 0 : __real_pwrite(fd, buf, static_cast<size_t>(n), offset);
    }
    return __real_pwrite(fd, buf, count, offset);
}

namespace {

using namespace testing_support;

TEST(WriteFailure, FailedOrShortWriteIsReportedNotCalledDone) {
    TempFolder folder;
    const std::string path = folder / "bad.qdr";
    for (ssize_t forced : {-1, 0, 1}) {
        WriteDataFile(path, 0x0302);
        g_forcedResult = forced;
        std::string message;
        try {
            repair::ResetBadFile(path);
        } catch (const repair::Error& e) {
            message = e.what();
        }
        g_forcedResult = -2;
        EXPECT_EQ(message, "ファイル " + path + " に書き込めません") << forced;
    }
    // The scan stops at the same error.
    WriteDataFile(path, 0x0302);
    g_forcedResult = -1;
    EXPECT_THROW(repair::RewriteBadFiles(folder.path(), repair::kWindowScan), repair::Error);
    g_forcedResult = -2;
    EXPECT_TRUE(repair::ResetBadFile(path));
}

}  // namespace
