#pragma once

// What the result list holds, the same in every window.

#include <string>
#include <vector>

namespace window_rules {

// The rows left after a rewrite that stopped part way: the listed paths in
// their order, less the ones it reset. Each reset path takes away one row,
// as the list may name a file twice.
std::vector<std::string> StillBadAfterStop(const std::vector<std::string>& listed,
                                           const std::vector<std::string>& reset);

}  // namespace window_rules
