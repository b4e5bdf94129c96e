/*
 * Takes one list of paths out of another by counting, so that repeated rows go one for one.
 */
#include "window_rules/result_rows.h"

#include <string_view>
#include <unordered_map>

namespace window_rules {

std::vector<std::string> StillBadAfterStop(const std::vector<std::string>& listed,
                                           const std::vector<std::string>& reset) {
    std::unordered_map<std::string_view, std::size_t> toRemove;
    for (const std::string& path : reset) ++toRemove[path];
    std::vector<std::string> rows;
    rows.reserve(listed.size());
    for (const std::string& path : listed) {
        const auto it = toRemove.find(path);
        // Listing a, b, a with a reset once leaves b, a: the first match uses up the count.
        if (it != toRemove.end() && it->second > 0) {
            --it->second;
            continue;
        }
        rows.push_back(path);
    }
    return rows;
}

}  // namespace window_rules
