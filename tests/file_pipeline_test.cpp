// The pipeline alone, with a stand-in for opening, locking and reading.
#include "repair/walk/file_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

#include "repair/error.h"
#include "tests/temp_folder.h"

namespace {

using repair::FilePipeline;
using repair::FileState;
using repair::files::Preparation;
using testing_support::TempFolder;
using testing_support::WriteDataFile;

// Adds the files f0 ... of `folder` (their full paths; the stand-ins go by
// those), making each a real data file to be held.
void AddFiles(FilePipeline& pipeline, const TempFolder& folder, int count, int first = 0) {
    for (int i = first; i < first + count; ++i) {
        const std::string path = folder / ("f" + std::to_string(i) + ".qdr");
        WriteDataFile(path, 9);
        pipeline.Add({}, {}, path, 0);
    }
}

// A count to wait for. Not std::latch: its wait, built on atomic waits where
// there is no futex (mingw-w64), can miss a wake-up and hang.
class Countdown {
public:
    explicit Countdown(int count) : count_(count) {}
    void CountDown() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) reached_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [this] { return count_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    int count_;
};

// The file opened, locked and held as the core holds a bad one.
repair::files::DataFile Held(const std::string& path) {
    repair::files::SharedFolder folder;
    repair::files::FileName name;
    repair::files::NameAtPath(path, folder, name);
    repair::files::FileRecord identity;
    return repair::files::OpenDataFile(folder, name, path, false, false, identity);
}

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// After a failure, no later file is opened, and none comes back as if it
// had been: each is skipped, or let go and left to be taken whole.
TEST(FilePipeline, FilesAfterAFailureAreNeverCountedAsTested) {
    std::mutex mutex;
    std::set<std::string> prepared;
    TempFolder folder;
    FilePipeline pipeline(1, 20, [&](const auto&, repair::files::PreparedFile& file) {
        std::lock_guard lock(mutex);
        prepared.insert(NameOf(file.fullPath));
        if (NameOf(file.fullPath) == "f3.qdr") {
            file.error = std::make_exception_ptr(repair::Error("failed"));
            return Preparation::Failed;
        }
        file.file = Held(file.fullPath);
        file.bad = true;
        return Preparation::Done;
    });
    AddFiles(pipeline, folder, 10);
    std::vector<FileState> states;
    while (!pipeline.Empty()) {
        const auto slot = pipeline.TakeOldest();
        states.push_back(slot->state);
        // Its turn raises the failure before it.
        if (slot->state == FileState::Skipped) {
            EXPECT_TRUE(slot->file.error);
        }
    }
    AddFiles(pipeline, folder, 1);
    EXPECT_TRUE(pipeline.FailureKnown());
    states.push_back(pipeline.TakeOldest()->state);

    const std::vector<FileState> expected{
        FileState::Done,    FileState::Done,    FileState::Done,    FileState::Failed,
        FileState::Skipped, FileState::Skipped, FileState::Skipped, FileState::Skipped,
        FileState::Skipped, FileState::Skipped, FileState::Skipped};
    EXPECT_EQ(states, expected);
    EXPECT_EQ(prepared, (std::set<std::string>{"f0.qdr", "f1.qdr", "f2.qdr", "f3.qdr"}));
}

// A file whose turn finds no handle free makes every later one let go of
// its own; those are then taken whole, and fewer are kept in flight.
TEST(FilePipeline, LettingGoOfHeldFilesClosesThemAndShrinksTheWindow) {
    TempFolder folder;
    Countdown allPrepared(8);
    FilePipeline pipeline(4, 8, [&](const auto&, repair::files::PreparedFile& file) {
        file.file = Held(file.fullPath);
        file.bad = true;
        allPrepared.CountDown();
        return Preparation::Done;
    });
    AddFiles(pipeline, folder, 8);
    EXPECT_TRUE(pipeline.Full());
    allPrepared.Wait();
    auto first = pipeline.TakeOldest();
    {
        const FilePipeline::Hold hold = pipeline.LetGoOfHeldFiles();
        EXPECT_TRUE(hold);
        EXPECT_EQ(pipeline.Window(), 4u);
        EXPECT_FALSE(pipeline.LetGoOfHeldFiles());
    }
    EXPECT_TRUE(first->file.file.valid());
    while (!pipeline.Empty()) {
        const auto slot = pipeline.TakeOldest();
        EXPECT_EQ(slot->state, FileState::Deferred);
        EXPECT_FALSE(slot->file.file.valid());
    }
}

// While a hold lives the threads take no new file; when it ends they go on.
TEST(FilePipeline, HeldThreadsTakeNoFileUntilTheHoldEnds) {
    TempFolder folder;
    std::atomic<int> prepared{0};
    FilePipeline pipeline(2, 8, [&](const auto&, repair::files::PreparedFile& file) {
        file.file = Held(file.fullPath);
        file.bad = true;
        ++prepared;
        return Preparation::Done;
    });
    AddFiles(pipeline, folder, 1);
    const auto first = pipeline.TakeOldest();
    EXPECT_EQ(prepared, 1);
    {
        const FilePipeline::Hold hold = pipeline.LetGoOfHeldFiles();
        ASSERT_TRUE(hold);
        AddFiles(pipeline, folder, 1, 1);
        EXPECT_EQ(prepared, 1) << "a held thread took a file";
    }
    const auto second = pipeline.TakeOldest();
    EXPECT_EQ(second->state, FileState::Done);
    EXPECT_EQ(prepared, 2);
}

// Flushes finish whatever their order on the threads; the first failure in
// the order they were handed over is the one raised.
TEST(FilePipeline, TheEarliestFailedFlushIsRaised) {
    TempFolder folder;
    FilePipeline pipeline(4, 8, [](const auto&, auto&) { return Preparation::Done; });
    WriteDataFile(folder / "good.qdr", 9);
    pipeline.Flush({Held(folder / "good.qdr"), "good"});
    // Never opened: its flush fails.
    for (const char* name : {"first", "second", "third"}) pipeline.Flush({{}, name});
    try {
        pipeline.WaitForFlushes();
        ADD_FAILURE() << "no failure raised";
    } catch (const repair::Error& e) {
        EXPECT_EQ(e.path(), "first");
    }
}

}  // namespace
