// Undo from another client of the same share: each client's mount has a
// device number of its own, so the file is known by what its server says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <atomic>
#include <string>

#include "repair/journal/journal.h"
#include "tests/concurrent_fixture.h"
#include "tests/temp_folder.h"
#include "tests/undo_words.h"

namespace {

// While set, FUSE answers statfs with a volume ID, as an SMB client gives
// the server's volume serial number.
std::atomic<bool> g_volumeId{false};

}  // namespace

extern "C" {
int __real_fstatfs(int fd, struct statfs* fs);
int __wrap_fstatfs(int fd, struct statfs* fs) {
    const int rc = __real_fstatfs(fd, fs);
    if (rc == 0 && g_volumeId.load() && fs->f_type == 0x65735546) fs->f_fsid = {{0x71647266, 7}};
    return rc;
}
}

namespace {

using namespace testing_support;

std::string Moved(const std::string& path, const std::string& from, const std::string& to) {
    return path.compare(0, from.size(), from) == 0 ? to + path.substr(from.size()) : path;
}

TEST(ShareIdentity, UndoFromAnotherClientFindsTheFilesTheRewriteWrote) {
    TempFolder backing;
    TempFolder clientA;
    TempFolder clientB;
    TempFolder journals;
    WriteDataFile(backing / "a.qdr", 5);
    WriteDataFile(backing / "b.qdr", 7);
    WriteDataFile(backing / "c.qdr", 6);
    const SlowMount first(backing.path(), clientA.path(), "0");
    if (!first.whyNot().empty()) GTEST_SKIP() << first.whyNot();
    const SlowMount second(backing.path(), clientB.path(), "0");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(clientA.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(clientB.path().c_str(), &b), 0);
    ASSERT_NE(a.st_dev, b.st_dev) << "two clients, two device numbers";

    g_volumeId = true;
    repair::RewriteWithJournal(clientA.path(), {repair::kAllAttributes, false, false, true},
                               journals.path());
    // Meanwhile another file took c.qdr's name.
    WriteDataFile(backing / "new.tmp", 0);
    ASSERT_EQ(::rename((backing / "new.tmp").c_str(), (backing / "c.qdr").c_str()), 0);

    // Client B mounts the share where A did.
    repair::JournalRun run = repair::ReadJournal(repair::ListJournals(journals.path()).back());
    run.folder = Moved(run.folder, clientA.path(), clientB.path());
    for (auto& file : run.files) file.path = Moved(file.path, clientA.path(), clientB.path());
    const repair::UndoReport report = repair::UndoJournal(run, nullptr);
    g_volumeId = false;
    EXPECT_EQ(report.restored, 2u);
    ASSERT_EQ(report.leftAlone.size(), 1u);
    EXPECT_EQ(report.leftAlone[0].first, clientB / "c.qdr");
    EXPECT_EQ(InWords(report.leftAlone[0].second), "another file has this name now");
    // A volume ID and an inode are all that tell these files apart from
    // new ones in their inodes: restored, and said so.
    ASSERT_EQ(report.unsure.size(), 2u);
    for (const auto& [path, why] : report.unsure)
        EXPECT_NE(InWords(why).find("device, inode and size"), std::string::npos) << path;
    EXPECT_EQ(ReadWord(backing / "a.qdr"), 5);
    EXPECT_EQ(ReadWord(backing / "b.qdr"), 7);
    EXPECT_EQ(ReadWord(backing / "c.qdr"), 0);
}

}  // namespace
