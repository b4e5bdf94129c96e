#include <cerrno>

#include "cli/platform.h"

namespace cli {

void Write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// SIGPIPE is ignored (see main), so a reader that has gone is EPIPE.
bool ReaderGone() { return errno == EPIPE; }

const char* const kClearAttributesHelp =
    "Give each read-only .qdr file the owner's write bit just before it is opened; no other "
    "file or folder is changed";
const char* const kOutputHelp = "";

}  // namespace cli
