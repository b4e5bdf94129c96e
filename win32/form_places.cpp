#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <string>

#include "win32/main_form.h"
#include "win32/resource.h"
#include "window_rules/form_layout.h"

// The window's font at its monitor's DPI, and each control's place at the
// client area's size.

namespace {

// The design's font, then Japanese UI fonts that Windows has without its
// Japanese supplemental fonts.
constexpr const wchar_t* kFontFaces[] = {L"ＭＳ Ｐゴシック", L"Yu Gothic UI", L"Meiryo UI",
                                         L"MS UI Gothic"};
constexpr int kFontPixels = 12;
constexpr int kListItemHeight = 12;

// Each control's place in the layout (window_rules/). A height is the design
// font's 12 pixels plus `margin`, and a taller font keeps the margin; the
// list and the tree (-1) keep their height and grow their rows instead.
struct Place {
    int id;
    window_rules::FormControl control;
    int margin;
};
constexpr Place kPlaces[] = {
    {IDC_LABEL1, window_rules::FormControl::Label1, 0},
    {IDC_BUTTON1, window_rules::FormControl::Button1, 13},
    {IDC_EDIT1, window_rules::FormControl::Edit1, 8},
    {IDC_LISTBOX1, window_rules::FormControl::ListBox1, -1},
    {IDC_DIRECTORYOUTLINE1, window_rules::FormControl::DirectoryOutline1, -1},
    {IDC_BUTTON2, window_rules::FormControl::Button2, 13},
    {IDC_LISTNOTE, window_rules::FormControl::ListNote, -1},
};

// The text's height and the label's width in `font`.
struct TextSize {
    int height = 0;
    int labelWidth = 0;
};
TextSize Measure(HWND window, HFONT font, const std::wstring& label) {
    const HDC dc = ::GetDC(window);
    const HGDIOBJ previous = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &size);
    ::SelectObject(dc, previous);
    ::ReleaseDC(window, dc);
    return {static_cast<int>(metrics.tmHeight), static_cast<int>(size.cx)};
}

}  // namespace

// The first of the fonts that is there; else the system's own message font.
std::wstring WindowFontFace() {
    static const std::wstring face = [] {
        for (const wchar_t* face : kFontFaces)
            if (win32::FontPresent(face)) return std::wstring(face);
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
        return std::wstring(metrics.lfMessageFont.lfFaceName);
    }();
    return face;
}

void TForm1::Layout(UINT dpi) {
    const std::wstring face = WindowFontFace();
    win32::Font font(::CreateFontW(-win32::Scale(kFontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE,
                                   FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS,
                                   face.c_str()));
    // Where the font is taller than the design's, rows grow to hold its text.
    const TextSize text = Measure(window_, font.get(), win32::TextOf(label1_));
    dpi_ = dpi;
    textHeight_ = text.height;
    labelWidth_ = text.labelWidth;
    PlaceControls();
    for (const Place& place : kPlaces)
        ::SendMessageW(::GetDlgItem(window_, place.id), WM_SETFONT,
                       reinterpret_cast<WPARAM>(font.get()), TRUE);
    // The old font goes only once no control uses it.
    font_ = std::move(font);
    ::SendMessageW(listBox1_, LB_SETITEMHEIGHT, 0,
                   std::max(win32::Scale(kListItemHeight, dpi), text.height));
    directoryOutline1_->SetDpi(dpi, text.height);
    ::SendMessageW(rowTip_, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    ::SendMessageW(rowTip_, TTM_SETMAXTIPWIDTH, 0, win32::Scale(window_rules::kFormWidth, dpi));
}

// At the client area's size, which WM_GETMINMAXINFO keeps at least the layout's.
void TForm1::PlaceControls() {
    if (directoryOutline1_ == nullptr) return;
    RECT client{};
    ::GetClientRect(window_, &client);
    const int designText = win32::Scale(kFontPixels, dpi_);
    for (const Place& place : kPlaces) {
        const window_rules::ControlPlace at =
            window_rules::PlaceOf(place.control, client.right, client.bottom,
                                  static_cast<int>(dpi_), ::IsWindowVisible(listNote_) != FALSE);
        int width = at.width;
        int height = at.height;
        if (place.margin >= 0 && textHeight_ > designText)
            height = std::max(height, textHeight_ + win32::Scale(place.margin, dpi_));
        if (place.id == IDC_LABEL1) width = std::max(width, labelWidth_ + 1);
        ::SetWindowPos(::GetDlgItem(window_, place.id), nullptr, at.left, at.top, width, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
}
