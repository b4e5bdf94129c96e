/*
 * Holds a chosen ReadFile or FindFirstFileExW call at a gate before it reaches the system. The
 * linker sends the program's calls to the two wrappers, which pass through their gate and then
 * call the real function. A test arms a gate, lets the work start on another thread, waits for the
 * arrival, acts, and opens the gate. Both sides meet on the gate's mutex and condition variable.
 */
#include "tests/windows_gates.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace {

// One call held until the test lets it go.
class Gate {
public:
    void Arm(unsigned passing, unsigned holdSeconds) {
        const std::lock_guard held(lock_);
        armed_ = true;
        toPass_ = passing;
        hold_ = holdSeconds;
        arrived_ = false;
        open_ = false;
    }
    // Called by the wrapped function; holds the call it is armed for.
    void Pass() {
        // Has to be a unique_lock: wait_for releases it while waiting, or Open could not get in.
        std::unique_lock held(lock_);
        if (!armed_) return;
        // Armed with 2, the first two calls count down to 1 and 0 and go through; the third is
        // held.
        if (toPass_ > 0) {
            --toPass_;
            return;
        }
        // Disarmed before the wait, so that calls from other threads pass while this one is held.
        armed_ = false;
        arrived_ = true;
        changed_.notify_all();
        // Ends when opened or after hold_ seconds; either way the caller goes on to the real
        // function.
        changed_.wait_for(held, std::chrono::seconds(hold_), [this] { return open_; });
    }
    // arrived_ stays set until the next Arm, so a wait begun after the arrival returns at once.
    bool WaitForArrival(unsigned milliseconds) {
        std::unique_lock held(lock_);
        return changed_.wait_for(held, std::chrono::milliseconds(milliseconds),
                                 [this] { return arrived_; });
    }
    void Open() {
        const std::lock_guard held(lock_);
        // Also lets through a call that has not come to the gate yet.
        armed_ = false;
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool armed_ = false;
    unsigned toPass_ = 0;
    unsigned hold_ = 10;
    bool arrived_ = false;
    bool open_ = false;
};

Gate reads;
Gate listings;
std::mutex partLock;
std::wstring listingPart;

BOOL WINAPI GatedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                          LPOVERLAPPED overlapped);
HANDLE WINAPI GatedFindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data,
                                    FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags);

}  // namespace

// The imports that the linker gives the program's calls instead of the
// system's own.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
extern decltype(&::ReadFile) __real___imp_ReadFile;
decltype(&::ReadFile) __wrap___imp_ReadFile = &GatedReadFile;
extern decltype(&::FindFirstFileExW) __real___imp_FindFirstFileExW;
decltype(&::FindFirstFileExW) __wrap___imp_FindFirstFileExW = &GatedFindFirstFileExW;
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

BOOL WINAPI GatedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                          LPOVERLAPPED overlapped) {
    reads.Pass();
    return __real___imp_ReadFile(file, buffer, size, got, overlapped);
}

HANDLE WINAPI GatedFindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data,
                                    FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) {
    bool wanted = false;
    {
        // Released before Pass, which can wait for seconds: other listings need this lock too.
        const std::lock_guard held(partLock);
        wanted =
            !listingPart.empty() && std::wstring(pattern).find(listingPart) != std::wstring::npos;
    }
    if (wanted) listings.Pass();
    return __real___imp_FindFirstFileExW(pattern, level, data, search, filter, flags);
}

}  // namespace

namespace testing_support {

void ArmReadGate(unsigned passing, unsigned holdSeconds) { reads.Arm(passing, holdSeconds); }
bool WaitForGatedRead(unsigned milliseconds) { return reads.WaitForArrival(milliseconds); }
void OpenReadGate() { reads.Open(); }

void ArmListingGate(const wchar_t* part) {
    {
        const std::lock_guard held(partLock);
        listingPart = part;
    }
    listings.Arm(0, 10);
}
bool WaitForGatedListing(unsigned milliseconds) { return listings.WaitForArrival(milliseconds); }
void OpenListingGate() {
    listings.Open();
    const std::lock_guard held(partLock);
    listingPart.clear();
}

}  // namespace testing_support
