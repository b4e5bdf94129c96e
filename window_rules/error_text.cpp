/*
 * Builds the texts of an error box: its title, its main text and a line of detail. The detail is
 * first made as two parts, file and reason, which ErrorBoxDetail then joins. The reason comes from
 * CauseWords, so only a repair::Error can have one.
 */
#include "window_rules/error_text.h"

#include "repair/error.h"
#include "window_rules/cause_words.h"

namespace window_rules {
namespace {

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string ErrorBoxText(const std::string& message) {
    // Every byte of a multi-byte UTF-8 character sorts after '.', as does
    // the character itself.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string ErrorBoxTitle(const std::string& programPath) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // string.
    std::string name = programPath.substr(programPath.find_last_of("/\\") + 1);
    name = name.substr(0, name.find('.'));
    // Past the first character, which may take several bytes.
    std::size_t i = name.empty() ? 0 : 1;
    while (i < name.size() && IsUtf8Continuation(name[i])) ++i;
    // Only ASCII capitals change, so multi-byte characters stay whole: "MyTool" becomes "Mytool".
    for (; i < name.size(); ++i)
        if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    return name;
}

bool MessageNamesPath(const std::string& message, const std::string& path) {
    // The search goes on after a rejected match: in "/a/b: /a" the first "/a" is followed by a
    // slash, the second ends the message and counts.
    for (std::size_t at = message.find(path); at != std::string::npos;
         at = message.find(path, at + 1)) {
        const std::size_t end = at + path.size();
        if (end == message.size() || (message[end] != '/' && message[end] != '\\')) return true;
    }
    return false;
}

ErrorDetail ErrorBoxDetailParts(const std::exception& error) {
    const auto* coreError = dynamic_cast<const repair::Error*>(&error);
    // The refusal of a folder changed since it was listed says it all.
    if (coreError == nullptr ||
        dynamic_cast<const repair::FolderNotAsListed*>(coreError) != nullptr)
        return {};
    ErrorDetail detail;
    const std::string& path = coreError->path();
    // An empty path would be found in any message, so it is ruled out first.
    if (!path.empty() && !MessageNamesPath(error.what(), path)) detail.file = path;
    detail.reason = CauseWords(*coreError, Language::Japanese);
    return detail;
}

std::string ErrorBoxDetail(const std::exception& error) {
    const ErrorDetail parts = ErrorBoxDetailParts(error);
    // With one part empty, the sum is the other part without a colon.
    if (parts.file.empty() || parts.reason.empty()) return parts.file + parts.reason;
    return parts.file + "：" + parts.reason;
}

}  // namespace window_rules
