#pragma once

// Linked with -Wl,--wrap=pread: makes each of the core's status-word reads
// take this many microseconds longer, so that a scan is slow enough to watch.

#include <atomic>

namespace testing_support {
extern std::atomic<int> g_readDelayUs;
}  // namespace testing_support
