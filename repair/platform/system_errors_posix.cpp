// What an errno means, in one place.
#include <cerrno>
#include <cstring>

#include "repair/error.h"

namespace repair {

const std::error_category& SystemErrorCategory() noexcept { return std::generic_category(); }

// A lock held elsewhere shows as EWOULDBLOCK when the attempt does not wait; ELOOP is what open
// gives for a link under O_NOFOLLOW.
Cause CauseOfSystemError(int errorNumber) {
    if (errorNumber == EWOULDBLOCK) return Cause::Locked;
    if (errorNumber == ELOOP) return Cause::SymbolicLink;
    return Cause::System;
}

std::string SystemErrorText(int errorNumber) { return std::strerror(errorNumber); }

}  // namespace repair
