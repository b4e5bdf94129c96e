#pragma once

// The lock and condition that files in flight wait on. On Windows they are
// the system's own slim reader/writer lock and condition variable: the C++
// library's there are built on events, each wait and wake a kernel call
// (under wine, a request to its single-threaded server), and with dozens of
// threads at work that cost more than the files.

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mutex>

namespace repair {

class PipelineMutex {
public:
    PipelineMutex() = default;
    PipelineMutex(const PipelineMutex&) = delete;
    PipelineMutex& operator=(const PipelineMutex&) = delete;
    void lock() { ::AcquireSRWLockExclusive(&lock_); }
    void unlock() { ::ReleaseSRWLockExclusive(&lock_); }
    bool try_lock() { return ::TryAcquireSRWLockExclusive(&lock_) != 0; }
    SRWLOCK* native() { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class PipelineCondition {
public:
    PipelineCondition() = default;
    PipelineCondition(const PipelineCondition&) = delete;
    PipelineCondition& operator=(const PipelineCondition&) = delete;
    void notify_one() { ::WakeConditionVariable(&condition_); }
    void notify_all() { ::WakeAllConditionVariable(&condition_); }
    template <typename Predicate>
    void wait(std::unique_lock<PipelineMutex>& lock, Predicate ready) {
        while (!ready())
            ::SleepConditionVariableSRW(&condition_, lock.mutex()->native(), INFINITE, 0);
    }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace repair

#else
#include <condition_variable>
#include <mutex>

namespace repair {
using PipelineMutex = std::mutex;
using PipelineCondition = std::condition_variable;
}  // namespace repair
#endif
