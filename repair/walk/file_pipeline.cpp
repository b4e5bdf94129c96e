/*
 * Prepares files on worker threads ahead of the caller and hands them back in the order they were
 * added. Add gives each file a slot and queues it; Work runs the prepare step on it without the
 * mutex and records the result through Settle; TakeOldest waits for the front slot and gives it
 * up. The same threads flush written files from a second queue, which goes first. The threads
 * share states, queues and counters under mutex_, but reach slots only by pointer, never through
 * slots_. Once a file has failed, later ones still queued or newly added are skipped.
 */
#include "repair/walk/file_pipeline.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "repair/data_file/write_path.h"

namespace repair {

FilePipeline::FilePipeline(std::size_t threads, std::size_t window, PrepareStep prepare,
                           std::size_t heldLimit)
    : prepare_(std::move(prepare)),
      window_(std::max<std::size_t>(window, 1)),
      heldLimit_(std::max<std::size_t>(heldLimit, 1)) {
    threads_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (...) {
        // A constructor that throws gets no destructor call, so the threads already started are
        // told to stop here.
        Stop();
        throw;
    }
}

FilePipeline::~FilePipeline() { Stop(); }

// Add reads threads_ without the mutex, so this must be called from the thread that adds files.
void FilePipeline::StartThreads(std::size_t threads, std::size_t window) {
    {
        std::lock_guard<PipelineMutex> lock(mutex_);
        window_ = std::max<std::size_t>(window, 1);
    }
    threads_.reserve(threads);
    try {
        for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // Fewer threads still help; none, and files stay prepared here.
        if (threads_.empty()) throw;
    }
}

// Queued files are skipped, but a file being prepared is finished and waiting flushes are still
// done, since Work looks at flushes_ before stopping_. A second call finds nothing left to do.
void FilePipeline::Stop() {
    {
        std::lock_guard<PipelineMutex> lock(mutex_);
        stopping_ = true;
        for (Slot* slot : queue_) Skip(*slot);
        queue_.clear();
    }
    workToDo_.notify_all();
    threads_.clear();
}

bool FilePipeline::FailureKnown() const {
    std::lock_guard<PipelineMutex> lock(mutex_);
    return firstFailure_ != kNone;
}

void FilePipeline::Add(const files::SharedFolder& folder, files::FileName name,
                       const std::string& fullPath, std::size_t tag) {
    // The slot is allocated by itself, so the pointer in the queue stays good while slots_ grows
    // and shrinks.
    auto slot = std::make_unique<Slot>();
    slot->sequence = added_++;
    slot->tag = tag;
    slot->folder = folder;
    slot->file.name = std::move(name);
    slot->file.fullPath = fullPath;
    Slot* raw = slot.get();
    slots_.push_back(std::move(slot));
    {
        std::lock_guard<PipelineMutex> lock(mutex_);
        // Past a known failure a file's turn never comes: it is not opened.
        if (firstFailure_ != kNone) {
            Skip(*raw);
            return;
        }
        if (!threads_.empty()) {
            queue_.push_back(raw);
            // With no thread idle a wake is needless: each looks at the queue again, under the
            // mutex, before it sleeps.
            if (idle_ == 0) return;
        }
    }
    if (!threads_.empty()) return workToDo_.notify_one();
    const files::Preparation prepared = prepare_(raw->folder, raw->file);
    std::lock_guard lock(mutex_);
    Settle(*raw, prepared);
}

// The pointers lead into the slots and last only as long as these do. Files still being prepared
// are left out.
std::vector<const files::PreparedFile*> FilePipeline::HeldBadFiles() const {
    std::vector<const files::PreparedFile*> held;
    std::lock_guard lock(mutex_);
    for (const auto& slot : slots_)
        if (slot->state == FileState::Done && slot->file.file.valid()) held.push_back(&slot->file);
    return held;
}

// There must be a slot to take. awaited_ tells Work which file matters, so other files finishing
// do not wake the caller. A file still queued is not prepared while held_ is set, so this then
// waits until Go.
std::unique_ptr<FilePipeline::Slot> FilePipeline::TakeOldest() {
    Slot* oldest = slots_.front().get();
    {
        std::unique_lock<PipelineMutex> lock(mutex_);
        awaited_ = oldest;
        workDone_.wait(lock, [oldest] {
            return oldest->state != FileState::Pending && oldest->state != FileState::Preparing;
        });
        awaited_ = nullptr;
        // heldBad_ counts the settled files in slots_ that still have a handle; this one leaves
        // with its handle.
        if (oldest->state == FileState::Done && oldest->file.file.valid()) --heldBad_;
    }
    std::unique_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    return slot;
}

FilePipeline::Hold FilePipeline::LetGoOfHeldFiles() {
    std::unique_lock<PipelineMutex> lock(mutex_);
    // Held already: nothing has taken a handle since.
    if (held_) return {};
    // Set before the wait, so no thread takes another file while busy_ falls to 0. Flushes go on
    // meanwhile, as Work takes them even when held.
    held_ = true;
    // What a thread at work holds is let go when it is done.
    ++otherWaiters_;
    workDone_.wait(lock, [this] { return busy_ == 0 && flushes_.empty(); });
    --otherWaiters_;
    for (const auto& slot : slots_)
        if (slot->state == FileState::Done && slot->file.Release()) {
            slot->state = FileState::Deferred;
            --heldBad_;
        }
    // Each new hold halves the window, never below 1: 5 becomes 2, then 1.
    window_ = std::max<std::size_t>(window_ / 2, 1);
    return Hold(this);
}

void FilePipeline::Go() {
    {
        std::lock_guard<PipelineMutex> lock(mutex_);
        // Nothing held: waking every idle thread would cost a system call
        // each, for nothing.
        if (!held_) return;
        held_ = false;
    }
    workToDo_.notify_all();
}

// Call with the mutex held. The file carries the first failure's error, not one of its own.
void FilePipeline::Skip(Slot& slot) {
    slot.state = FileState::Skipped;
    slot.file.error = firstFailureError_;
}

void FilePipeline::Flush(files::UnflushedFile file) {
    {
        std::lock_guard<PipelineMutex> lock(mutex_);
        flushes_.emplace_back(flushesAdded_++, std::move(file));
        // Counts a flush until it is finished, where flushes_ loses it as soon as a thread takes
        // it.
        ++flushesLeft_;
        if (idle_ == 0) return;
    }
    workToDo_.notify_one();
}

// With 0, waits for every flush even past a failure, so the earliest one is known. With 3 and 5
// left, returns after two more or at a failure. The failure is not cleared, so later calls throw
// it again.
void FilePipeline::WaitForFlushes(std::size_t unconfirmed) {
    std::unique_lock<PipelineMutex> lock(mutex_);
    ++otherWaiters_;
    workDone_.wait(lock, [this, unconfirmed] {
        return flushesLeft_ == 0 ||
               (unconfirmed > 0 && (flushesLeft_ <= unconfirmed || flushFailure_));
    });
    --otherWaiters_;
    if (flushFailure_) std::rethrow_exception(flushFailure_);
}

void FilePipeline::Work() {
    std::unique_lock<PipelineMutex> lock(mutex_);
    for (;;) {
        ++idle_;
        workToDo_.wait(
            lock, [this] { return !flushes_.empty() || stopping_ || (!held_ && !queue_.empty()); });
        --idle_;
        if (!flushes_.empty()) {
            const std::size_t place = flushes_.front().first;
            files::UnflushedFile file = std::move(flushes_.front().second);
            flushes_.pop_front();
            ++busy_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                files::FlushWrittenFile(file);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            // Flushes are handed over in listing order: the earliest failure
            // is the one to report.
            if (failure && (!flushFailure_ || place < flushFailedAt_)) {
                flushFailure_ = failure;
                flushFailedAt_ = place;
            }
            --flushesLeft_;
            --busy_;
            if (otherWaiters_ > 0) workDone_.notify_all();
            continue;
        }
        if (stopping_) return;
        // No flush and no stop means the wait ended on its last condition, so the queue has a
        // front.
        Slot* slot = queue_.front();
        queue_.pop_front();
        slot->state = FileState::Preparing;
        ++busy_;
        lock.unlock();
        const files::Preparation prepared = prepare_(slot->folder, slot->file);
        lock.lock();
        --busy_;
        Settle(*slot, prepared);
        if (slot == awaited_ || otherWaiters_ > 0) workDone_.notify_all();
    }
}

// Call with the mutex held. Threads finish out of order, so the failure with the lowest sequence
// wins: if file 5 fails and then file 3, 3 is the first. File 4, finished between the two, keeps
// its handle, as its turn could still come.
void FilePipeline::Settle(Slot& slot, files::Preparation prepared) {
    switch (prepared) {
        case files::Preparation::Done:
            slot.state = FileState::Done;
            break;
        case files::Preparation::Deferred:
            slot.state = FileState::Deferred;
            break;
        case files::Preparation::Failed:
            slot.state = FileState::Failed;
            if (slot.sequence < firstFailure_) {
                firstFailure_ = slot.sequence;
                firstFailureError_ = slot.file.error;
                // The queue holds only later files: their turn never
                // comes, so they are never opened.
                for (Slot* skipped : queue_) Skip(*skipped);
                queue_.clear();
            }
            break;
    }
    // Past a failure, a file is let go at once, its lock with it.
    if (slot.sequence > firstFailure_ && slot.file.Release()) slot.state = FileState::Deferred;
    if (slot.state == FileState::Done && slot.file.file.valid()) ++heldBad_;
}

}  // namespace repair
