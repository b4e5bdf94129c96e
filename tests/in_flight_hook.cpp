/*
 * Link-time wrappers around openat and pread run one prepared change at a fixed point of a scan.
 * ArmInFlightChange stores the change and the calling thread; the wrappers then pass the names
 * they see to Notice, opens before the real call and reads after it. DisarmInFlightChange ends
 * this and tells whether the change ran.
 */
#include "tests/in_flight_hook.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <thread>

namespace testing_support {
namespace {

// Recursive: the change itself may open files.
std::recursive_mutex g_mutex;
// Atomic, so the wrappers can skip the lock while nothing is armed; Notice checks it again under
// g_mutex.
std::atomic<bool> g_armed{false};
bool g_ran = false;
InFlightChange g_change;
std::thread::id g_scanThread;

// "/d/b.qdr" ends with the name "b.qdr", but "/d/ab.qdr" does not: a slash must come before it.
bool EndsWithName(const std::string& path, const std::string& name) {
    return path == name || (path.size() > name.size() &&
                            path.compare(path.size() - name.size(), name.size(), name) == 0 &&
                            path[path.size() - name.size() - 1] == '/');
}

std::string NameOfDescriptor(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Runs the change once, if `seen` is the name it waits for on this thread.
void Notice(const std::string& seen, bool afterRead) {
    std::lock_guard lock(g_mutex);
    if (!g_armed || g_ran) return;
    const bool scanThread = std::this_thread::get_id() == g_scanThread;
    if (scanThread ? afterRead || !EndsWithName(seen, g_change.before)
                   : !afterRead || !EndsWithName(seen, g_change.target))
        return;
    // Set before the call, or a file opened by the change would re-enter Notice and could start it
    // again.
    g_ran = true;
    g_change.change();
}

}  // namespace

void ArmInFlightChange(InFlightChange change) {
    std::lock_guard lock(g_mutex);
    g_change = std::move(change);
    g_scanThread = std::this_thread::get_id();
    g_ran = false;
    g_armed = true;
}

bool DisarmInFlightChange() {
    std::lock_guard lock(g_mutex);
    g_armed = false;
    return g_ran;
}

}  // namespace testing_support

extern "C" {
int __real_openat(int dirFd, const char* path, int flags, ...);
int __wrap_openat(int dirFd, const char* path, int flags, ...) {
    mode_t mode = 0;
    // The caller passes a mode only with O_CREAT here; reading an absent argument is undefined.
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if ((flags & O_DIRECTORY) == 0 && testing_support::g_armed.load())
        testing_support::Notice(path, false);
    return __real_openat(dirFd, path, flags, mode);
}

ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);
ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
    const ssize_t n = __real_pread(fd, buffer, count, offset);
    if (testing_support::g_armed.load()) {
        // The name lookup and the change may overwrite the errno that a failed pread left for the
        // caller.
        const int error = errno;
        testing_support::Notice(testing_support::NameOfDescriptor(fd), true);
        errno = error;
    }
    return n;
}
}
