/*
 * Keeps a list box, its subclass procedure and a tooltip working together as part of TForm1.
 * CreateList comes first: it makes the box, puts ListProc in front of it and ties the tooltip to
 * it. ShowList then replaces rows, note and placeholder together, and ListProc draws the
 * placeholder whenever the list paints empty. Copying and opening a folder both get their rows
 * from SelectedRows and report failure by throwing, which Guarded in the calling window procedure
 * turns into a box.
 */
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <shlobj.h>
#include <windowsx.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "repair/platform/file_services.h"
#include "win32/main_form.h"
#include "win32/resource.h"
#include "window_rules/accessible_text.h"
#include "window_rules/captions.h"

// The result list: its rows, what it says while empty, its menu, the
// clipboard and the tooltip of a row cut short.

namespace {

using repair::files::Narrow;
using repair::files::Widen;

// The menu's ids start at 1, because TrackPopupMenu returns 0 when nothing is chosen.
constexpr UINT kCopyCommand = 1;
constexpr UINT kOpenFolderCommand = 2;
constexpr UINT kUndoCommand = 3;
constexpr UINT kHistoryCommand = 4;
// The id and the procedure together name the subclass, so setting and removing it must use the
// same pair.
constexpr UINT_PTR kListSubclass = 1;

// Owns what the clipboard is given until it takes it.
struct GlobalMemory {
    // Null when the allocation failed or when the clipboard has taken the block over; otherwise
    // the destructor frees it, also when an exception leaves the function.
    HGLOBAL memory;
    ~GlobalMemory() {
        if (memory != nullptr) ::GlobalFree(memory);
    }
};

}  // namespace

// CreateControls calls this between the path box and the tree, which fixes the list's place in the
// tab order. The style has no LBS_SORT, so rows stay in the order they are added.
void TForm1::CreateList() {
    listBox1_ = ::CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTBOXW, L"",
        WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY |
            LBS_EXTENDEDSEL | WS_CHILD,
        0, 0, 0, 0, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LISTBOX1)), instance_,
        nullptr);
    ::SetWindowSubclass(listBox1_, &TForm1::ListProc, kListSubclass,
                        reinterpret_cast<DWORD_PTR>(this));
    // A row's whole path, where the row is wider than the list.
    rowTip_ =
        ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                          WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, instance_, nullptr);
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes uId a window handle, here the whole list, and TTF_SUBCLASS lets the
    // tooltip watch that window's mouse messages by itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(listBox1_);
    // No fixed text: the tooltip asks tool.hwnd, the form, with TTN_GETDISPINFOW, and ShowRowTip
    // answers for the row then under the mouse.
    tool.lpszText = LPSTR_TEXTCALLBACKW;
    ::SendMessageW(rowTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    listTexts_->Set(listBox1_, Widen(window_rules::kResultListName), {});
}

// Ctrl+C copies the selected rows; the tooltip follows the row under the mouse.
LRESULT CALLBACK TForm1::ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR data) {
    auto* form = reinterpret_cast<TForm1*>(data);
    switch (message) {
        case WM_KEYDOWN:
            if (wParam == 'C' && ::GetKeyState(VK_CONTROL) < 0) {
                // The system calls this procedure directly, not through Handle, so an exception
                // has to be caught here.
                form->Guarded([form] { form->CopySelectedRows(); });
                return 0;
            }
            break;
        case WM_MOUSEMOVE: {
            const LRESULT hit = ::SendMessageW(list, LB_ITEMFROMPOINT, 0, lParam);
            // The low word is the nearest row, and a nonzero high word means the point lies
            // outside; -1 then stands for no row.
            const int row = HIWORD(hit) == 0 ? static_cast<int>(LOWORD(hit)) : -1;
            // To the tooltip the list is one tool, so it does not notice a move from row to row.
            // Hiding the tip on a change makes it ask for its text again.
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
        // The list paints first, or its background would cover the words. They are then drawn
        // through GetDC, as the paint cycle is over by that time.
        case WM_PAINT: {
            // An empty list says why, drawn over it, not as a row.
            const LRESULT painted = ::DefSubclassProc(list, message, wParam, lParam);
            form->PaintPlaceholder();
            return painted;
        }
        // The subclass has to be removed before the window is gone; the message still goes on to
        // the list's own procedure below.
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(list, &TForm1::ListProc, kListSubclass);
            break;
        default:
            break;
    }
    return ::DefSubclassProc(list, message, wParam, lParam);
}

void TForm1::ShowList(const std::vector<std::string>& paths, const std::string& emptyText,
                      const std::string& note) {
    // Kept even when there are rows, since PaintPlaceholder looks at the row count itself.
    placeholder_ = Widen(emptyText);
    ::SetWindowTextW(listNote_, Widen(note).c_str());
    ::ShowWindow(listNote_, note.empty() ? SW_HIDE : SW_SHOWNA);
    PlaceControls();
    // Read out, and announced, where the list only draws it.
    const std::wstring said =
        Widen(window_rules::ResultListDescription(paths.size(), emptyText, note));
    std::wstring name = Widen(window_rules::kResultListName);
    // With nothing to describe, the name stands alone, without a separator after it.
    if (!said.empty()) name += L"、" + said;
    listTexts_->Set(listBox1_, std::move(name), said);
    ::SendMessageW(listBox1_, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(listBox1_, LB_RESETCONTENT, 0, 0);
    ::SendMessageW(listBox1_, LB_INITSTORAGE, paths.size(), 0);
    // Wide enough to scroll to the end of the longest path.
    const HDC dc = ::GetDC(listBox1_);
    // A fresh device context holds the system's font, which would give widths other than those
    // drawn.
    const HGDIOBJ previous = ::SelectObject(dc, font_.get());
    // A list box does not reckon its horizontal extent itself. Rows of 300 and 500 pixels set 504;
    // no rows set 4, which takes back the width of an earlier result.
    LONG widest = 0;
    // Redrawing is off during this loop, so the list repaints once at the end and not for every
    // row.
    for (const std::string& path : paths) {
        const std::wstring row = Widen(path);
        ::SendMessageW(listBox1_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
        // A row that cannot be measured is still listed; it just does not count towards the width.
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
    // Text over existing rows would make them unreadable, so any row at all ends this.
    if (placeholder_.empty() || ::SendMessageW(listBox1_, LB_GETCOUNT, 0, 0) != 0) return;
    const HDC dc = ::GetDC(listBox1_);
    const HGDIOBJ previous = ::SelectObject(dc, font_.get());
    RECT area{};
    ::GetClientRect(listBox1_, &area);
    // A small inset from the edges; DT_WORDBREAK wraps long text at the right one, and DT_NOPREFIX
    // draws an ampersand as it is.
    area.left += 4;
    area.top += 2;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
    ::DrawTextW(dc, placeholder_.c_str(), static_cast<int>(placeholder_.size()), &area,
                DT_LEFT | DT_TOP | DT_NOPREFIX | DT_WORDBREAK);
    ::SelectObject(dc, previous);
    ::ReleaseDC(listBox1_, dc);
}

// The selected rows in list order; none selected, the row with the focus.
std::vector<std::wstring> TForm1::SelectedRows() const {
    // LB_GETSELCOUNT can answer LB_ERR, which is -1 and would become a huge size without the lower
    // bound of 0.
    std::vector<int> rows(static_cast<std::size_t>(
        std::max<LRESULT>(0, ::SendMessageW(listBox1_, LB_GETSELCOUNT, 0, 0))));
    if (!rows.empty())
        ::SendMessageW(listBox1_, LB_GETSELITEMS, rows.size(),
                       reinterpret_cast<LPARAM>(rows.data()));
    const auto count = ::SendMessageW(listBox1_, LB_GETCOUNT, 0, 0);
    const auto caret = ::SendMessageW(listBox1_, LB_GETCARETINDEX, 0, 0);
    // The caret is checked against the count because an empty list may still report row 0: 0 < 0
    // fails, and the result stays empty.
    if (rows.empty() && caret >= 0 && caret < count) rows.push_back(static_cast<int>(caret));
    std::vector<std::wstring> texts;
    for (const int row : rows) {
        // The length leaves out the terminator, which LB_GETTEXT writes as well; it lands on the
        // one that the string keeps past its end.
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
    // With no row to copy, the clipboard keeps what it holds.
    if (rows.empty()) return;
    std::wstring text;
    // The separator goes before every row but the first, so two rows give "a\r\nb" with no line
    // break at the end.
    for (const std::wstring& row : rows) text += (text.empty() ? L"" : L"\r\n") + row;
    // The clipboard wants movable memory and text with a terminator: 10 characters take 11 * 2 =
    // 22 bytes. It is filled before the clipboard is opened, so a failed allocation leaves the old
    // contents alone.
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
    // Thrown only after CloseClipboard, since an open clipboard would shut out other programs. A
    // handle still held here means that SetClipboardData refused it.
    if (memory.memory != nullptr) throw std::runtime_error("クリップボードに書き込めません");
}

// Explorer, in the folder of the row with the focus, with the file selected.
void TForm1::OpenSelectedFolder() const {
    // Of several selected rows, only the first in list order is opened.
    const std::vector<std::wstring> rows = SelectedRows();
    if (rows.empty()) return;
    // A row is as the scan built it, perhaps relative to the current folder.
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = ::GetFullPathNameW(rows.front().c_str(), static_cast<DWORD>(full.size()),
                                      full.data(), nullptr);
    // A buffer too small returns the size needed, terminator included: a path of 300 characters
    // returns 301, and the second call, with 301, returns 300.
    if (length >= full.size()) {
        full.resize(length);
        length = ::GetFullPathNameW(rows.front().c_str(), static_cast<DWORD>(full.size()),
                                    full.data(), nullptr);
    }
    // A failed call, or a path that still does not fit, becomes an empty string, which leads to
    // the error below.
    full.resize(length < full.size() ? length : 0);
    struct ItemList {
        PIDLIST_ABSOLUTE list;
        ~ItemList() {
            if (list != nullptr) ::ILFree(list);
        }
    } item{full.empty() ? nullptr : ::ILCreateFromPathW(full.c_str())};
    // With a count of 0 the item list names the file itself, and Explorer opens its parent with
    // the file selected. COM must be initialised on this thread.
    if (item.list == nullptr || FAILED(::SHOpenFolderAndSelectItems(item.list, 0, nullptr, 0))) {
        const std::string path = Narrow(rows.front().c_str(), rows.front().size());
        // `C:\a\b.qdr` is reported as `C:\a\`; a row without a backslash gives an empty folder
        // name, as npos + 1 is 0.
        throw std::runtime_error("フォルダ " + path.substr(0, path.find_last_of('\\') + 1) +
                                 " は開けません");
    }
}

void TForm1::ShowListMenu(LPARAM where) {
    // Screen coordinates, read with their sign, as a monitor left of or above the main one has
    // negative ones.
    POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
    const auto count = ::SendMessageW(listBox1_, LB_GETCOUNT, 0, 0);
    if (at.x == -1 && at.y == -1) {
        // From the keyboard: beside the row with the focus.
        RECT row{};
        const auto caret = ::SendMessageW(listBox1_, LB_GETCARETINDEX, 0, 0);
        // With no row to stand beside, the menu opens at the lower left corner of the list.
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
        // A row already selected keeps the whole selection, so that copying from the menu takes
        // all of it. The comparison with the count keeps an empty list from matching row 0.
        if (HIWORD(hit) == 0 && LOWORD(hit) < count &&
            ::SendMessageW(listBox1_, LB_GETSEL, LOWORD(hit), 0) <= 0) {
            ::SendMessageW(listBox1_, LB_SETSEL, FALSE, -1);
            ::SendMessageW(listBox1_, LB_SETSEL, TRUE, LOWORD(hit));
            ::SendMessageW(listBox1_, LB_SETCARETINDEX, LOWORD(hit), FALSE);
        }
    }
    // Destroys the menu on every way out, also when a chosen command throws.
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
    ::AppendMenuW(menu.menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu.menu, MF_STRING | (workflow_.undoable() ? MF_ENABLED : MF_GRAYED),
                  kUndoCommand, (Widen(window_rules::kUndoCaption) + L"\tCtrl+Z").c_str());
    ::AppendMenuW(menu.menu, MF_STRING, kHistoryCommand,
                  (Widen(window_rules::kHistoryCaption) + L"\tCtrl+H").c_str());
    // TPM_RETURNCMD gives the choice back here and sends no WM_COMMAND, so the command runs inside
    // this call, under the guard that Handle put around it.
    const auto chosen = static_cast<UINT>(::TrackPopupMenu(
        menu.menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
    if (chosen == kCopyCommand) CopySelectedRows();
    if (chosen == kOpenFolderCommand) OpenSelectedFolder();
    // Straight to the workflow and not through Undo(), whose guard would be a second one.
    if (chosen == kUndoCommand) workflow_.Undo();
    if (chosen == kHistoryCommand) OpenHistory();
}

// The row under the mouse, whole, when the list shows it cut; else no tip.
void TForm1::ShowRowTip(NMTTDISPINFOW& info) {
    // Left empty, it makes the tooltip show nothing.
    tipText_.clear();
    // The notification carries no position, so the point of the last message is used, in screen
    // coordinates.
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
        // In a list 400 pixels wide, an unscrolled row of 500 gets a tip, as 0 + 500 + 2 > 400,
        // while one of 398 just fits and gets none. Scrolled 50 pixels to the right, row.left is
        // -50, and any row gets its tip.
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        ::SelectObject(dc, previous);
        ::ReleaseDC(listBox1_, dc);
        // Rows start at the list's left edge less what is scrolled away.
        if (row.left + size.cx + 2 > visible.right || row.left < 0) tipText_ = std::move(text);
    }
    // The tooltip reads the text after this returns, so it points into the member and not into a
    // local string.
    info.lpszText = tipText_.data();
}
