#pragma once

// Data files in flight: handed out in listing order to a pool of threads that
// open, lock and read them, and taken back in the same order, so that the
// results are exactly those of taking them one at a time.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "repair/file_services.h"

namespace repair {

class FilePipeline {
public:
    struct Slot {
        std::shared_ptr<const files::SharedFolder> folder;  // null for a failure
        files::PreparedFile file;
        std::exception_ptr failure;  // a folder that could not be read, in its place
        bool ready = false;
        std::size_t sequence = 0;  // place in the listing
    };

    FilePipeline(std::size_t threads, std::size_t window, files::StatusAction action,
                 bool clearAttributes);
    // Stops the threads; files still in flight are let go, never written.
    ~FilePipeline();
    FilePipeline(const FilePipeline&) = delete;
    FilePipeline& operator=(const FilePipeline&) = delete;

    bool Full() const { return slots_.size() >= window_; }
    bool Empty() const { return slots_.empty(); }
    // Some file in flight has failed: nothing more should be handed out.
    bool FailureKnown() const;

    void Add(std::shared_ptr<const files::SharedFolder> folder, const files::Entry& entry,
             const std::string& fullPath);
    void AddFailure(std::exception_ptr failure);
    // Waits until the oldest is done and hands it over.
    std::unique_ptr<Slot> TakeOldest();

private:
    void Work();

    const std::size_t window_;
    const files::StatusAction action_;
    const bool clearAttributes_;
    std::deque<std::unique_ptr<Slot>> slots_;  // in listing order; only the walk's thread
    mutable std::mutex mutex_;
    std::condition_variable workToDo_;
    std::condition_variable workDone_;
    std::deque<Slot*> queue_;  // not yet taken by a thread
    bool failureKnown_ = false;
    std::size_t firstFailure_ = 0;  // valid once failureKnown_
    std::size_t added_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace repair
