/*
 * Tests or resets one file given by its path, both through CheckDataFileAtPath, whose result is
 * returned as it is.
 */
#include "repair/status_word.h"

#include "repair/file_services.h"

namespace repair {

bool IsBadFile(const std::string& path) {
    return files::CheckDataFileAtPath(path, files::StatusAction::Test);
}

bool ResetBadFile(const std::string& path) {
    return files::CheckDataFileAtPath(path, files::StatusAction::Reset);
}

}  // namespace repair
