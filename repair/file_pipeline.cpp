/*
 * Hands files from one listing thread to a pool of workers and back. Add queues slots in listing
 * order, Work prepares them in whatever order threads finish, and TakeOldest waits for the front
 * slot, which restores the listing order. The listing thread alone touches slots_ and added_;
 * mutex_ guards the queue, the ready flags and the failure state.
 */
#include "repair/file_pipeline.h"

namespace repair {

FilePipeline::FilePipeline(std::size_t threads, std::size_t window, files::StatusAction action,
                           bool clearAttributes)
    : window_(window), action_(action), clearAttributes_(clearAttributes) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

FilePipeline::~FilePipeline() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    workToDo_.notify_all();
    // Workers hold raw pointers into slots_, so they must end before the members are destroyed.
    for (std::thread& thread : threads_) thread.join();
}

bool FilePipeline::FailureKnown() const {
    std::lock_guard lock(mutex_);
    return failureKnown_;
}

void FilePipeline::Add(std::shared_ptr<const files::SharedFolder> folder, const files::Entry& entry,
                       const std::string& fullPath) {
    auto slot = std::make_unique<Slot>();
    slot->sequence = added_++;
    slot->folder = std::move(folder);
    files::DescribePreparedFile(entry, fullPath, slot->file);
    Slot* raw = slot.get();
    slots_.push_back(std::move(slot));
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(raw);
    }
    workToDo_.notify_one();
}

void FilePipeline::AddFailure(std::exception_ptr failure) {
    auto slot = std::make_unique<Slot>();
    slot->sequence = added_++;
    slot->failure = std::move(failure);
    // This slot never enters queue_, so no worker sees it and no lock is needed.
    slot->ready = true;
    slots_.push_back(std::move(slot));
}

// Needs a slot in flight: front() on an empty slots_ is undefined.
std::unique_ptr<FilePipeline::Slot> FilePipeline::TakeOldest() {
    Slot* oldest = slots_.front().get();
    {
        std::unique_lock lock(mutex_);
        workDone_.wait(lock, [oldest] { return oldest->ready; });
    }
    std::unique_ptr<Slot> slot = std::move(slots_.front());
    slots_.pop_front();
    return slot;
}

void FilePipeline::Work() {
    for (;;) {
        Slot* slot;
        {
            std::unique_lock lock(mutex_);
            workToDo_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            slot = queue_.front();
            queue_.pop_front();
        }
        // Runs outside the lock so that slow opens and reads overlap.
        files::PrepareDataFile(*slot->folder, action_, clearAttributes_, slot->file);
        {
            std::lock_guard lock(mutex_);
            // Files finish out of order, so an earlier failure replaces a later one: if 7 fails
            // and then 5, firstFailure_ goes from 7 to 5, and 6, finishing after that, is
            // released.
            if (slot->file.error && (!failureKnown_ || slot->sequence < firstFailure_)) {
                failureKnown_ = true;
                firstFailure_ = slot->sequence;
                // What waits in the queue comes after the failure: its turn
                // never comes, so it is never opened.
                for (Slot* skipped : queue_) skipped->ready = true;
                queue_.clear();
            }
            // Past a failure, a file is let go at once, its lock with it.
            if (failureKnown_ && slot->sequence > firstFailure_) slot->file.Release();
            slot->ready = true;
        }
        workDone_.notify_all();
    }
}

}  // namespace repair
