#pragma once

// Another program changing a data file while a scan has it in flight, made
// deterministic through the core's openat and pread (linked with --wrap).

#include <functional>
#include <string>

namespace testing_support {

struct InFlightChange {
    std::string target;  // name of the file that is changed
    std::string before;  // name of the file listed just before it
    std::function<void()> change;
};

// Arms `change` for the next scan on the calling thread, to run once: when a
// pool thread has read the target ahead of its turn (right after that read),
// or when the scan's own thread opens the file before it, as a scan that
// takes one file at a time does before the target's turn.
void ArmInFlightChange(InFlightChange change);
// Disarms it; true if it ran.
bool DisarmInFlightChange();

}  // namespace testing_support
