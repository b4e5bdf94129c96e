/*
 * Moves a scan onto a worker thread while the calling thread pumps messages, and puts up a small
 * progress window if the scan outlasts a delay. Worker and window share one ScanProgress: the
 * window shows its counters, and the calling thread sets its cancel flag. Cancelling is just a
 * request, so the wait goes on until the scan function has returned and its event is set. Then the
 * worker is joined and the window destroyed, leftover input is discarded, a held-back quit is
 * posted again and the scan's exception is rethrown, in that order.
 */
#include "win32/scan_runner.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "repair/platform/file_services.h"
#include "win32/accessible_texts.h"
#include "win32/win32_util.h"
#include "window_rules/accessible_text.h"
#include "window_rules/captions.h"

namespace {

using repair::files::Widen;

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 100;
// Refresh finds the two count labels by these ids; the captions beside them get -1, as nothing
// looks them up.
constexpr int kFolderId = 301;
constexpr int kExaminedId = 302;
constexpr int kBadId = 303;
// At 96 DPI.
constexpr int kMargin = 11;
constexpr int kGap = 8;
constexpr int kValueWidth = 300;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

std::wstring Grouped(std::size_t count) { return Widen(window_rules::CountText(count)); }

// What the user does with the mouse or the keyboard, or a drop. Keys with
// Alt act on the frame, as its buttons do: Alt+F4 closes.
bool IsUserInput(const MSG& message) {
    // The Alt messages lie inside the WM_KEYFIRST to WM_KEYLAST range, so they must be sorted out
    // before the range test below.
    switch (message.message) {
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
        case WM_SYSDEADCHAR:
            return false;
        case WM_DROPFILES:
            return true;
        default:
            // Mouse messages on the frame have codes outside this range, so a click on the title
            // bar or close box does not count as input here.
            return (message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST) ||
                   (message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST);
    }
}

// The small modal window of a scan that takes a while: the folder, the files
// examined and the bad ones so far, and 「中止」. Closing it cancels too.
class ProgressWindow {
public:
    ProgressWindow(HWND owner, HFONT font, ScanKind kind, const std::wstring& folder,
                   repair::ScanProgress& progress);
    ~ProgressWindow();
    // The window's user data holds this object's address, so a copy or a move would leave
    // Procedure with the wrong one.
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    HWND handle() const { return window_; }
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Refresh() const;

private:
    // Shared with the scan's thread and held by reference, so it must outlive the window.
    repair::ScanProgress& progress_;
    ScanKind kind_;
    HWND window_ = nullptr;
    // Both counts with their captions, read as the window's description.
    std::shared_ptr<win32::AccessibleTexts> texts_ = std::make_shared<win32::AccessibleTexts>();
};

// The user data is null for messages sent during creation and again once the destructor has
// cleared it; those go straight to the default handling.
LRESULT CALLBACK ProgressWindow::Procedure(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        switch (message) {
            case WM_TIMER:
                if (wParam == kRefreshTimer) self->Refresh();
                return 0;
            case WM_COMMAND:
                if (LOWORD(wParam) == IDCANCEL) {
                    self->progress_.cancel.store(true);
                    // Shows the stopping title and disables the button at once, without waiting
                    // for the next timer tick.
                    self->Refresh();
                }
                return 0;
            case WM_CLOSE:
                // It goes once the scan has stopped.
                self->progress_.cancel.store(true);
                // DefWindowProcW would destroy the window here, while the runner still uses its
                // handle. The title follows at the next timer tick.
                return 0;
            case WM_GETOBJECT: {
                LRESULT answer = 0;
                if (win32::AnswerGetObject(window, wParam, lParam, self->texts_, answer))
                    return answer;
                break;
            }
            default:
                break;
        }
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// The static initializer registers the class on the first call and is skipped on later ones.
// Should registration fail, creating the window fails too, and the constructor throws.
const wchar_t* ProgressClass() {
    static const ATOM registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = &ProgressWindow::Procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // A system colour index stands in for a brush when one is added to it, which keeps index 0
        // apart from a null brush.
        type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        type.lpszClassName = kScanProgressClass;
        return ::RegisterClassExW(&type);
    }();
    (void)registered;
    return kScanProgressClass;
}

// Creates the window hidden and with no size, because the layout depends on text measured in its
// own device context. The children come next, then the final size and place, and it is shown last.
ProgressWindow::ProgressWindow(HWND owner, HFONT font, ScanKind kind, const std::wstring& folder,
                               repair::ScanProgress& progress)
    : progress_(progress), kind_(kind) {
    using namespace window_rules;
    const UINT dpi = win32::DpiOf(owner);
    auto scale = [dpi](int pixels) { return win32::Scale(pixels, dpi); };
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    window_ = ::CreateWindowExW(exStyle, ProgressClass(), Widen(ProgressTitle(kind)).c_str(), style,
                                0, 0, 0, 0, owner, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // Nothing has been set up yet that needs undoing, which matters because the destructor does
    // not run when a constructor throws.
    if (window_ == nullptr) throw std::runtime_error("進行状況の窓を作れません");
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // Measured in the window's own font: the labels' column, each line's
    // height, and the folder, wrapped where it is longer than a line.
    const std::wstring labels[] = {Widen(kFolderLabel), Widen(kExaminedLabel),
                                   Widen(CountLabel(kind))};
    // The font is selected only for measuring; the previous one goes back before the context is
    // released.
    const HDC dc = ::GetDC(window_);
    const HGDIOBJ previous = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    int labelWidth = 0;
    for (const std::wstring& label : labels) {
        SIZE size{};
        ::GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &size);
        labelWidth = std::max(labelWidth, static_cast<int>(size.cx));
    }
    // DT_CALCRECT draws nothing and sets the bottom to the height needed. The other flags match
    // the label's SS_EDITCONTROL and SS_NOPREFIX, so the path wraps on screen as it was measured
    // and an ampersand in it counts as a plain character.
    RECT folderRect{0, 0, scale(kValueWidth), 0};
    ::DrawTextW(dc, folder.c_str(), static_cast<int>(folder.size()), &folderRect,
                DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    ::SelectObject(dc, previous);
    ::ReleaseDC(window_, dc);
    const int line = static_cast<int>(metrics.tmHeight + metrics.tmExternalLeading);
    // At least one line high, even if the folder text is empty.
    const int folderHeight = std::max(line, static_cast<int>(folderRect.bottom));
    const int step = line + scale(kGap) / 2;

    // For a child window the menu argument carries the control's id. Each control needs
    // WM_SETFONT, since it would otherwise draw in the system font, for which nothing here was
    // measured.
    auto make = [this, font](const wchar_t* type, const std::wstring& text, int id, DWORD style,
                             int x, int y, int width, int height) {
        const HWND control =
            ::CreateWindowExW(0, type, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, width,
                              height, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              ::GetModuleHandleW(nullptr), nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return control;
    };
    const int left = scale(kMargin);
    const int valueLeft = left + labelWidth + scale(kGap);
    int top = scale(kMargin);
    // With a line of 15 at 96 DPI and a folder that fits on it, step is 15 + 4 = 19 and the rows
    // start at 11, 11 + 15 + 4 = 30 and 30 + 19 = 49. A wrapped folder pushes down the two rows
    // below it.
    const int tops[] = {top, top + folderHeight + scale(kGap) / 2,
                        top + folderHeight + scale(kGap) / 2 + step};
    const int ids[] = {kFolderId, kExaminedId, kBadId};
    for (int row = 0; row < 3; ++row) {
        make(L"STATIC", labels[row], -1, SS_LEFT | SS_NOPREFIX, left, tops[row], labelWidth, line);
        make(L"STATIC", row == 0 ? folder : L"0", ids[row],
             SS_LEFT | SS_NOPREFIX | (row == 0 ? SS_EDITCONTROL : 0), valueLeft, tops[row],
             scale(kValueWidth), row == 0 ? folderHeight : line);
    }
    top = tops[2] + line + scale(kMargin);
    // With labels 60 wide at 96 DPI, the values start at 11 + 60 + 8 = 79 and the width is 79 +
    // 300 + 11 = 390. The button then starts at 390 - 11 - 75 = 304 and ends at 379, flush with
    // the values.
    const int clientWidth = valueLeft + scale(kValueWidth) + scale(kMargin);
    const HWND cancel = make(L"BUTTON", Widen(kCancelCaption), IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON,
                             clientWidth - scale(kMargin) - scale(kButtonWidth), top,
                             scale(kButtonWidth), scale(kButtonHeight));
    const int clientHeight = top + scale(kButtonHeight) + scale(kMargin);

    // Centred on the main window.
    RECT outer{0, 0, clientWidth, clientHeight};
    win32::AdjustForFrame(outer, style, exStyle, dpi);
    RECT over{};
    ::GetWindowRect(owner, &over);
    // The frame extends the rectangle to negative left and top, so the size is taken from
    // differences, not from right and bottom.
    const int width = outer.right - outer.left, height = outer.bottom - outer.top;
    ::SetWindowPos(window_, nullptr, over.left + (over.right - over.left - width) / 2,
                   over.top + (over.bottom - over.top - height) / 2, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    // Esc may have set the cancel flag before this window existed; this call then shows the
    // stopping title from the start.
    Refresh();
    ::SetTimer(window_, kRefreshTimer, kRefreshMs, nullptr);
    // The main window stays enabled, so that its close box answers; the
    // runner drops what the user does to it meanwhile.
    ::ShowWindow(window_, SW_SHOW);
    ::SetFocus(cancel);
    // 「中止」 shows its focus mark from the start.
    ::SendMessageW(window_, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

// The user data is cleared before DestroyWindow, whose messages would otherwise reach Procedure
// with an object that is going away.
ProgressWindow::~ProgressWindow() {
    ::KillTimer(window_, kRefreshTimer);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
}

// Called on the window's own thread, by the timer and after a cancel. The title itself records
// that stopping has been shown, so no separate flag is kept.
void ProgressWindow::Refresh() const {
    // From the request until the scan has stopped, the title says that it
    // is stopping.
    const std::wstring stopping = Widen(window_rules::kStoppingCaption);
    if (progress_.cancel.load()) {
        // Room for 63 characters and the terminator. A longer stopping caption would never compare
        // equal, and the block below would run again at each tick.
        wchar_t title[64] = {};
        ::GetWindowTextW(window_, title, 64);
        if (stopping != title) {
            ::SetWindowTextW(window_, stopping.c_str());
            // Asked once; a second press would promise what the first already
            // does. The focus goes to the window first: a disabled control
            // that keeps it would leave the keys nowhere.
            const HWND cancel = ::GetDlgItem(window_, IDCANCEL);
            if (::GetFocus() == cancel) ::SetFocus(window_);
            ::EnableWindow(cancel, FALSE);
        }
    }
    // Relaxed loads are enough, as the numbers are just displayed and nothing else depends on
    // them. The two may come from slightly different moments.
    const std::wstring examined = Grouped(progress_.examined.load(std::memory_order_relaxed));
    const std::wstring bad = Grouped(progress_.bad.load(std::memory_order_relaxed));
    ::SetDlgItemTextW(window_, kExaminedId, examined.c_str());
    ::SetDlgItemTextW(window_, kBadId, bad.c_str());
    using repair::files::Narrow;
    // Built from the strings just put in the labels, so the spoken counts agree with the visible
    // ones.
    texts_->Set(
        window_, {},
        Widen(window_rules::ProgressDescription(kind_, Narrow(examined.c_str(), examined.size()),
                                                Narrow(bad.c_str(), bad.size()))));
}

}  // namespace

// Call it on the thread that owns `window`, because PeekMessageW sees just the calling thread's
// messages. The worker uses locals and arguments by reference, which holds because this function
// does not leave before the join.
void RunScanInBackground(HWND window, HFONT font, ScanKind kind, const std::wstring& folder,
                         repair::ScanProgress& progress, const std::function<void()>& scan) {
    // Manual reset: once the worker has set it, it stays set, so the end of the scan cannot be
    // missed while messages are being handled.
    const repair::files::FileHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid()) throw std::runtime_error("検索を始められません");
    // Written by the worker and read after the join, so it needs no lock.
    std::exception_ptr error;
    bool quit = false;
    WPARAM quitCode = 0;
    {
        // The order of these declarations matters, as destruction runs backwards: first the guard
        // may request a cancel, then the worker is joined, and last the progress window goes.
        // Declared after the worker, the window would vanish while the scan might still be
        // running.
        std::optional<ProgressWindow> shown;
        std::jthread worker([&] {
            try {
                // An exception that left the thread's function would end the program, so it is
                // carried over to the caller.
                scan();
            } catch (...) {
                error = std::current_exception();
            }
            ::SetEvent(done.get());
        });
        // Should this thread fail, the scan stops before the worker is joined.
        struct CancelOnError {
            repair::ScanProgress& progress;
            // Comparing with the count at entry detects an exception thrown since then, even if
            // this function was itself called during another unwinding.
            int before = std::uncaught_exceptions();
            ~CancelOnError() {
                if (std::uncaught_exceptions() > before) progress.cancel.store(true);
            }
        } cancelOnError{progress};
        const ULONGLONG showAt = ::GetTickCount64() + window_rules::kProgressDelayMs;
        HANDLE waitFor = done.get();
        for (;;) {
            DWORD timeout = INFINITE;
            if (!shown) {
                const ULONGLONG now = ::GetTickCount64();
                if (now >= showAt) {
                    shown.emplace(window, font, kind, folder, progress);
                    continue;
                }
                // Sleeps no longer than the delay still left: with showAt at 1200 and now at 1150,
                // at most 50 ms. Once the window is up the wait has no limit, and its timer
                // messages do the waking.
                timeout = static_cast<DWORD>(showAt - now);
            }
            // MWMO_INPUTAVAILABLE also wakes for messages that an earlier peek has seen but left
            // in the queue; without it they could sit there until something new arrived.
            const DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &waitFor, timeout, QS_ALLINPUT,
                                                             MWMO_INPUTAVAILABLE);
            // Only the event gives this value. New messages and a timeout both go on to the loop
            // below, which may find nothing.
            if (woke == WAIT_OBJECT_0) break;
            MSG message;
            while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    // Peeking has removed the quit message from the queue, so it is remembered for
                    // later. It does not cancel the scan.
                    quit = true;
                    quitCode = message.wParam;
                    continue;
                }
                const bool ours = message.hwnd == window || ::IsChild(window, message.hwnd) ||
                                  (shown && (message.hwnd == shown->handle() ||
                                             ::IsChild(shown->handle(), message.hwnd)));
                // Esc stops the scan wherever the focus is in the program;
                // Return, even pressed twice, never does.
                if (ours && (message.message == WM_KEYDOWN || message.message == WM_CHAR ||
                             message.message == WM_KEYUP)) {
                    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
                        progress.cancel.store(true);
                        // Before the window exists there is just the flag to set, and the
                        // constructor's own Refresh picks it up.
                        if (shown) shown->Refresh();
                        continue;
                    }
                    // A key's WM_CHAR carries the same codes, '\r' and 0x1B.
                    if (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE) continue;
                }
                // Dropped, so that nothing happens later that the user did now.
                if (IsUserInput(message) &&
                    (message.hwnd == window || ::IsChild(window, message.hwnd)))
                    continue;
                // Provides Tab and the like in the progress window. It must come after the key
                // filter, since it would turn Return into a press of the button.
                if (shown && ::IsDialogMessageW(shown->handle(), &message)) continue;
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
        }
    }
    // What the user did just before the scan ended is dropped too.
    MSG late;
    // PM_QS_INPUT limits the first peek to mouse and keyboard input. A drop is a posted message
    // and needs a peek of its own; other posted messages and paints stay for the program's loop.
    while (::PeekMessageW(&late, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT) ||
           ::PeekMessageW(&late, nullptr, WM_DROPFILES, WM_DROPFILES, PM_REMOVE)) {
        // Input for other windows, Alt keys and clicks on the frame are still delivered.
        if (IsUserInput(late) && (late.hwnd == window || ::IsChild(window, late.hwnd))) continue;
        ::TranslateMessage(&late);
        ::DispatchMessageW(&late);
    }
    // The program's own loop ends on it, once the scan has.
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
    // Comes last, so that an exception cannot swallow the quit posted above.
    if (error) std::rethrow_exception(error);
}
