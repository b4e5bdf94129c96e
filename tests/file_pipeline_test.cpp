// The pipeline alone, with a stand-in for opening, locking and reading.
#include "repair/walk/file_pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <latch>
#include <mutex>
#include <set>

#include "repair/error.h"

namespace {

using repair::FilePipeline;
using repair::FileState;
using repair::files::Preparation;

repair::files::Entry EntryNamed(const std::string& name) {
    repair::files::Entry entry;
    entry.name = name.c_str();
    entry.length = name.size();
    entry.type = DT_REG;
    return entry;
}

void AddFiles(FilePipeline& pipeline, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i);
        pipeline.Add({}, EntryNamed(name), name, 0);
    }
}

// After a failure, no later file is opened, and none comes back as if it
// had been: each is skipped, or let go and left to be taken whole.
TEST(FilePipeline, FilesAfterAFailureAreNeverCountedAsTested) {
    std::mutex mutex;
    std::set<std::string> prepared;
    FilePipeline pipeline(1, 20, [&](const auto&, repair::files::PreparedFile& file) {
        std::lock_guard lock(mutex);
        prepared.insert(file.name);
        if (file.name == "f3") {
            file.error = std::make_exception_ptr(repair::Error("failed"));
            return Preparation::Failed;
        }
        file.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        file.bad = true;
        return Preparation::Done;
    });
    AddFiles(pipeline, 10);
    std::vector<FileState> states;
    while (!pipeline.Empty()) states.push_back(pipeline.TakeOldest()->state);
    AddFiles(pipeline, 1);
    EXPECT_TRUE(pipeline.FailureKnown());
    states.push_back(pipeline.TakeOldest()->state);

    const std::vector<FileState> expected{
        FileState::Done,    FileState::Done,    FileState::Done,    FileState::Failed,
        FileState::Skipped, FileState::Skipped, FileState::Skipped, FileState::Skipped,
        FileState::Skipped, FileState::Skipped, FileState::Skipped};
    EXPECT_EQ(states, expected);
    EXPECT_EQ(prepared, (std::set<std::string>{"f0", "f1", "f2", "f3"}));
}

// A file whose turn finds no handle free makes every later one let go of
// its own; those are then taken whole, and fewer are kept in flight.
TEST(FilePipeline, LettingGoOfHeldFilesClosesThemAndShrinksTheWindow) {
    std::latch allPrepared(8);
    FilePipeline pipeline(4, 8, [&](const auto&, repair::files::PreparedFile& file) {
        file.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        file.bad = true;
        allPrepared.count_down();
        return Preparation::Done;
    });
    AddFiles(pipeline, 8);
    EXPECT_TRUE(pipeline.Full());
    allPrepared.wait();
    auto first = pipeline.TakeOldest();
    {
        const FilePipeline::Hold hold = pipeline.LetGoOfHeldFiles();
        EXPECT_TRUE(hold);
        EXPECT_EQ(pipeline.Window(), 4u);
        EXPECT_FALSE(pipeline.LetGoOfHeldFiles());
    }
    EXPECT_GE(first->file.fd, 0);
    while (!pipeline.Empty()) {
        const auto slot = pipeline.TakeOldest();
        EXPECT_EQ(slot->state, FileState::Deferred);
        EXPECT_EQ(slot->file.fd, -1);
    }
}

// Flushes finish whatever their order on the threads; the first failure in
// the order they were handed over is the one raised.
TEST(FilePipeline, TheEarliestFailedFlushIsRaised) {
    FilePipeline pipeline(4, 8, [](const auto&, auto&) { return Preparation::Done; });
    char name[] = "/tmp/qdrfix-flush-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    pipeline.Flush({fd, "good"});
    for (const char* name : {"first", "second", "third"}) pipeline.Flush({-1, name});
    try {
        pipeline.WaitForFlushes();
        ADD_FAILURE() << "no failure raised";
    } catch (const repair::Error& e) {
        EXPECT_EQ(e.path(), "first");
    }
}

}  // namespace
