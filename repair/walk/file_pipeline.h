#pragma once

// Data files in flight: handed out in listing order to a pool of threads that
// open, lock and read them, and taken back in the same order. The promise is
// that of one at a time, up to when each file is read: every file's result
// is the one a single read at some moment between its hand-out and its turn
// gives; the first failure in listing order is the one raised, and nothing
// after it is written; a file is written only when, at its turn, its name
// still leads to it, one at a time could open it for writing, and its word,
// read again, is still bad. The same threads flush written files where each
// must be flushed by itself.

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "repair/data_file/write_path.h"
#include "repair/platform/file_services.h"
#include "repair/platform/pipeline_lock.h"

namespace repair {

// What has become of a file in flight.
enum class FileState {
    Pending,    // waiting for a thread
    Preparing,  // a thread has it
    Done,       // opened, locked and read: its result waits for its turn
    Deferred,   // to be taken whole at its turn
    Failed,     // its error is raised at its turn
    Skipped,    // after a failure: never opened; its turn raises that failure
};

class FilePipeline : public files::FlushQueue {
public:
    struct Slot {
        std::size_t sequence = 0;  // place in the listing
        std::size_t tag = 0;       // the caller's, e.g. which folder
        files::SharedFolder folder;
        files::PreparedFile file;
        FileState state = FileState::Pending;
    };
    // Opens, locks and reads one file; a stand-in may be given for tests.
    using PrepareStep =
        std::function<files::Preparation(const files::SharedFolder&, files::PreparedFile&)>;

    // Throws std::system_error when a thread cannot be started, after
    // stopping those that were. With no threads, each file is prepared as
    // it is added, on the caller's thread.
    // At most `heldLimit` of the files in flight are held bad at once.
    FilePipeline(std::size_t threads, std::size_t window, PrepareStep prepare,
                 std::size_t heldLimit = std::numeric_limits<std::size_t>::max());
    // Stops the threads; files still in flight are let go, never written.
    // Flushes already handed over are finished first.
    ~FilePipeline() override;
    FilePipeline(const FilePipeline&) = delete;
    FilePipeline& operator=(const FilePipeline&) = delete;

    // Gives a pipeline that prepares on the caller's thread `threads` of its
    // own, and `window`; the limit on held bad files stays. Throws std::system_error
    // when not one thread can be started.
    void StartThreads(std::size_t threads, std::size_t window);
    bool Threaded() const { return !threads_.empty(); }

    bool Full() const { return slots_.size() >= window_ || heldBad_ >= heldLimit_; }
    bool Empty() const { return slots_.empty(); }
    std::size_t Window() const { return window_; }
    // Some file in flight has failed: nothing more should be handed out.
    bool FailureKnown() const;

    void Add(const files::SharedFolder& folder, files::FileName name, const std::string& fullPath,
             std::size_t tag);
    // Waits until the oldest has been dealt with by a thread and hands it
    // over; a skipped one at once.
    std::unique_ptr<Slot> TakeOldest();

    // The files in flight that were found bad and are held, ready to be
    // written at their turn, in listing order.
    std::vector<const files::PreparedFile*> HeldBadFiles() const;

    // Threads held from taking new files; they go on when it ends.
    class [[nodiscard]] Hold {
    public:
        Hold() = default;
        explicit Hold(FilePipeline* pipeline) : pipeline_(pipeline) {}
        Hold(Hold&& other) noexcept : pipeline_(std::exchange(other.pipeline_, nullptr)) {}
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                Release();
                pipeline_ = std::exchange(other.pipeline_, nullptr);
            }
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { Release(); }
        explicit operator bool() const { return pipeline_ != nullptr; }

    private:
        void Release() {
            if (pipeline_ != nullptr) std::exchange(pipeline_, nullptr)->Go();
        }
        FilePipeline* pipeline_ = nullptr;
    };

    // For a file whose turn has come and which found no handle or lock free:
    // holds the threads once what they are doing is done, lets go of every
    // file in flight that holds a handle (each is then taken whole at its
    // turn) and halves the window. An empty hold when the threads are held
    // already, so that trying again cannot help.
    Hold LetGoOfHeldFiles();

    // Flushes a written file on a thread, before any file is prepared.
    void Flush(files::UnflushedFile file) override;
    // Waits until at most `unconfirmed` flushes handed over are still to
    // be done; raises a failure as soon as one is known. With 0, the
    // failure raised is the earliest in the order the files were handed over.
    void WaitForFlushes(std::size_t unconfirmed = 0) override;

private:
    void Go();
    void Work();
    void Settle(Slot& slot, files::Preparation prepared);
    void Skip(Slot& slot);
    void Stop();

    const PrepareStep prepare_;
    std::size_t window_;
    std::size_t heldLimit_;
    std::atomic<std::size_t> heldBad_{0};
    std::deque<std::unique_ptr<Slot>> slots_;  // in listing order; only the caller's thread
    std::size_t added_ = 0;

    mutable PipelineMutex mutex_;
    PipelineCondition workToDo_;
    PipelineCondition workDone_;
    std::deque<Slot*> queue_;                                           // not yet taken by a thread
    std::deque<std::pair<std::size_t, files::UnflushedFile>> flushes_;  // with their place
    std::size_t flushesAdded_ = 0;
    std::size_t flushesLeft_ = 0;      // handed over and not yet done
    std::exception_ptr flushFailure_;  // of the earliest that failed
    std::size_t flushFailedAt_ = 0;
    std::size_t busy_ = 0;  // threads at work on a file
    std::size_t idle_ = 0;  // threads waiting for work
    // What the caller waits for, so that a thread wakes it only then: where
    // waking a thread is a system call (under wine, a server request), a
    // wake-up per file costs more than the file.
    const Slot* awaited_ = nullptr;
    std::size_t otherWaiters_ = 0;  // for flushes, or for threads to be idle
    bool held_ = false;
    bool stopping_ = false;
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::size_t firstFailure_ = kNone;
    std::exception_ptr firstFailureError_;  // what a skipped file's turn raises
    std::vector<std::jthread> threads_;     // last: stopped before the rest goes
};

}  // namespace repair
