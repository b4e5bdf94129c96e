// Files in flight must give exactly what taking them one at a time gives:
// the same list, the same error and the same files written. Each case runs
// both ways on the same fixture, restored in between.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "repair/error.h"
#include "repair/folder_scan.h"
#include "tests/concurrent_fixture.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;

TEST(ConcurrentScan, GivesTheSequentialResultsInEveryCase) {
    for (const ScanCase& c : ScanCases()) {
        for (const bool rewrite : {false, true}) {
            TempFolder folder;
            const auto fixture = c.make(folder.path());
            const ScanOutcome sequential =
                RunScan(folder.path(), c.options, repair::Concurrency::Sequential, rewrite);
            RestoreFiles(folder.path(), *fixture);
            const ScanOutcome concurrent =
                RunScan(folder.path(), c.options, repair::Concurrency::Concurrent, rewrite);
            const std::string what = c.name + (rewrite ? " (rewrite)" : " (detect)");
            EXPECT_EQ(concurrent.listed, sequential.listed) << what;
            EXPECT_EQ(concurrent.error, sequential.error) << what;
            EXPECT_EQ(concurrent.words, sequential.words) << what;
            EXPECT_EQ(concurrent.modes, sequential.modes) << what;
        }
    }
}

}  // namespace
