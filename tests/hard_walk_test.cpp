// The walk under conditions that used to make it miss files or crash: a very
// deep tree with few descriptors, folders it may not read, and clearing as
// the file's owner rather than as root.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>

#include "repair/error.h"
#include "repair/walk/folder_scan.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using repair::ScanOptions;

constexpr ScanOptions kRecursiveStrict{repair::kAllAttributes, true, false, true};
constexpr ScanOptions kRecursiveQuiet{repair::kAllAttributes, true, false, false};

void WriteDataFileAt(int dirFd, const char* name, std::uint16_t word) {
    unsigned char bytes[200] = {};
    bytes[108] = static_cast<unsigned char>(word & 0xFF);
    bytes[109] = static_cast<unsigned char>(word >> 8);
    const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
    ::close(fd);
}

// Names in the order readdir gives them, through a descriptor.
std::vector<std::string> NamesAt(int dirFd) {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(::dup(dirFd));
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// A chain of folders "d/d/d/..." too deep for paths or for a descriptor per
// level, with a bad file in some levels. Made and removed through
// descriptors, one level at a time.
class DeepChain {
public:
    DeepChain(const std::string& top, int depth, int badEvery) : top_(top), depth_(depth) {
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level <= depth; ++level) {
            if (level % badEvery == 0 || level == depth) {
                WriteDataFileAt(fd, "bad.qdr", 9);
                badLevels_.push_back(level);
            }
            if (level == depth) break;
            ::mkdirat(fd, "d", 0755);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        ::close(fd);
    }
    ~DeepChain() {
        int fd = OpenLevel(depth_);
        for (int level = depth_; level >= 0 && fd >= 0; --level) {
            ::unlinkat(fd, "bad.qdr", 0);
            if (level == 0) break;
            const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            ::unlinkat(parent, "d", AT_REMOVEDIR);
            fd = parent;
        }
        if (fd >= 0) ::close(fd);
    }

    int OpenLevel(int depth) const {
        int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level < depth && fd >= 0; ++level) {
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        return fd;
    }

    // The bad files in the order a walk meets them: each folder in readdir
    // order, a sub-folder's files where its entry comes.
    std::vector<std::string> ExpectedOrder() const {
        std::vector<bool> fileFirst(depth_ + 1, true);
        int fd = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int level = 0; level <= depth_; ++level) {
            const auto names = NamesAt(fd);
            const auto file = std::find(names.begin(), names.end(), "bad.qdr");
            fileFirst[level] = file < std::find(names.begin(), names.end(), "d");
            if (level == depth_) break;
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        ::close(fd);
        std::deque<std::string> order;
        for (int level = depth_; level >= 0; --level) {
            if (!std::binary_search(badLevels_.begin(), badLevels_.end(), level)) continue;
            std::string path = top_ + "/";
            for (int i = 0; i < level; ++i) path += "d/";
            path += "bad.qdr";
            if (fileFirst[level])
                order.push_front(path);
            else
                order.push_back(path);
        }
        return {order.begin(), order.end()};
    }

private:
    std::string top_;
    int depth_;
    std::vector<int> badLevels_;
};

// 20,000 levels under a limit of 64 descriptors: every bad file is found in
// order and repaired, and no descriptor is left behind.
TEST(HardWalk, DeepTreeWithFewDescriptorsIsWalkedCompletely) {
    TempFolder folder;
    DeepChain chain(folder.path(), 20000, 997);
    const std::vector<std::string> expected = chain.ExpectedOrder();
    ASSERT_EQ(expected.size(), 22u);

    EXPECT_EXIT(
        {
            struct rlimit limit;
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            const int lowestFree = ::dup(0);
            ::close(lowestFree);

            std::vector<std::string> found;
            repair::FindBadFiles(folder.path(), kRecursiveStrict, found, true);
            if (found != expected) {
                std::fprintf(stderr, "detect found %zu of %zu\n", found.size(), expected.size());
                std::_Exit(1);
            }
            repair::RewriteBadFiles(folder.path(), kRecursiveStrict);
            repair::FindBadFiles(folder.path(), kRecursiveStrict, found, true);
            if (!found.empty()) {
                std::fprintf(stderr, "%zu still bad after the rewrite\n", found.size());
                std::_Exit(1);
            }
            const int afterwards = ::dup(0);
            if (afterwards != lowestFree) {
                std::fprintf(stderr, "descriptors left open\n");
                std::_Exit(1);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HardWalk, SubFolderThatCannotBeOpenedStopsTheScanOrIsPassedOver) {
    TempFolder folder;
    GiveToOrdinaryUser(folder.path());
    WriteDataFile(folder / "a.qdr", 5);
    GiveToOrdinaryUser(folder / "a.qdr");
    MakeFolder(folder / "private");
    WriteDataFile(folder / "private/b.qdr", 5);
    if (::geteuid() != 0)
        ASSERT_EQ(::chmod((folder / "private").c_str(), 0), 0);
    else
        ASSERT_EQ(::chmod((folder / "private").c_str(), 0700), 0);
    const auto order = ListInReaddirOrder(folder.path());
    const bool fileFirst = order.front() == "a.qdr";

    EXPECT_EXIT(
        {
            BecomeOrdinaryUser();
            std::vector<std::string> found;
            std::string message;
            try {
                repair::FindBadFiles(folder.path(), kRecursiveStrict, found, true);
            } catch (const repair::Error& e) {
                message = e.what();
            }
            const std::vector<std::string> before =
                fileFirst ? std::vector<std::string>{folder / "a.qdr"} : std::vector<std::string>{};
            if (message != "フォルダ " + folder / "private/" + " は開けません" || found != before)
                std::_Exit(1);
            // Passed over when the caller wants the quiet behaviour.
            repair::FindBadFiles(folder.path(), kRecursiveQuiet, found, true);
            if (found != std::vector<std::string>{folder / "a.qdr"}) std::_Exit(2);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The owner may add the write bit though it cannot open the file for
// writing; that goes through the file's own descriptor.
TEST(HardWalk, ClearingWorksForTheOwnerOfAReadOnlyFile) {
    TempFolder folder;
    GiveToOrdinaryUser(folder.path());
    WriteDataFile(folder / "mine.qdr", 5);
    GiveToOrdinaryUser(folder / "mine.qdr");
    ASSERT_EQ(::chmod((folder / "mine.qdr").c_str(), 0444), 0);

    EXPECT_EXIT(
        {
            BecomeOrdinaryUser();
            repair::RewriteBadFiles(folder.path(), {repair::kAllAttributes, false, true, true});
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadWord(folder / "mine.qdr"), 0);
    struct stat st;
    ASSERT_EQ(::stat((folder / "mine.qdr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
