#pragma once

// A dialog laid out in memory, in dialog units: the system scales it to the
// font, gives it Tab, Return and Esc, and runs it modally.

#include <windows.h>

#include <string>
#include <vector>

namespace win32 {

struct DialogControl {
    std::wstring type;  // a window class: L"BUTTON", L"EDIT", L"STATIC", WC_LISTVIEWW...
    std::wstring text;
    WORD id;
    DWORD style;  // WS_CHILD | WS_VISIBLE are added
    short x, y, width, height;
};

struct DialogLayout {
    std::wstring title;
    std::wstring fontFace;
    WORD fontPoints;
    short width, height;
    std::vector<DialogControl> controls;
};

// The template, DWORD-aligned, for DialogBoxIndirectParamW.
std::vector<DWORD> DialogTemplate(const DialogLayout& layout);

}  // namespace win32
