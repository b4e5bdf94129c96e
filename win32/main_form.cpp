/*
 * Runs the program's main window: it registers and creates it, routes its messages, and carries
 * out what the workflow asks of its view. The constructor passes the object through
 * CreateWindowExW; WindowProc keeps it in the window's user data and gives later messages to
 * Handle. Handle forwards clicks, text changes and close requests to workflow_, which answers
 * through the overridden view methods, such as RunScan and ShowError. WM_CREATE has a fixed order:
 * the controls, then the path box's text, then the tree, which may read that text. window_ is set
 * at WM_NCCREATE and null again after WM_NCDESTROY.
 */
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
#include "win32/history_dialog.h"
#include "win32/resource.h"
#include "win32/undo_report.h"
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
// WS_EX_ACCEPTFILES is what brings WM_DROPFILES to Handle; WS_EX_CONTROLPARENT lets Tab navigation
// go into the child windows.
constexpr DWORD kExStyle = WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;
// The window's place, and the client area that holds the layout, at 96 DPI.
constexpr POINT kPosition{200, 111};
// Below the system's own commands, which start at 0xF000, in steps of 16.
constexpr UINT kHistorySysCommand = 0x0010;
constexpr SIZE kClientSize{window_rules::kFormWidth, window_rules::kFormHeight};

// Doubles the buffer until the whole path fits. A failed call gives 0, which passes the test below
// and returns an empty string.
std::wstring ModulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A path cut short returns the buffer's size, so only a smaller length is a whole path:
        // 300 characters return 260 for a buffer of 260, then 300 for one of 520.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Titled as every box of the program is.
std::wstring BoxTitle() {
    const std::wstring program = ModulePath();
    return Widen(window_rules::ErrorBoxTitle(Narrow(program.c_str(), program.size())));
}

// The outer rectangle whose client area is the design's at `dpi`.
RECT OuterRect(UINT dpi) {
    // Adding the frame can move the left and top edges off zero, so callers use only the
    // differences between opposite edges.
    RECT outer{0, 0, win32::Scale(kClientSize.cx, dpi), win32::Scale(kClientSize.cy, dpi)};
    win32::AdjustForFrame(outer, kStyle, kExStyle, dpi);
    return outer;
}

ATOM RegisterFormClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = procedure;
    form.hInstance = instance;
    form.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(IDI_QDRFIX));
    // LoadIconW loads at the standard large size only, so the small icon is asked for at the
    // system's own measure.
    form.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(IDI_QDRFIX),
                                                   IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                   ::GetSystemMetrics(SM_CYSMICON), 0));
    form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour stands for a class brush as its index plus one, which keeps index 0 apart
    // from "no brush".
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = kClassName;
    return ::RegisterClassExW(&form);
}

}  // namespace

TForm1::TForm1(HINSTANCE instance, std::string treeFolder)
    : instance_(instance), treeFolder_(std::move(treeFolder)) {
    // A local static, so that the class is registered once in the process however many forms are
    // made; registering the same name again would fail.
    static const ATOM registered = RegisterFormClass(instance, &TForm1::WindowProc);
    (void)registered;
    // The window's own DPI can be asked only once it exists, so the first size is reckoned at the
    // system's.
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
    // A window already closed has left window_ null and is not destroyed twice. Destroying it
    // here, in the destructor's body, lets the last messages reach the form while its members
    // still exist.
    if (window_ != nullptr) ::DestroyWindow(window_);
}

void TForm1::Show(int showCommand) {
    ::ShowWindow(window_, showCommand);
    ::SetFocus(button1_);
}

LRESULT CALLBACK TForm1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set here and not from what CreateWindowExW returns, because WM_CREATE is handled before
        // that call returns and already needs window_.
        form->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm1*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, WM_GETMINMAXINFO among them, come before WM_NCCREATE, when no form is stored
    // yet.
    if (form == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    // The last message a window gets. Both links are cut, so that neither side keeps a pointer to
    // the other.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        form->window_ = nullptr;
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return form->Handle(message, wParam, lParam);
}

// Joins up to three parts, a line break between them: the error's text, its detail and the
// outcome. An empty detail or outcome adds no blank line.
void TForm1::ShowError(const std::exception& error, const std::string& outcome) {
    std::string text = window_rules::ErrorBoxText(error.what());
    if (const std::string detail = window_rules::ErrorBoxDetail(error); !detail.empty())
        text += "\n" + detail;
    if (!outcome.empty()) text += "\n" + outcome;
    ShowBox(text, MB_OK | MB_ICONERROR);
}

void TForm1::ShowInformation(const std::string& message, const std::string&) {
    ShowBox(message, MB_OK | MB_ICONINFORMATION);
}

int TForm1::ShowBox(const std::string& text, UINT type) const {
    return ::MessageBoxW(Owner(), Widen(text).c_str(), BoxTitle().c_str(), type);
}

// 「いいえ」 the default: a stray Return takes nothing back.
bool TForm1::ConfirmUndo(const std::string& question, const std::string&) {
    // Anything but IDYES declines, including the 0 that MessageBoxW returns when it cannot show
    // the box.
    return ShowBox(question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void TForm1::ShowUndoReport(const std::string& message,
                            const std::vector<window_rules::UndoNote>& notes) {
    ::ShowUndoReport(Owner(), BoxTitle(), WindowFontFace(), message, notes);
}

// TakeKey calls this outside Handle, so it brings its own guard.
void TForm1::Undo() {
    Guarded([this] { workflow_.Undo(); });
}

// Returns true when the key has been used up here and must not go on to the control.
bool TForm1::TakeKey(const MSG& message) {
    if (message.message != WM_KEYDOWN || window_ == nullptr) return false;
    // Keys typed in another top-level window of the program, such as a dialog, are left to it.
    if (::GetAncestor(message.hwnd, GA_ROOT) != window_) return false;
    // Alt must be up, since AltGr reports itself as Ctrl and Alt together. A negative key state
    // means the key is down.
    const bool control = ::GetKeyState(VK_CONTROL) < 0 && ::GetKeyState(VK_MENU) >= 0;
    if (control && message.wParam == 'Z' && message.hwnd != edit1_) {
        Undo();
        return true;
    }
    // In the path box too, where it would otherwise be a backspace.
    if (control && message.wParam == 'H') {
        OpenHistory();
        return true;
    }
    return false;
}

// What the workflow shows goes over the history while it is open.
HWND TForm1::Owner() const { return history_ != nullptr ? history_ : window_; }

void TForm1::OpenHistory() {
    // Checked here, so that the key, the system menu and the list's menu are all covered.
    if (workflow_.scanning()) return;
    // Guarded never throws, so the owner is always put back.
    const auto over = [this](HWND dialog, const auto& act) {
        // Set only around a callback, so that Owner() gives the dialog to boxes raised by UndoRun
        // or ShowError and the main window again afterwards.
        history_ = dialog;
        Guarded(act);
        history_ = nullptr;
    };
    // Both callbacks hold `over`, a local, by reference, so they must not be called after this
    // function has returned.
    ShowHistory(
        window_, WindowFontFace(), repair::DefaultJournalFolder(),
        [&](HWND dialog, const window_rules::HistoryRow& run) {
            over(dialog, [&] { workflow_.UndoRun(run); });
        },
        [&](HWND dialog, const std::exception& error) {
            over(dialog, [&] { ShowError(error, {}); });
        });
}

// A case that returns has settled its message; one that breaks leaves it to DefWindowProcW at the
// end.
LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            Guarded([this] {
                CreateControls();
                Layout(win32::DpiOf(window_));
            });
            // Filling the path box sends EN_CHANGE straight back into Handle, so the workflow's
            // PathBoxChanged already runs inside WM_CREATE.
            Guarded([this] { FormCreate(window_); });
            // The history has no button: the system menu, Ctrl+H and the list's menu open it.
            if (const HMENU system = ::GetSystemMenu(window_, FALSE)) {
                ::AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
                ::AppendMenuW(system, MF_STRING, kHistorySysCommand,
                              (Widen(window_rules::kHistoryCaption) + L"(&H)\tCtrl+H").c_str());
            }
            // The tree shows the folder the path box names, so that choosing
            // it there changes nothing.
            Guarded([this] {
                directoryOutline1_->Open(treeFolder_.empty() ? win32::TextOf(edit1_)
                                                             : Widen(treeFolder_));
            });
            return 0;
        case WM_COMMAND:
            // Any change of the text, typed or set by any program
            // (WM_SETTEXT), returns to the start.
            if (HIWORD(wParam) == EN_CHANGE && LOWORD(wParam) == IDC_EDIT1) {
                Guarded([this] { workflow_.PathBoxChanged(); });
                return 0;
            }
            // BN_CLICKED is 0, the same high word that a menu command carries. A nonzero lParam,
            // the control's handle, tells a button from a menu.
            if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                const HWND sender = reinterpret_cast<HWND>(lParam);
                if (LOWORD(wParam) == IDC_BUTTON1) Guarded([&] { Button1Click(sender); });
                if (LOWORD(wParam) == IDC_BUTTON2) Guarded([&] { Button2Click(sender); });
                return 0;
            }
            break;
        case WM_SYSCOMMAND:
            // The system uses the low four bits for itself, so they are masked off: 0x0013 becomes
            // 0x0010 and still matches. The command's own low four bits must therefore stay zero.
            if ((wParam & 0xFFF0) == kHistorySysCommand) {
                Guarded([this] { OpenHistory(); });
                return 0;
            }
            break;
        case WM_CLOSE:
            // The scan stops between two files first; the close comes after.
            if (!workflow_.CloseRequested()) return 0;
            // DefWindowProcW answers WM_CLOSE by destroying the window, so it is reached only once
            // the workflow agrees.
            break;
        case WM_SETCURSOR:
            // Limited to the client area, so the borders keep their sizing cursors. TRUE ends the
            // handling; otherwise the class's arrow would be set again.
            if (workflow_.scanning() && LOWORD(lParam) == HTCLIENT) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_DROPFILES:
            Guarded([&] { DropFiles(reinterpret_cast<HDROP>(wParam)); });
            return 0;
        case WM_CONTEXTMENU:
            // wParam is the window that was clicked; the message climbs to the parent from
            // children that do not handle it.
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
                // The pointer is null until the tree's constructor has returned, though controls
                // may send notifications before that. If Notify throws, `handled` stays false and
                // the default handling follows.
                if (directoryOutline1_) handled = directoryOutline1_->Notify(header, result);
            });
            if (handled) return result;
            break;
        }
        case WM_CTLCOLORSTATIC:
            // The note under the rows is an aside, drawn as the empty list's words are.
            if (reinterpret_cast<HWND>(lParam) == listNote_) {
                // Called first because it sets the default colours in the device context, which
                // would undo the grey if it came after.
                const LRESULT brush = ::DefWindowProcW(window_, message, wParam, lParam);
                ::SetTextColor(reinterpret_cast<HDC>(wParam), ::GetSysColor(COLOR_GRAYTEXT));
                return brush;
            }
            break;
        case WM_SIZE:
            // A minimised window has an empty client area, into which the controls would be
            // squeezed.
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
            // If the real frame is 2 pixels narrower than reckoned, the client area is 2 too wide,
            // wrongX is 2, and the outer width is cut by 2.
            const int wrongX = client.right - win32::Scale(kClientSize.cx, HIWORD(wParam));
            const int wrongY = client.bottom - win32::Scale(kClientSize.cy, HIWORD(wParam));
            if (wrongX != 0 || wrongY != 0)
                ::SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left - wrongX,
                               outer.bottom - outer.top - wrongY,
                               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            // Last, because the WM_SIZE messages of the calls above place the controls with what
            // was measured at the old DPI.
            Layout(HIWORD(wParam));
            return 0;
        }
        case WM_ACTIVATE:
            // As a dialog does: the focus comes back to the control that had it.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = ::GetFocus();
                // With no child focused, focused_ keeps its last value. On activation, a control
                // hidden meanwhile, as Button2 can be, gives way to Button1.
                if (focus != nullptr && ::IsChild(window_, focus)) focused_ = focus;
            } else {
                ::SetFocus(focused_ != nullptr && ::IsWindowVisible(focused_) ? focused_
                                                                              : button1_);
            }
            return 0;
        // Reached when the destructor destroys the window too, so the quit message is posted in
        // that case as well.
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}

void TForm1::CreateControls() {
    // Every control starts with no size, and Layout, which WM_CREATE calls next, gives it its
    // place. For a child window the menu parameter carries the control's id.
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
    CreateList();
    label1_ = make(WC_STATICW, L"検索するqdrﾌｧｲﾙの有る ﾌｫﾙﾀﾞを入れて下さい。", IDC_LABEL1,
                   WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
    directoryOutline1_ =
        std::make_unique<TDirectoryOutline>(window_, IDC_DIRECTORYOUTLINE1, instance_);
    // Set on the finished tree. The captured `this` stays good because the form owns the tree.
    directoryOutline1_->change = [this] { DirectoryOutline1Change(directoryOutline1_->handle()); };
    // Made without WS_VISIBLE; ShowButton2 at the end gives it its first caption and keeps it
    // hidden.
    button2_ = make(WC_BUTTONW, L"", IDC_BUTTON2, WS_TABSTOP | BS_PUSHBUTTON);
    listNote_ = make(WC_STATICW, L"", IDC_LISTNOTE, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS);

    ShowButton2(false, window_rules::kStartCaption);
}

// SW_SHOWNA shows the button without activating it, so the focus stays where the user has it.
void TForm1::ShowButton2(bool visible, const char* caption) {
    ::SetWindowTextW(button2_, Widen(caption).c_str());
    ::ShowWindow(button2_, visible ? SW_SHOWNA : SW_HIDE);
}

std::string TForm1::PathBoxText() const {
    const std::wstring text = win32::TextOf(edit1_);
    return Narrow(text.c_str(), text.size());
}

// New text reaches PathBoxChanged twice, through EN_CHANGE and then directly, so that method must
// bear a second call with nothing new.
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
    // 0 is a failure, and a length not below the buffer's means the path did not fit. Either way
    // the tree stays where it is, while the path box already holds the folder.
    if (length == 0 || length >= full.size()) return;
    full.resize(length);
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        directoryOutline1_->Show(full);
}

void TForm1::RunScan(ScanKind kind, const std::string& folder, repair::ScanProgress& progress,
                     const std::function<void()>& scan) {
    RunScanInBackground(Owner(), font_.get(), kind, Widen(folder), progress, scan);
}

// Sent, not posted: Handle asks CloseRequested again before this returns, and the window goes only
// if the answer is yes.
void TForm1::CloseWindow() { ::SendMessageW(window_, WM_CLOSE, 0, 0); }

std::chrono::milliseconds TForm1::DoubleClickTime() const {
    return std::chrono::milliseconds(::GetDoubleClickTime());
}

void TForm1::FormCreate(HWND) {
    // The executable's folder, up to and including its last '\' or ':'.
    std::wstring folder = ModulePath();
    // `C:\Tools\a.exe` leaves `C:\Tools\`. With neither character found, npos + 1 wraps to 0 and
    // the text becomes empty.
    folder.erase(folder.find_last_of(L"\\:") + 1);
    ::SetWindowTextW(edit1_, folder.c_str());
}

// UseFolder and not ShowFolder, since the tree is already on the folder and need not be moved to
// it.
void TForm1::DirectoryOutline1Change(HWND) { UseFolder(directoryOutline1_->directory()); }

void TForm1::Button1Click(HWND) { workflow_.Detect(); }

void TForm1::Button2Click(HWND) { workflow_.PressButton2(); }
