/*
 * Recognizes data files by the end of their name, and tests or resets a single file by handing its
 * path to TakeDataFileAtPath with the action wanted.
 */
#include "repair/data_file/status_word.h"

#include <cstddef>

#include "repair/data_file/write_path.h"

namespace repair {
namespace {

constexpr std::string_view kExtension = ".qdr";

}  // namespace

bool HasDataExtension(std::string_view name) {
    return name.size() >= kExtension.size() &&
           name.substr(name.size() - kExtension.size()) == kExtension;
}

bool HasDataExtensionInOtherCase(std::string_view name) {
    if (name.size() < kExtension.size() || HasDataExtension(name)) return false;
    const std::string_view tail = name.substr(name.size() - kExtension.size());
    for (std::size_t i = 0; i < kExtension.size(); ++i) {
        const char c = tail[i];
        // Folds only ASCII capitals, whatever the locale: 'Q' - 'A' + 'a' is 'q', so ".QDR"
        // matches.
        if (c != kExtension[i] && !(c >= 'A' && c <= 'Z' && c - 'A' + 'a' == kExtension[i]))
            return false;
    }
    return true;
}

bool IsBadFile(const std::string& path) {
    return files::TakeDataFileAtPath(path, files::StatusAction::Test);
}

bool ResetBadFile(const std::string& path) {
    return files::TakeDataFileAtPath(path, files::StatusAction::Reset);
}

}  // namespace repair
