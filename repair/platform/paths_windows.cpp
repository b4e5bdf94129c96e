// Paths on Windows: UTF-8 to UTF-16 and back, the long form, shares and links.
#include <cstring>

#include "repair/platform/file_services.h"

namespace repair::files {

// A byte that starts no accepted sequence becomes U+FFFD and the scan goes on at the next byte, so
// bad input never fails. No sequence gives more units than it has bytes, so the reserved size is
// enough.
std::wstring Widen(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        std::uint32_t code = 0xFFFD;
        std::size_t length = 1;
        if (c < 0x80) {
            code = c;
        } else {
            // 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start an
            // overlong one: all get 0.
            const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (need != 0 && need <= 4 && i + need <= n && c < 0xF5) {
                std::uint32_t value = c & (0x7F >> need);
                std::size_t k = 1;
                for (; k < need && (s[i + k] & 0xC0) == 0x80; ++k)
                    value = value << 6 | (s[i + k] & 0x3F);
                // Keeps out overlong forms: E0 80 AF gives 0x2F, below 0x800, and becomes three
                // U+FFFD. Surrogates pass: ED A0 80 becomes the lone unit 0xD800, which Narrow
                // writes as the same three bytes.
                const std::uint32_t least = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (k == need && value >= least && value <= 0x10FFFF) {
                    code = value;
                    length = need;
                }
            }
        }
        // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
        i += length;
    }
    return out;
}

std::string Narrow(const wchar_t* text, std::size_t length) {
    std::string out;
    out.reserve(length * 3 / 2);
    for (std::size_t i = 0; i < length; ++i) {
        std::uint32_t code = static_cast<std::uint16_t>(text[i]);
        // Only a high unit with a low one after it is joined, and ++i steps over the second. A
        // lone surrogate takes the three-byte form below, so Widen can restore the name.
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) +
                   (static_cast<std::uint16_t>(text[++i]) - 0xDC00);
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | code >> 18));
            out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::wstring LongPath(const std::string& path) {
    const std::wstring wide = Widen(path);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.empty()) return wide;
    std::wstring full(wide.size() + MAX_PATH, L'\0');
    for (;;) {
        const DWORD got =
            ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (got == 0) return wide;
        // On success the length comes without the terminator; for a buffer too small, the size
        // needed comes with it, and the loop tries again.
        if (got < full.size()) {
            full.resize(got);
            break;
        }
        full.resize(got);
    }
    if (full.rfind(L"\\\\.\\", 0) == 0) return full;  // a device stays a device
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A mapped drive's path names no share, so the root of its volume is asked for its type. A volume
// that cannot be found counts as not on a share.
bool IsOnShare(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return true;
    std::wstring volume(path.size() + 1, L'\0');
    if (!::GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        return false;
    volume.resize(std::wcslen(volume.c_str()));
    if (volume.rfind(L"\\\\?\\UNC\\", 0) == 0) return true;
    // GetDriveTypeW wants a drive's root as "C:\", not in the long form.
    if (volume.rfind(L"\\\\?\\", 0) == 0 && volume.size() > 5 && volume[5] == L':')
        volume.erase(0, 4);
    return ::GetDriveTypeW(volume.c_str()) == DRIVE_REMOTE;
}

// A reparse point whose tag is no name surrogate does not stand for another name, so it is no link
// here.
bool IsLink(DWORD attributes, DWORD tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag);
}

bool AttributesOf(HANDLE handle, FILE_ATTRIBUTE_TAG_INFO& info) {
    return ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info) != 0;
}

}  // namespace repair::files
