#include "window_rules/path_text.h"

namespace window_rules {

std::string UnquotedPath(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

}  // namespace window_rules
