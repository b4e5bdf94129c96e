#pragma once

// Linked with -Wl,--wrap=__imp_FlushFileBuffers: the flush of a file whose
// path holds a given text fails, as a disk or server that cannot put a write
// on storage makes it fail.

namespace testing_support {

// Flushes of files whose path holds `part` fail with ERROR_IO_DEVICE; an
// empty `part` lets every flush through again.
void FailFlushesOf(const char* part);

}  // namespace testing_support
