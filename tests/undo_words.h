#pragma once

// Undo's reasons in the English words that qdrfix-cli prints, for the tests
// that check what undo says of each file.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "repair/journal/journal.h"
#include "window_rules/cause_words.h"

namespace testing_support {

inline std::string InWords(const repair::UndoReason& reason) {
    return window_rules::UndoReasonWords(reason, window_rules::Language::English);
}

// Path to reason, of a report's leftAlone or unsure.
inline std::map<std::string, std::string> InWords(
    const std::vector<std::pair<std::string, repair::UndoReason>>& files) {
    std::map<std::string, std::string> words;
    for (const auto& [path, reason] : files) words.emplace(path, InWords(reason));
    return words;
}

}  // namespace testing_support
