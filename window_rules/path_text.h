#pragma once

// How a typed or pasted folder text becomes the folder to scan, the same in
// every window and in qdrfix-cli.

#include <string>
#include <string_view>

namespace window_rules {

// The text without the double quotes that enclose it, as Explorer's
// 「パスとしてコピー」 puts them; any other text as it is.
std::string UnquotedPath(std::string_view text);

}  // namespace window_rules
