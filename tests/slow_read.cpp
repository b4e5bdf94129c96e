/*
 * Takes the place of pread at link time and sleeps before each real read while the shared delay is
 * not zero.
 */
#include "tests/slow_read.h"

#include <unistd.h>

namespace testing_support {
std::atomic<int> g_readDelayUs{0};
}  // namespace testing_support

extern "C" ssize_t __real_pread(int fd, void* buf, size_t count, off_t offset);
extern "C" ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset) {
    if (const int delay = testing_support::g_readDelayUs.load())
        ::usleep(static_cast<useconds_t>(delay));
    return __real_pread(fd, buf, count, offset);
}
