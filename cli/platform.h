#pragma once

// What qdrfix-cli does differently per platform: the words for a system
// error, and how text reaches the terminal.
#include <cstdio>
#include <string>
#include <string_view>

namespace cli {

// The system's own words for an error number that the core carries (errno
// on Linux, a Win32 error code on Windows).
std::string SystemErrorText(int errorNumber);
bool TooManyOpenFiles(int errorNumber);

// Writes UTF-8 text to stdout or stderr as the terminal needs it.
void Write(std::FILE* stream, std::string_view text);

// Help texts that say what this platform does.
extern const char* const kClearAttributesHelp;
extern const char* const kOutputHelp;

}  // namespace cli
