#include "win32/main_form.h"

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"
#include "win32/resource.h"
#include "window_rules/accessible_text.h"
#include "window_rules/captions.h"
#include "window_rules/error_text.h"
#include "window_rules/form_layout.h"
#include "window_rules/path_text.h"

namespace {

using repair::files::Narrow;
using repair::files::Widen;

constexpr const wchar_t* kClassName = L"TForm1";
constexpr const wchar_t* kCaption = L"VOMTA でｴﾗｰの出るqdrﾌｧｲﾙの書替";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;
// The design's font, then Japanese UI fonts that Windows has without its
// Japanese supplemental fonts.
constexpr const wchar_t* kFontFaces[] = {L"ＭＳ Ｐゴシック", L"Yu Gothic UI", L"Meiryo UI",
                                         L"MS UI Gothic"};
constexpr int kFontPixels = 12;
constexpr int kListItemHeight = 12;
// The window's place, and the client area that holds the layout, at 96 DPI.
constexpr POINT kPosition{200, 111};
constexpr SIZE kClientSize{window_rules::kFormWidth, window_rules::kFormHeight};
constexpr UINT kCopyCommand = 1;
constexpr UINT kOpenFolderCommand = 2;
constexpr UINT_PTR kListSubclass = 1;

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

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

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

// The outer rectangle whose client area is the design's at `dpi`.
RECT OuterRect(UINT dpi) {
    RECT outer{0, 0, win32::Scale(kClientSize.cx, dpi), win32::Scale(kClientSize.cy, dpi)};
    win32::AdjustForFrame(outer, kStyle, kExStyle, dpi);
    return outer;
}

// The folder that a dropped path names: a folder itself, or a file's folder.
std::wstring DroppedFolder(const std::wstring& path) {
    const DWORD attributes =
        ::GetFileAttributesW(repair::files::LongPath(Narrow(path.c_str(), path.size())).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path;
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return {};
    std::wstring folder = path.substr(0, cut);
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    return folder;
}

ATOM RegisterFormClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = procedure;
    form.hInstance = instance;
    form.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_QDRFIX));
    form.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_QDRFIX),
                                                   IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                   ::GetSystemMetrics(SM_CYSMICON), 0));
    form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kClassName;
    return ::RegisterClassExW(&form);
}

// Owns what the clipboard is given until it takes it.
struct GlobalMemory {
    HGLOBAL memory;
    ~GlobalMemory() {
        if (memory != nullptr) ::GlobalFree(memory);
    }
};

}  // namespace

TForm1::TForm1(HINSTANCE instance, std::string treeFolder)
    : instance_(instance), treeFolder_(std::move(treeFolder)) {
    static const ATOM registered = RegisterFormClass(instance, &TForm1::WindowProc);
    (void)registered;
    const UINT dpi = win32::SystemDpi();
    const RECT outer = OuterRect(dpi);
    ::CreateWindowExW(kExStyle, kClassName, kCaption, kStyle, win32::Scale(kPosition.x, dpi),
                      win32::Scale(kPosition.y, dpi), outer.right - outer.left,
                      outer.bottom - outer.top, nullptr, nullptr, instance, this);
    // On a monitor whose DPI differs from the system's, take its size.
    if (window_ != nullptr && win32::DpiOf(window_) != dpi) {
        const UINT own = win32::DpiOf(window_);
        const RECT ownOuter = OuterRect(own);
        ::SetWindowPos(window_, nullptr, win32::Scale(kPosition.x, own),
                       win32::Scale(kPosition.y, own), ownOuter.right - ownOuter.left,
                       ownOuter.bottom - ownOuter.top, SWP_NOZORDER);
        Layout(own);
    }
}

TForm1::~TForm1() {
    if (window_ != nullptr) ::DestroyWindow(window_);
}

void TForm1::Show(int showCommand) {
    ::ShowWindow(window_, showCommand);
    ::SetFocus(button1_);
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        form->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        form->window_ = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return form->Handle(message, wParam, lParam);
}

// Ctrl+C copies the selected rows; the tooltip follows the row under the mouse.
LRESULT CALLBACK TForm1::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR data) {
    auto* form = reinterpret_cast<TForm1*>(data);
    switch (message) {
        case WM_KEYDOWN:
            if (wParam == 'C' && ::GetKeyState(VK_CONTROL) < 0) {
                form->Guarded([form] { form->CopySelectedRows(); });
                return 0;
            }
            break;
        case WM_MOUSEMOVE: {
            const LRESULT hit = ::SendMessageW(list, LB_ITEMFROMPOINT, 0, lParam);
            const int row = HIWORD(hit) == 0 ? static_cast<int>(LOWORD(hit)) : -1;
            if (row != form->tipRow_) {
                form->tipRow_ = row;
                ::SendMessageW(form->rowTip_, TTM_POP, 0, 0);
            }
            break;
        }
        case WM_GETOBJECT: {
            // Read with what it draws, which the system's object cannot know.
            LRESULT answer = 0;
            if (win32::AnswerGetObject(list, wParam, lParam, form->listTexts_, answer))
                return answer;
            break;
        }
        case WM_PAINT: {
            // An empty list says why, drawn over it, not as a row.
            const LRESULT painted = ::DefSubclassProc(list, message, wParam, lParam);
            form->PaintPlaceholder();
            return painted;
        }
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(list, &TForm1::ListProc, kListSubclass);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(list, message, wParam, lParam);
}

// Errors never cross the window procedure: each is shown here and the
// window goes on in the state it had.
template <typename Handler>
void TForm1::Guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const repair::ScanCancelled&) {
        // Stopped by the user, who needs no box to say so.
    } catch (const std::exception& error) {
        ShowError(error, {});
    } catch (...) {
        ShowError(std::runtime_error("予期しないエラー"), {});
    }
}

void TForm1::ShowError(const std::exception& error, const std::string& outcome) {
    std::string text = window_rules::ErrorBoxText(error.what());
    if (const std::string detail = window_rules::ErrorBoxDetail(error); !detail.empty())
        text += "\n" + detail;
    if (!outcome.empty()) text += "\n" + outcome;
    ShowBox(text, MB_ICONERROR);
}

void TForm1::ShowInformation(const std::string& message, const std::string&) {
    ShowBox(message, MB_ICONINFORMATION);
}

// Titled as every box of the program is.
void TForm1::ShowBox(const std::string& text, UINT icon) const {
    const std::wstring program = ModulePath();
    const std::string title = window_rules::ErrorBoxTitle(Narrow(program.c_str(), program.size()));
    ::MessageBoxW(window_, Widen(text).c_str(), Widen(title).c_str(), MB_OK | icon);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            Guarded([this] {
                CreateControls();
                Layout(win32::DpiOf(window_));
            });
            Guarded([this] { FormCreate(window_); });
            // The tree shows the folder the path box names, so that choosing
            // it there changes nothing.
            Guarded([this] {
                directoryOutline1_->Open(treeFolder_.empty() ? TextOf(edit1_) : Widen(treeFolder_));
            });
            return 0;
        case WM_COMMAND:
            // Any change of the text, typed or set by any program
            // (WM_SETTEXT), returns to the start.
            if (HIWORD(wParam) == EN_CHANGE && LOWORD(wParam) == IDC_EDIT1) {
                Guarded([this] { workflow_.PathBoxChanged(); });
                return 0;
            }
            if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                const HWND sender = reinterpret_cast<HWND>(lParam);
                if (LOWORD(wParam) == IDC_BUTTON1) Guarded([&] { Button1Click(sender); });
                if (LOWORD(wParam) == IDC_BUTTON2) Guarded([&] { Button2Click(sender); });
                return 0;
            }
            break;
        case WM_CLOSE:
            // The scan stops between two files first; the close comes after.
            if (!workflow_.CloseRequested()) return 0;
            break;
        case WM_SETCURSOR:
            if (workflow_.scanning() && LOWORD(lParam) == HTCLIENT) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_DROPFILES:
            Guarded([&] { DropFiles(reinterpret_cast<HDROP>(wParam)); });
            return 0;
        case WM_CONTEXTMENU:
            if (reinterpret_cast<HWND>(wParam) == listBox1_) {
                Guarded([&] { ShowListMenu(lParam); });
                return 0;
            }
            break;
        case WM_NOTIFY: {
            auto& header = *reinterpret_cast<NMHDR*>(lParam);
            if (header.hwndFrom == rowTip_ && header.code == TTN_GETDISPINFOW) {
                ShowRowTip(reinterpret_cast<NMTTDISPINFOW&>(header));
                return 0;
            }
            LRESULT result = 0;
            bool handled = false;
            Guarded([&] {
                if (directoryOutline1_) handled = directoryOutline1_->Notify(header, result);
            });
            if (handled) return result;
            break;
        }
        case WM_CTLCOLORSTATIC:
            // The note under the rows is an aside, drawn as the empty list's words are.
            if (reinterpret_cast<HWND>(lParam) == listNote_) {
                const LRESULT brush = ::DefWindowProcW(window_, message, wParam, lParam);
                ::SetTextColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_GRAYTEXT));
                return brush;
            }
            break;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) PlaceControls();
            return 0;
        case WM_GETMINMAXINFO: {
            // Never smaller than the layout.
            const RECT outer = OuterRect(win32::DpiOf(window_));
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {outer.right - outer.left,
                                                                     outer.bottom - outer.top};
            return 0;
        }
        case WM_DPICHANGED: {
            // The suggested place; the size that keeps the client area whole.
            const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
            const RECT outer = OuterRect(HIWORD(wParam));
            ::SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                           outer.right - outer.left, outer.bottom - outer.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            // Where the frame drawn is not the one reckoned with, the client
            // area is put right, or the controls would grow by the difference.
            RECT client{};
            ::GetClientRect(window_, &client);
            const int wrongX = client.right - win32::Scale(kClientSize.cx, HIWORD(wParam));
            const int wrongY = client.bottom - win32::Scale(kClientSize.cy, HIWORD(wParam));
            if (wrongX != 0 || wrongY != 0)
                ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left - wrongX,
                               outer.bottom - outer.top - wrongY,
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            Layout(HIWORD(wParam));
            return 0;
        }
        case WM_ACTIVATE:
            // As a dialog does: the focus comes back to the control that had it.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = ::GetFocus();
                if (focus != nullptr && ::IsChild(window_, focus)) focused_ = focus;
            } else {
                ::SetFocus(focused_ != nullptr && ::IsWindowVisible(focused_) ? focused_
                                                                              : button1_);
            }
            return 0;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void TForm1::CreateControls() {
    auto make = [this](const wchar_t* type, const wchar_t* text, int id, DWORD style,
                       DWORD exStyle = 0) {
        return ::CreateWindowExW(exStyle, type, text, WS_CHILD | style, 0, 0, 0, 0, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_,
                                 nullptr);
    };
    // Made in tab order; the label takes no focus.
    button1_ =
        make(WC_BUTTONW, L"不良qdr検出", IDC_BUTTON1, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
    edit1_ =
        make(WC_EDITW, L"", IDC_EDIT1, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
    // Paths are never cut short.
    ::SendMessageW(edit1_, EM_SETLIMITTEXT, 0, 0);
    listBox1_ = make(WC_LISTBOXW, L"", IDC_LISTBOX1,
                     WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT |
                         LBS_NOTIFY | LBS_EXTENDEDSEL,
                     WS_EX_CLIENTEDGE);
    ::SetWindowSubclass(listBox1_, &TForm1::ListProc, kListSubclass,
                        reinterpret_cast<DWORD_PTR>(this));
    label1_ = make(WC_STATICW, L"検索するqdrﾌｧｲﾙの有る ﾌｫﾙﾀﾞを入れて下さい。", IDC_LABEL1,
                   WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
    directoryOutline1_ =
        std::make_unique<TDirectoryOutline>(window_, IDC_DIRECTORYOUTLINE1, instance_);
    directoryOutline1_->change = [this] { DirectoryOutline1Change(directoryOutline1_->handle()); };
    button2_ = make(WC_BUTTONW, L"", IDC_BUTTON2, WS_TABSTOP | BS_PUSHBUTTON);
    listNote_ = make(WC_STATICW, L"", IDC_LISTNOTE, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS);

    // A row's whole path, where the row is wider than the list.
    rowTip_ =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(listBox1_);
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    ::SendMessageW(rowTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    ShowButton2(false, window_rules::kStartCaption);
    listTexts_->Set(listBox1_, Widen(window_rules::kResultListName), {});
}

void TForm1::Layout(UINT dpi) {
    const std::wstring face = WindowFontFace();
    win32::Font font(::CreateFontW(-win32::Scale(kFontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE,
                                   FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS,
                                   face.c_str()));
    // Where the font is taller than the design's, rows grow to hold its text.
    const TextSize text = Measure(window_, font.get(), TextOf(label1_));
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
    ::SendMessageW(rowTip_, TTM_SETMAXTIPWIDTH, 0, win32::Scale(kClientSize.cx, dpi));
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

void TForm1::ShowButton2(bool visible, const char* caption) {
    ::SetWindowTextW(button2_, Widen(caption).c_str());
    ::ShowWindow(button2_, visible ? SW_SHOWNA : SW_HIDE);
}

void TForm1::ShowList(const std::vector<std::string>& paths, const std::string& emptyText,
                      const std::string& note) {
    placeholder_ = Widen(emptyText);
    ::SetWindowTextW(listNote_, Widen(note).c_str());
    ::ShowWindow(listNote_, note.empty() ? SW_HIDE : SW_SHOWNA);
    PlaceControls();
    // Read out, and announced, where the list only draws it.
    const std::wstring said =
        Widen(window_rules::ResultListDescription(paths.size(), emptyText, note));
    std::wstring name = Widen(window_rules::kResultListName);
    if (!said.empty()) name += L"、" + said;
    listTexts_->Set(listBox1_, std::move(name), said);
    ::SendMessageW(listBox1_, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(listBox1_, LB_RESETCONTENT, 0, 0);
    ::SendMessageW(listBox1_, LB_INITSTORAGE, paths.size(), 0);
    // Wide enough to scroll to the end of the longest path.
    const HDC dc = ::GetDC(listBox1_);
    const HGDIOBJ previous = ::SelectObject(dc, font_.get());
    LONG widest = 0;
    for (const std::string& path : paths) {
        const std::wstring row = Widen(path);
        ::SendMessageW(listBox1_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
        SIZE size{};
        if (::GetTextExtentPoint32W(dc, row.c_str(), static_cast<int>(row.size()), &size))
            widest = std::max(widest, size.cx);
    }
    ::SelectObject(dc, previous);
    ::ReleaseDC(listBox1_, dc);
    ::SendMessageW(listBox1_, LB_SETHORIZONTALEXTENT, widest + 4, 0);
    ::SendMessageW(listBox1_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(listBox1_, nullptr, TRUE);
}

void TForm1::PaintPlaceholder() const {
    if (placeholder_.empty() || ::SendMessageW(listBox1_, LB_GETCOUNT, 0, 0) != 0) return;
    const HDC dc = ::GetDC(listBox1_);
    const HGDIOBJ previous = ::SelectObject(dc, font_.get());
    RECT area{};
    ::GetClientRect(listBox1_, &area);
    area.left += 4;
    area.top += 2;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
    ::DrawTextW(dc, placeholder_.c_str(), static_cast<int>(placeholder_.size()), &area,
                DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK);
    ::SelectObject(dc, previous);
    ::ReleaseDC(listBox1_, dc);
}

std::string TForm1::PathBoxText() const {
    const std::wstring text = TextOf(edit1_);
    return Narrow(text.c_str(), text.size());
}

void TForm1::UseFolder(const std::string& folder) {
    ::SetWindowTextW(edit1_, Widen(folder).c_str());
    // The same text again sends no EN_CHANGE, and changes nothing.
    workflow_.PathBoxChanged();
}

void TForm1::ShowFolder(const std::string& folder) {
    UseFolder(folder);
    // The tree follows a folder given or dropped, where it shows it.
    std::wstring full(MAX_PATH, L'\0');
    const DWORD length = ::GetFullPathNameW(Widen(folder).c_str(), static_cast<DWORD>(full.size()),
                                            full.data(), nullptr);
    if (length == 0 || length >= full.size()) return;
    full.resize(length);
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        directoryOutline1_->Show(full);
}

void TForm1::RunScan(ScanKind kind, const std::string& folder, repair::ScanProgress& progress,
                     const std::function<void()>& scan) {
    RunScanInBackground(window_, font_.get(), kind, Widen(folder), progress, scan);
}

void TForm1::CloseWindow() { ::SendMessageW(window_, WM_CLOSE, 0, 0); }

std::chrono::milliseconds TForm1::DoubleClickTime() const {
    return std::chrono::milliseconds(::GetDoubleClickTime());
}

void TForm1::FormCreate(HWND) {
    // The executable's folder, up to and including its last '\' or ':'.
    std::wstring folder = ModulePath();
    folder.erase(folder.find_last_of(L"\\:") + 1);
    ::SetWindowTextW(edit1_, folder.c_str());
}

void TForm1::DirectoryOutline1Change(HWND) { UseFolder(directoryOutline1_->directory()); }

void TForm1::Button1Click(HWND) { workflow_.Detect(); }

void TForm1::Button2Click(HWND) { workflow_.PressButton2(); }

// The first item dropped names the folder: a folder itself, a file its folder.
void TForm1::DropFiles(HDROP drop) {
    struct Finish {
        HDROP drop;
        ~Finish() { ::DragFinish(drop); }
    } finish{drop};
    if (::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 0) return;
    std::wstring path(::DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
    path.resize(::DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
    const std::wstring folder = DroppedFolder(path);
    if (folder.empty()) return;
    const std::wstring current = CurrentFolder();
    ShowFolder(window_rules::AbsoluteFolder(Narrow(folder.c_str(), folder.size()),
                                            Narrow(current.c_str(), current.size())));
}

// The selected rows in list order; none selected, the row with the focus.
std::vector<std::wstring> TForm1::SelectedRows() const {
    std::vector<int> rows(static_cast<std::size_t>(
        std::max<LRESULT>(0, ::SendMessageW(listBox1_, LB_GETSELCOUNT, 0, 0))));
    if (!rows.empty())
        ::SendMessageW(listBox1_, LB_GETSELITEMS, rows.size(),
                       reinterpret_cast<LPARAM>(rows.data()));
    const auto count = ::SendMessageW(listBox1_, LB_GETCOUNT, 0, 0);
    const auto caret = ::SendMessageW(listBox1_, LB_GETCARETINDEX, 0, 0);
    if (rows.empty() && caret >= 0 && caret < count) rows.push_back(static_cast<int>(caret));
    std::vector<std::wstring> texts;
    for (const int row : rows) {
        std::wstring text(
            static_cast<std::size_t>(::SendMessageW(listBox1_, LB_GETTEXTLEN, row, 0)), L'\0');
        ::SendMessageW(listBox1_, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()));
        texts.push_back(std::move(text));
    }
    return texts;
}

// One path a line, as Windows programs paste text.
void TForm1::CopySelectedRows() const {
    const std::vector<std::wstring> rows = SelectedRows();
    if (rows.empty()) return;
    std::wstring text;
    for (const std::wstring& row : rows) text += (text.empty() ? L"" : L"\r\n") + row;
    GlobalMemory memory{::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t))};
    if (memory.memory == nullptr) throw std::runtime_error("コピーするメモリが足りません");
    auto* copy = static_cast<wchar_t*>(::GlobalLock(memory.memory));
    std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    ::GlobalUnlock(memory.memory);
    if (!::OpenClipboard(window_)) throw std::runtime_error("クリップボードを開けません");
    ::EmptyClipboard();
    // Once the clipboard has it, it is the clipboard's.
    if (::SetClipboardData(CF_UNICODETEXT, memory.memory) != nullptr) memory.memory = nullptr;
    ::CloseClipboard();
    if (memory.memory != nullptr) throw std::runtime_error("クリップボードに書き込めません");
}

// Explorer, in the folder of the row with the focus, with the file selected.
void TForm1::OpenSelectedFolder() const {
    const std::vector<std::wstring> rows = SelectedRows();
    if (rows.empty()) return;
    // A row is as the scan built it, perhaps relative to the current folder.
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = ::GetFullPathNameW(rows.front().c_str(), static_cast<DWORD>(full.size()),
                                      full.data(), nullptr);
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameW(rows.front().c_str(), static_cast<DWORD>(full.size()),
                                    full.data(), nullptr);
    }
    full.resize(length < full.size() ? length : 0);
    struct ItemList {
        PIDLIST_ABSOLUTE list;
        ~ItemList() {
            if (list != nullptr) ::ILFree(list);
        }
    } item{full.empty() ? nullptr : ::ILCreateFromPathW(full.c_str())};
    if (item.list == nullptr || FAILED(::SHOpenFolderAndSelectItems(item.list, 0, nullptr, 0))) {
        const std::string path = Narrow(rows.front().c_str(), rows.front().size());
        throw std::runtime_error("フォルダ " + path.substr(0, path.find_last_of('\\') + 1) +
                                 " は開けません");
    }
}

void TForm1::ShowListMenu(LPARAM where) {
    POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
    const auto count = ::SendMessageW(listBox1_, LB_GETCOUNT, 0, 0);
    if (at.x == -1 && at.y == -1) {
        // From the keyboard: beside the row with the focus.
        RECT row{};
        const auto caret = ::SendMessageW(listBox1_, LB_GETCARETINDEX, 0, 0);
        if (caret < 0 || ::SendMessageW(listBox1_, LB_GETITEMRECT, caret,
                                        reinterpret_cast<LPARAM>(&row)) == LB_ERR)
            ::GetClientRect(listBox1_, &row);
        at = {row.left, row.bottom};
        ::ClientToScreen(listBox1_, &at);
    } else {
        // A right click on a row that is not selected selects it alone.
        POINT inside = at;
        ::ScreenToClient(listBox1_, &inside);
        const LRESULT hit =
            ::SendMessageW(listBox1_, LB_ITEMFROMPOINT, 0, MAKELPARAM(inside.x, inside.y));
        if (HIWORD(hit) == 0 && LOWORD(hit) < count &&
            ::SendMessageW(listBox1_, LB_GETSEL, LOWORD(hit), 0) <= 0) {
            ::SendMessageW(listBox1_, LB_SETSEL, FALSE, -1);
            ::SendMessageW(listBox1_, LB_SETSEL, TRUE, LOWORD(hit));
            ::SendMessageW(listBox1_, LB_SETCARETINDEX, LOWORD(hit), FALSE);
        }
    }
    struct Menu {
        HMENU menu;
        ~Menu() { ::DestroyMenu(menu); }
    } menu{::CreatePopupMenu()};
    if (menu.menu == nullptr) return;
    const UINT state = count > 0 ? MF_ENABLED : MF_GRAYED;
    ::AppendMenuW(menu.menu, MF_STRING | state, kCopyCommand,
                  (Widen(window_rules::kCopyCaption) + L"\tCtrl+C").c_str());
    ::AppendMenuW(menu.menu, MF_STRING | state, kOpenFolderCommand,
                  Widen(window_rules::kOpenFolderCaption).c_str());
    const auto chosen = static_cast<UINT>(::TrackPopupMenu(
        menu.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
    if (chosen == kCopyCommand) CopySelectedRows();
    if (chosen == kOpenFolderCommand) OpenSelectedFolder();
}

// The row under the mouse, whole, when the list shows it cut; else no tip.
void TForm1::ShowRowTip(NMTTDISPINFOW& info) {
    tipText_.clear();
    const DWORD position = ::GetMessagePos();
    POINT at{GET_X_LPARAM(position), GET_Y_LPARAM(position)};
    ::ScreenToClient(listBox1_, &at);
    const LRESULT hit = ::SendMessageW(listBox1_, LB_ITEMFROMPOINT, 0, MAKELPARAM(at.x, at.y));
    RECT row{}, visible{};
    if (HIWORD(hit) == 0 && ::SendMessageW(listBox1_, LB_GETITEMRECT, LOWORD(hit),
                                           reinterpret_cast<LPARAM>(&row)) != LB_ERR) {
        ::GetClientRect(listBox1_, &visible);
        std::wstring text(
            static_cast<std::size_t>(::SendMessageW(listBox1_, LB_GETTEXTLEN, LOWORD(hit), 0)),
            L'\0');
        ::SendMessageW(listBox1_, LB_GETTEXT, LOWORD(hit), reinterpret_cast<LPARAM>(text.data()));
        const HDC dc = ::GetDC(listBox1_);
        const HGDIOBJ previous = ::SelectObject(dc, font_.get());
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        ::SelectObject(dc, previous);
        ::ReleaseDC(listBox1_, dc);
        // Rows start at the list's left edge less what is scrolled away.
        if (row.left + size.cx + 2 > visible.right || row.left < 0) tipText_ = std::move(text);
    }
    info.lpszText = tipText_.data();
}
