// Loaded into qdrfix-cli by the tests (LD_PRELOAD):
// - raises the signal QDRFIX_TEST_SIGNAL in the process at its
//   QDRFIX_TEST_AT_WRITE-th write of a status word, just before that write,
//   so that a stop asked for from outside lands at a known point;
// - with QDRFIX_TEST_READ_DELAY_MS, waits that long before each read of a
//   status word, so that a scan is slow enough to be watched;
// - with QDRFIX_TEST_FAIL_SYNCFS, fails each syncfs with EIO, as a disk that
//   lost what it was given.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> g_writes{0};

void RaiseAtItsWrite(off_t offset, size_t size) {
    if (offset != 108 || size != 2) return;
    const char* signal = std::getenv("QDRFIX_TEST_SIGNAL");
    const char* at = std::getenv("QDRFIX_TEST_AT_WRITE");
    if (signal == nullptr || at == nullptr) return;
    if (++g_writes == std::atoi(at)) ::raise(std::atoi(signal));
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
    static const auto real = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, "pwrite"));
    RaiseAtItsWrite(offset, size);
    return real(fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    return pwrite(fd, data, size, offset);
}

extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
    static const char* delay = std::getenv("QDRFIX_TEST_READ_DELAY_MS");
    if (delay != nullptr && offset == 108 && size == 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    return real(fd, data, size, offset);
}

extern "C" ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
    return pread(fd, data, size, offset);
}

extern "C" int syncfs(int fd) {
    using Syncfs = int (*)(int);
    static const auto real = reinterpret_cast<Syncfs>(::dlsym(RTLD_NEXT, "syncfs"));
    if (std::getenv("QDRFIX_TEST_FAIL_SYNCFS") != nullptr) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
