/*
 * Diverts the program's ReadFile calls to GatedReadFile, which parks one armed read on a condition
 * variable until the gate opens or the wait runs out, then forwards it to the real import. A
 * single mutex guards the three flags shared by the reading thread and the test. The test arms the
 * gate before it starts the read, waits for the arrival, acts, and opens the gate.
 */
#include "tests/windows_read_gate.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

std::mutex lock;
std::condition_variable changed;
bool armed = false;
bool arrived = false;
bool open = false;

BOOL WINAPI GatedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                          LPOVERLAPPED overlapped);

}  // namespace

// The import that the linker gives the program's calls instead of ReadFile's.
extern "C" {
extern decltype(&::ReadFile) __real___imp_ReadFile;  // NOLINT(bugprone-reserved-identifier)
decltype(&::ReadFile) __wrap___imp_ReadFile = &GatedReadFile;  // NOLINT
}

namespace {

BOOL WINAPI GatedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                          LPOVERLAPPED overlapped) {
    {
        std::unique_lock held(lock);
        if (armed) {
            // Cleared under the lock, so that a second thread's read finds the gate unarmed and
            // passes.
            armed = false;
            arrived = true;
            changed.notify_all();
            changed.wait_for(held, std::chrono::seconds(10), [] { return open; });
        }
    }
    return __real___imp_ReadFile(file, buffer, size, got, overlapped);
}

}  // namespace

namespace testing_support {

void ArmReadGate() {
    const std::lock_guard held(lock);
    armed = true;
    // Left set, the flags of an earlier round would end both waits at once.
    arrived = false;
    open = false;
}

bool WaitForGatedRead(unsigned milliseconds) {
    std::unique_lock held(lock);
    return changed.wait_for(held, std::chrono::milliseconds(milliseconds), [] { return arrived; });
}

void OpenReadGate() {
    const std::lock_guard held(lock);
    armed = false;
    open = true;
    changed.notify_all();
}

}  // namespace testing_support
