#pragma once

#include <functional>
#include <string>

#include "repair/error.h"

namespace testing_support {

// The message of the repair::Error that `call` raises, or "(no error)".
inline std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const repair::Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace testing_support
