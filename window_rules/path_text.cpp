/*
 * Converts path text between the forms that windows, shells and URIs need, and turns shown text
 * back into bytes. Paths are handled purely as strings, without asking the file system, and bytes
 * outside UTF-8 are kept or escaped rather than replaced. ShownPath and PathOfShown are a pair, so
 * a change to the escape in one must be matched in the other. AbsoluteFolder rests on the
 * separator and root helpers, which differ between Windows and other systems. The functions share
 * no state.
 */
#include "window_rules/path_text.h"

#include <algorithm>
#include <cstdint>

#include "repair/utf8.h"

namespace window_rules {
namespace {

// Besides the ASCII controls, this takes in U+0080 to U+009F and the line and paragraph separators
// U+2028 and U+2029, which could also split a row.
bool IsControl(std::uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

#if defined(_WIN32)
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
constexpr char kSeparator = '\\';
// How much of a path is its root: "C:\", "\\server\share\", "\".
std::size_t RootLength(std::string_view path) {
    // Steps over server and share, each with its separator if present: for "\\server\share\x" the
    // position goes 2, 9, 15, and 15 is the root's length.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t at = 2;
        for (int part = 0; part < 2 && at <= path.size(); ++part) {
            while (at < path.size() && !IsSeparator(path[at])) ++at;
            if (at < path.size()) ++at;
        }
        return std::min(at, path.size());
    }
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}
// One leading separator alone does not count as absolute here, since it lacks a drive;
// AbsoluteFolder takes the drive from the current folder.
bool IsAbsolute(std::string_view path) {
    // "\\x" and "C:\x"; "C:x" names a folder of that drive's own current
    // folder, which the tree does not move, and is left as it is too.
    return (path.size() >= 2 && path[1] == ':') ||
           (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}
#else
bool IsSeparator(char c) { return c == '/'; }
constexpr char kSeparator = '/';
std::size_t RootLength(std::string_view path) { return !path.empty() && path[0] == '/' ? 1 : 0; }
bool IsAbsolute(std::string_view path) { return !path.empty() && path[0] == '/'; }
#endif

}  // namespace

std::string UnquotedPath(std::string_view text) {
    // The size check keeps a lone quote, which is both front and back, from being taken as a pair.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return std::string(text);
}

std::string ShownPath(std::string_view bytes) {
    // <HH>, not \xHH: a Japanese font draws '\' as a yen sign. '<' itself is
    // escaped so that no name can pass for another.
    const auto escape = [](std::string& out, unsigned char byte) {
        out += '<';
        repair::AppendHexByte(out, byte);
        out += '>';
    };
    std::string shown;
    shown.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::uint32_t codePoint = 0;
        const std::size_t length = repair::Utf8Sequence(bytes, at, codePoint);
        // An invalid sequence gives up one byte only, so decoding resumes at the very next byte
        // and valid text after it is still shown.
        if (length == 0 || codePoint == '<') {
            escape(shown, static_cast<unsigned char>(bytes[at++]));
            continue;
        }
        // A control character may take several bytes, and each gets its own escape: U+2028 is E2
        // 80 A8 and becomes three.
        if (IsControl(codePoint)) {
            for (std::size_t i = 0; i < length; ++i)
                escape(shown, static_cast<unsigned char>(bytes[at + i]));
        } else {
            shown.append(bytes, at, length);
        }
        at += length;
    }
    return shown;
}

std::string PathOfShown(std::string_view shown) {
    std::string bytes;
    bytes.reserve(shown.size());
    for (std::size_t at = 0; at < shown.size(); ++at) {
        // The bound makes sure the closing '>' exists before it is read. "<41>" gives 4 * 16 + 1 =
        // 65, the byte 'A'; a '<' that starts no full escape is copied as it is.
        if (shown[at] == '<' && at + 3 < shown.size() && shown[at + 3] == '>') {
            const int high = HexDigit(shown[at + 1]), low = HexDigit(shown[at + 2]);
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                // Together with the loop's own increment this passes the four characters of the
                // escape.
                at += 3;
                continue;
            }
        }
        bytes += shown[at];
    }
    return bytes;
}

std::string AbsoluteFolder(std::string_view folder, std::string_view current) {
    if (IsAbsolute(folder) || current.empty()) return std::string(folder);
    std::string base(current);
    const std::size_t root = RootLength(base);
#if defined(_WIN32)
    // A leading separator names the root of the current folder's drive.
    if (!folder.empty() && IsSeparator(folder[0])) {
        // With "C:\work" as current, "\data" keeps only "C:\" and becomes "C:\data".
        base.resize(root);
        while (!folder.empty() && IsSeparator(folder.front())) folder.remove_prefix(1);
    }
#endif
    while (base.size() > root && IsSeparator(base.back())) base.pop_back();
    // Taken before the loop below uses up the folder, so that a closing separator can be put back
    // at the end.
    const bool trailing = !folder.empty() && IsSeparator(folder.back());
    std::string rest;
    while (!folder.empty()) {
        std::size_t end = 0;
        while (end < folder.size() && !IsSeparator(folder[end])) ++end;
        const std::string_view name = folder.substr(0, end);
        folder.remove_prefix(end);
        while (!folder.empty() && IsSeparator(folder.front())) folder.remove_prefix(1);
        if (name.empty() || name == ".") continue;
        // Only a ".." before the first kept name is resolved; after a name that may be a link,
        // cutting text could lead elsewhere. Against "/home/u", "../a/../b" becomes
        // "/home/a/../b".
        if (rest.empty() && name == "..") {
            // The current folder is the system's own spelling, without links.
#if defined(_WIN32)
            const std::size_t cut = base.find_last_of("\\/");
#else
            const std::size_t cut = base.find_last_of('/');
#endif
            // Never cuts into the root: ".." from "/home" leaves "/", and from "/" it stays there.
            base.resize(cut == std::string::npos || cut < root ? root : cut);
            continue;
        }
        if (!rest.empty()) rest += kSeparator;
        rest += name;
    }
    if (!rest.empty()) {
        // A base that is just a root already ends in a separator and must not get a second one.
        if (base.empty() || !IsSeparator(base.back())) base += kSeparator;
        base += rest;
    }
    if (trailing && (base.empty() || !IsSeparator(base.back()))) base += kSeparator;
    return base;
}

std::vector<std::string> LineBreakParts(std::string_view text, std::string_view path) {
    std::vector<std::string> parts;
    // The separator stays at the end of its piece, so joining the pieces loses nothing.
    const auto splitAfter = [&parts](std::string_view run, char separator) {
        while (!run.empty()) {
            const std::size_t at = run.find(separator);
            const std::size_t end = at == std::string_view::npos ? run.size() : at + 1;
            parts.emplace_back(run.substr(0, end));
            run.remove_prefix(end);
        }
    };
    // An empty path would be found at position 0, so it is treated as absent. For "Open /a/b c
    // now" with path "/a/b c" the pieces are "Open ", "/", "a/", "b c", " " and "now".
    const std::size_t at = path.empty() ? std::string_view::npos : text.find(path);
    if (at == std::string_view::npos) {
        splitAfter(text, ' ');
    } else {
        splitAfter(text.substr(0, at), ' ');
        splitAfter(path, '/');
        splitAfter(text.substr(at + path.size()), ' ');
    }
    return parts;
}

std::string FileUri(std::string_view path) {
    std::string uri = "file://";
    uri.reserve(uri.size() + path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            repair::AppendHexByte(uri, byte);
        }
    }
    return uri;
}

std::string ShellQuoted(std::string_view path) {
    // Without quotes an empty path would vanish from the command line instead of being an empty
    // argument.
    if (path.empty()) return "''";
    bool plain = true, printable = true;
    for (std::size_t at = 0; at < path.size();) {
        const auto c = static_cast<unsigned char>(path[at]);
        std::uint32_t codePoint = 0;
        const std::size_t length = repair::Utf8Sequence(path, at, codePoint);
        // One such byte settles the $'…' form for the whole path, so the check can stop here.
        if (length == 0 || c < 0x20 || c == 0x7F) {
            printable = false;
            plain = false;
            break;
        }
        // Letters of any script are plain in a shell word; of ASCII, only these.
        const bool safe =
            c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            (c >= '0' && c <= '9') ||
            std::string_view("/._-+,:@%=").find(static_cast<char>(c)) != std::string_view::npos;
        if (!safe) plain = false;
        at += length;
    }
    if (plain) return std::string(path);
    std::string quoted;
    if (printable) {
        quoted = "'";
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    quoted = "$'";
    for (std::size_t at = 0; at < path.size();) {
        const auto c = static_cast<unsigned char>(path[at]);
        std::uint32_t codePoint = 0;
        const std::size_t length = repair::Utf8Sequence(path, at, codePoint);
        if (length == 0 || c < 0x20 || c == 0x7F) {
            repair::AppendByteEscape(quoted, c);
            ++at;
            continue;
        }
        // Inside $'…' a bare quote would end the string and a bare backslash would start an
        // escape.
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted.append(path.substr(at, length));
        at += length;
    }
    return quoted + "'";
}

}  // namespace window_rules
