#pragma once

#include <stdexcept>
#include <string>

namespace repair {

// Every failure of the core; what() is the message shown to the user (UTF-8,
// with any path left as the file system's bytes).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string OpenErrorMessage(const std::string& path);
std::string WriteErrorMessage(const std::string& path);
inline constexpr const char* kReadErrorMessage = "ストリームからの読み込みエラー";
inline constexpr const char* kNoFolderMessage = "フォルダが指定されていません";

}  // namespace repair
