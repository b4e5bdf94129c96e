/*
 * Packs a DialogLayout into the binary dialog template that Windows reads: header, title and font,
 * then the controls in their order. Everything is gathered as 16-bit words and copied into DWORDs
 * at the end, which gives the result its alignment.
 */
#include "win32/dialog_template.h"

#include <cstring>

namespace win32 {

namespace {

// The words of a template, each part at the alignment the system reads it at.
struct Words {
    std::vector<WORD> words;
    void Word(WORD word) { words.push_back(word); }
    // Low word first, as in memory: 0x00010002 becomes 0x0002, 0x0001.
    void Double(DWORD value) {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Text(const std::wstring& text) {
        for (const wchar_t c : text) Word(static_cast<WORD>(c));
        Word(0);
    }
    void AlignToDouble() {
        if (words.size() % 2 != 0) Word(0);
    }
};

}  // namespace

std::vector<DWORD> DialogTemplate(const DialogLayout& layout) {
    Words out;
    out.Double(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    out.Double(0);
    out.Word(static_cast<WORD>(layout.controls.size()));
    for (const short value : {short{0}, short{0}, layout.width, layout.height})
        out.Word(static_cast<WORD>(value));
    out.Word(0);  // no menu
    out.Word(0);  // the dialog class
    out.Text(layout.title);
    // Size and face are expected here because the style has DS_SETFONT.
    out.Word(layout.fontPoints);
    out.Text(layout.fontFace);
    for (const DialogControl& control : layout.controls) {
        // Each control must start on a DWORD boundary: after 25 words one zero is added, after 26
        // none.
        out.AlignToDouble();
        out.Double(WS_CHILD | WS_VISIBLE | control.style);
        out.Double(0);
        for (const short value : {control.x, control.y, control.width, control.height})
            out.Word(static_cast<WORD>(value));
        out.Word(control.id);
        out.Text(control.type);
        out.Text(control.text);
        out.Word(0);  // no creation data
    }
    // Makes the count even, so that the halving below drops no word.
    out.AlignToDouble();
    std::vector<DWORD> aligned(out.words.size() / 2);
    std::memcpy(aligned.data(), out.words.data(), out.words.size() * sizeof(WORD));
    return aligned;
}

}  // namespace win32
