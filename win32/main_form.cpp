#include "win32/main_form.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>

#include "repair/file_services.h"
#include "repair/folder_scan.h"
#include "win32/resource.h"
#include "window_rules/error_text.h"

namespace {

using repair::files::Narrow;
using repair::files::Widen;
using window_rules::WorkflowState;

constexpr const wchar_t* kClassName = L"TForm1";
constexpr const wchar_t* kCaption = L"VOMTA でｴﾗｰの出るqdrﾌｧｲﾙの書替";
constexpr const wchar_t* kFontFace = L"ＭＳ Ｐゴシック";
constexpr int kFontPixels = 12;
constexpr int kListItemHeight = 12;
// The window's place and outer size at 96 DPI.
constexpr RECT kPlace{200, 111, 200 + 618, 111 + 301};

// A control's place in client coordinates at 96 DPI.
struct Place {
    int id;
    int left, top, width, height;
};
constexpr Place kPlaces[] = {
    {IDC_LABEL1, 24, 8, 248, 12},
    {IDC_BUTTON1, 392, 16, 97, 25},
    {IDC_EDIT1, 16, 24, 361, 20},
    {IDC_LISTBOX1, 200, 48, 401, 217},
    {IDC_DIRECTORYOUTLINE1, 16, 48, 177, 217},
    {IDC_BUTTON2, 504, 16, 99, 25},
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

// The wait cursor while a scan holds the window's thread.
class BusyCursor {
public:
    BusyCursor() : previous_(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
    ~BusyCursor() { ::SetCursor(previous_); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    HCURSOR previous_;
};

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

}  // namespace

TForm1::TForm1(HINSTANCE instance) : instance_(instance) {
    static const ATOM registered = RegisterFormClass(instance, &TForm1::WindowProc);
    (void)registered;
    const UINT dpi = win32::SystemDpi();
    ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, kCaption, WS_OVERLAPPEDWINDOW,
                      win32::Scale(kPlace.left, dpi), win32::Scale(kPlace.top, dpi),
                      win32::Scale(kPlace.right - kPlace.left, dpi),
                      win32::Scale(kPlace.bottom - kPlace.top, dpi), nullptr, nullptr, instance,
                      this);
    // On a monitor whose DPI differs from the system's, take its size.
    if (window_ != nullptr && win32::DpiOf(window_) != dpi) {
        const UINT own = win32::DpiOf(window_);
        ::SetWindowPos(window_, nullptr, win32::Scale(kPlace.left, own),
                       win32::Scale(kPlace.top, own), win32::Scale(kPlace.right - kPlace.left, own),
                       win32::Scale(kPlace.bottom - kPlace.top, own), SWP_NOZORDER);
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

// Errors never cross the window procedure: each is shown here and the
// window goes on in the state it had.
template <typename Handler>
void TForm1::Guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowErrorBox(error);
    } catch (...) {
        ShowErrorBox(std::runtime_error("予期しないエラー"));
    }
}

void TForm1::ShowErrorBox(const std::exception& error) const {
    std::string text = window_rules::ErrorBoxText(error.what());
    if (const std::string detail = window_rules::ErrorBoxDetail(error); !detail.empty())
        text += "\n" + detail;
    const std::wstring program = ModulePath();
    const std::string title = window_rules::ErrorBoxTitle(Narrow(program.c_str(), program.size()));
    ::MessageBoxW(window_, Widen(text).c_str(), Widen(title).c_str(), MB_OK | MB_ICONERROR);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            Guarded([this] {
                CreateControls();
                Layout(win32::DpiOf(window_));
                directoryOutline1_->Open();
            });
            Guarded([this] { FormCreate(window_); });
            return 0;
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                const HWND sender = reinterpret_cast<HWND>(lParam);
                if (LOWORD(wParam) == IDC_BUTTON1) Guarded([&] { Button1Click(sender); });
                if (LOWORD(wParam) == IDC_BUTTON2) Guarded([&] { Button2Click(sender); });
                return 0;
            }
            break;
        case WM_NOTIFY: {
            LRESULT result = 0;
            bool handled = false;
            Guarded([&] {
                if (directoryOutline1_)
                    handled = directoryOutline1_->Notify(*reinterpret_cast<NMHDR*>(lParam), result);
            });
            if (handled) return result;
            break;
        }
        case WM_DPICHANGED: {
            const RECT& suggested = *reinterpret_cast<const RECT*>(lParam);
            ::SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                           suggested.right - suggested.left, suggested.bottom - suggested.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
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
    listBox1_ =
        make(WC_LISTBOXW, L"", IDC_LISTBOX1,
             WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
             WS_EX_CLIENTEDGE);
    label1_ = make(WC_STATICW, L"検索するqdrﾌｧｲﾙの有る ﾌｫﾙﾀﾞを入れて下さい。", IDC_LABEL1,
                   WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
    directoryOutline1_ =
        std::make_unique<TDirectoryOutline>(window_, IDC_DIRECTORYOUTLINE1, instance_);
    directoryOutline1_->change = [this] { DirectoryOutline1Change(directoryOutline1_->handle()); };
    button2_ = make(WC_BUTTONW, L"", IDC_BUTTON2, WS_TABSTOP | BS_PUSHBUTTON);
    ShowState(WorkflowState::Idle);
}

void TForm1::Layout(UINT dpi) {
    win32::Font font(::CreateFontW(-win32::Scale(kFontPixels, dpi), 0, 0, 0, FW_NORMAL, FALSE,
                                   FALSE, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS,
                                   kFontFace));
    for (const Place& place : kPlaces) {
        const HWND control = ::GetDlgItem(window_, place.id);
        ::SetWindowPos(control, nullptr, win32::Scale(place.left, dpi),
                       win32::Scale(place.top, dpi), win32::Scale(place.width, dpi),
                       win32::Scale(place.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
    // The old font goes only once no control uses it.
    font_ = std::move(font);
    ::SendMessageW(listBox1_, LB_SETITEMHEIGHT, 0, win32::Scale(kListItemHeight, dpi));
    directoryOutline1_->SetDpi(dpi);
}

void TForm1::ShowState(WorkflowState state) {
    const window_rules::Button2Look look = window_rules::LookOf(state);
    ::SetWindowTextW(button2_, Widen(look.caption).c_str());
    ::ShowWindow(button2_, look.visible ? SW_SHOWNA : SW_HIDE);
}

void TForm1::ShowResults(const std::vector<std::string>& badFiles) {
    ::SendMessageW(listBox1_, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(listBox1_, LB_RESETCONTENT, 0, 0);
    ::SendMessageW(listBox1_, LB_INITSTORAGE, badFiles.size(), 0);
    // Wide enough to scroll to the end of the longest path.
    const HDC dc = ::GetDC(listBox1_);
    const HGDIOBJ previous = ::SelectObject(dc, font_.get());
    LONG widest = 0;
    for (const std::string& path : badFiles) {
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

std::string TForm1::PathBoxText() const {
    const std::wstring text = TextOf(edit1_);
    return Narrow(text.c_str(), text.size());
}

void TForm1::FormCreate(HWND) {
    // The executable's folder, up to and including its last '\' or ':'.
    std::wstring folder = ModulePath();
    folder.erase(folder.find_last_of(L"\\:") + 1);
    ::SetWindowTextW(edit1_, folder.c_str());
}

void TForm1::DirectoryOutline1Change(HWND) {
    ::SetWindowTextW(edit1_, Widen(directoryOutline1_->directory()).c_str());
    ShowResults({});
    ShowState(window_rules::kAfterFolderChosen);
}

void TForm1::Button1Click(HWND) {
    std::vector<std::string> badFiles;
    {
        BusyCursor busy;
        repair::FindBadFiles(PathBoxText(), repair::kWindowScan, badFiles, true);
    }
    ShowResults(badFiles);
    ShowState(window_rules::kAfterDetect);
}

void TForm1::Button2Click(HWND) {
    const std::wstring caption = TextOf(button2_);
    switch (window_rules::StepFor(Narrow(caption.c_str(), caption.size()))) {
        case window_rules::Button2Step::Close:
            ::SendMessageW(window_, WM_CLOSE, 0, 0);
            return;
        case window_rules::Button2Step::Rewrite: {
            {
                BusyCursor busy;
                repair::RewriteBadFiles(PathBoxText(), repair::kWindowScan);
            }
            ShowResults({});
            ShowState(window_rules::kAfterRewrite);
            return;
        }
        case window_rules::Button2Step::Nothing:
            return;
    }
}
