#pragma once

// How a typed or pasted folder text becomes the folder to scan, the same in
// every window and in qdrfix-cli; and how a path's bytes are shown.

#include <string>
#include <string_view>
#include <vector>

namespace window_rules {

// The text without the double quotes that enclose it, as Explorer's
// 「パスとしてコピー」 puts them; any other text as it is.
std::string UnquotedPath(std::string_view text);

// A path's bytes as a row shows them, in UTF-8: a byte that is not part of
// valid UTF-8 as <NN> (hexadecimal), and the bytes of a control character (a
// newline, say) and of '<' the same way, so that no name turns into U+FFFD,
// splits a row or reads as another name; a backslash stays as it is.
std::string ShownPath(std::string_view bytes);

// The bytes that ShownPath showed as `shown`: each <NN> (two hexadecimal
// digits) is that byte again, and any other text stays as it is, so a
// shown path typed back names the same file.
std::string PathOfShown(std::string_view shown);

// A folder given at start or dropped, made absolute against `current`, the
// current folder when it was given: the tree moves the current folder, and
// what the path box names must not move with it. Leading "." and ".."
// are taken against `current` (no link lies in it); what follows is kept
// as given. An absolute folder, or any folder when `current` is empty
// (unknown), is returned as it is. Typed text is not made absolute: it
// names a folder under the one the tree shows.
std::string AbsoluteFolder(std::string_view folder, std::string_view current);

// Where a message's lines may break: after a '/' of the path it names (a
// name is never cut), after a space elsewhere. The pieces between, in order,
// join back into `text`; `path` may be empty or not in it.
std::vector<std::string> LineBreakParts(std::string_view text, std::string_view path);

// The file: URI that names a local path's exact bytes, percent-encoded.
std::string FileUri(std::string_view path);

// The path as a POSIX shell reads back its exact bytes, quoted only where
// it needs to be: as it is when every byte is plain, in '…' when none is a
// control byte or outside UTF-8, else in $'…' with such bytes as \xHH.
std::string ShellQuoted(std::string_view path);

}  // namespace window_rules
