#pragma once

// Names are bytes; these tell where they are valid UTF-8, and write a byte
// that is not as \xHH, for the journal and for the windows alike.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace repair {

// The length of the valid UTF-8 sequence at `at`, with its code point; 0 when
// the byte there does not start one (overlong forms and surrogates included).
inline std::size_t Utf8Sequence(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        minimum = 0x80;
        codePoint = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        minimum = 0x800;
        codePoint = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        minimum = 0x10000;
        codePoint = lead & 0x07u;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3Fu);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Appends the byte's two hexadecimal digits, upper-case.
inline void AppendHexByte(std::string& out, unsigned char byte) {
    constexpr char kHex[] = "0123456789ABCDEF";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// Appends \xHH, upper-case.
inline void AppendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    AppendHexByte(out, byte);
}

}  // namespace repair
