#include "repair/data_file/status_word.h"

#include "repair/data_file/write_path.h"

namespace repair {

bool HasDataExtension(std::string_view name) {
    constexpr std::string_view kExtension = ".qdr";
    return name.size() >= kExtension.size() &&
           name.substr(name.size() - kExtension.size()) == kExtension;
}

bool IsBadFile(const std::string& path) {
    return files::TakeDataFileAtPath(path, files::StatusAction::Test);
}

bool ResetBadFile(const std::string& path) {
    return files::TakeDataFileAtPath(path, files::StatusAction::Reset);
}

}  // namespace repair
