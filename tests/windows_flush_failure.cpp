/*
 * Puts a wrapper in place of the program's import of FlushFileBuffers, so that a test can choose
 * by path which flushes fail. FailFlushesOf stores the text under a lock; the wrapper looks for it
 * in the path of the handle and either fails or calls the system's function.
 */
#include "tests/windows_flush_failure.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "repair/platform/file_services.h"

namespace {

std::mutex partLock;
std::wstring failingPart;

BOOL WINAPI FailingFlushFileBuffers(HANDLE file);

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
extern decltype(&::FlushFileBuffers) __real___imp_FlushFileBuffers;
decltype(&::FlushFileBuffers) __wrap___imp_FlushFileBuffers = &FailingFlushFileBuffers;
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

BOOL WINAPI FailingFlushFileBuffers(HANDLE file) {
    // Copied so that the lock is not held during the path query or the flush.
    std::wstring part;
    {
        const std::lock_guard held(partLock);
        part = failingPart;
    }
    if (!part.empty()) {
        wchar_t name[1024];
        const DWORD length = ::GetFinalPathNameByHandleW(file, name, 1024, FILE_NAME_NORMALIZED);
        // 0 is a failed query and 1024 or more a name too long for the buffer: both go on to the
        // real flush.
        if (length > 0 && length < 1024 &&
            std::wstring(name, length).find(part) != std::wstring::npos) {
            ::SetLastError(ERROR_IO_DEVICE);
            return FALSE;
        }
    }
    return __real___imp_FlushFileBuffers(file);
}

}  // namespace

namespace testing_support {

void FailFlushesOf(const char* part) {
    const std::lock_guard held(partLock);
    failingPart = repair::files::Widen(part);
}

}  // namespace testing_support
