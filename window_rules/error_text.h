#pragma once

// What the error box says, the same in every window. Texts are UTF-8.

#include <exception>
#include <string>

namespace window_rules {

// The box's main text: the message, with "." added when its last character
// sorts after ".".
std::string ErrorBoxText(const std::string& message);

// The box's title: the program file's name without its folder, cut at its
// first '.', every character after the first in lower case.
std::string ErrorBoxTitle(const std::string& programPath);

// The line under the main text: the file where the message does not name it,
// and why, in Japanese, joined by "：". Empty when there is nothing to add.
std::string ErrorBoxDetail(const std::exception& error);

// Whether `message` names `path` whole: not only as the start of a longer
// path, as a journal's path names the folder it should be in.
bool MessageNamesPath(const std::string& message, const std::string& path);

// The same, in its two parts, for a window that lays them out itself.
struct ErrorDetail {
    std::string file;    // empty where the message names it
    std::string reason;  // empty where there is none
};
ErrorDetail ErrorBoxDetailParts(const std::exception& error);

}  // namespace window_rules
