/*
 * Shows the kept runs in a modal list and lets the user take one back or open its folder.
 * ShowHistory puts a History on its stack, builds the dialog template in memory and passes the
 * History to HistoryProc, which keeps its address in DWLP_USER and also gives it to the list's
 * subclass. Refresh reads the rows anew and refills the list; ShowSelected then makes the buttons
 * and the reason text follow the selection. Item i of the list stands for rows[i], so both must
 * change together.
 */
#include "win32/history_dialog.h"

// After windows.h, which they need.
#include <commctrl.h>
#include <shellapi.h>

#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "repair/platform/file_services.h"
#include "win32/accessible_texts.h"
#include "win32/dialog_template.h"
#include "win32/win32_util.h"
#include "window_rules/captions.h"

namespace {

using repair::files::Widen;

constexpr WORD kRunsId = 101;
constexpr WORD kWhyId = 102;
constexpr WORD kUndoId = 103;
constexpr WORD kOpenFolderId = 104;

// Lives on ShowHistory's stack, which outlasts the dialog because the call is modal; the window
// and the subclass hold plain pointers to it.
struct History {
    std::string journalFolder;
    UndoHistoryRun undo;
    ShowHistoryError showError;
    // In the list's order. Refresh replaces the vector, so a pointer from Selected does not
    // survive it.
    std::vector<window_rules::HistoryRow> rows;
    // What the list is read with: its name, and why the run selected
    // cannot be taken back.
    std::shared_ptr<win32::AccessibleTexts> listTexts = std::make_shared<win32::AccessibleTexts>();
};

// Answers WM_GETOBJECT from listTexts where AnswerGetObject takes the request; everything else
// goes on to the list itself.
LRESULT CALLBACK RunsProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                          DWORD_PTR data) {
    if (message == WM_GETOBJECT) {
        LRESULT answer = 0;
        if (win32::AnswerGetObject(list, wParam, lParam,
                                   reinterpret_cast<History*>(data)->listTexts, answer))
            return answer;
    }
    // The id must match the one given to SetWindowSubclass. The message is still passed on, since
    // the list has its own cleanup to do.
    if (message == WM_NCDESTROY) ::RemoveWindowSubclass(list, &RunsProc, 1);
    return ::DefSubclassProc(list, message, wParam, lParam);
}

HWND Runs(HWND dialog) { return ::GetDlgItem(dialog, kRunsId); }

// Searching from -1 starts before the first item, and the answer is -1 when none is selected. The
// index is also checked against rows, because Refresh replaces them while the list still holds the
// old items.
const window_rules::HistoryRow* Selected(HWND dialog, const History& history) {
    const auto at =
        ::SendMessageW(Runs(dialog), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
    return at >= 0 && static_cast<std::size_t>(at) < history.rows.size()
               ? &history.rows[static_cast<std::size_t>(at)]
               : nullptr;
}

// Gives ChoiceOf a null row when nothing is selected, so the empty list takes the same path as a
// selected run.
void ShowSelected(HWND dialog, const History& history) {
    const window_rules::HistoryChoice choice = window_rules::ChoiceOf(Selected(dialog, history));
    // A button greyed out with the focus would leave the keyboard nowhere.
    const HWND undo = ::GetDlgItem(dialog, kUndoId);
    if (!choice.undo && ::GetFocus() == undo) ::SetFocus(Runs(dialog));
    ::EnableWindow(undo, choice.undo);
    ::EnableWindow(::GetDlgItem(dialog, kOpenFolderId), choice.openFolder);
    ::SetDlgItemTextW(dialog, kWhyId, Widen(choice.why).c_str());
    history.listTexts->Set(Runs(dialog), Widen(window_rules::kHistoryListName), Widen(choice.why));
}

// Keeps the selection across a reread by the run's journal rather than its index, which shifts
// when runs come or go.
void Refresh(HWND dialog, History& history) {
    const window_rules::HistoryRow* before = Selected(dialog, history);
    // Copied before the rows are replaced, as `before` points into the old vector.
    const std::string keep = before != nullptr ? before->journal : std::string();
    history.rows = window_rules::ReadHistory(history.journalFolder);
    const HWND runs = Runs(dialog);
    ::SendMessageW(runs, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(runs, LVM_DELETEALLITEMS, 0, 0);
    int index = 0;
    for (const window_rules::HistoryRow& row : history.rows) {
        const auto cells = window_rules::HistoryCells(row);
        // Column 0 creates the item and the later columns fill it in: for row 2, column 3 is sent
        // with wParam 2 and iSubItem 3.
        for (std::size_t column = 0; column < cells.size(); ++column) {
            std::wstring text = Widen(cells[column]);
            LVITEMW item{};
            item.mask = LVIF_TEXT;
            item.iItem = index;
            item.iSubItem = static_cast<int>(column);
            item.pszText = text.data();
            ::SendMessageW(runs, column == 0 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW,
                           column == 0 ? 0 : static_cast<WPARAM>(index),
                           reinterpret_cast<LPARAM>(&item));
        }
        ++index;
    }
    // As wide as its widest cell, and never narrower than its caption.
    int column = 0;
    for (const char* header : window_rules::kHistoryColumns) {
        const std::wstring caption = Widen(header);
        const auto least =
            ::SendMessageW(runs, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(caption.c_str()));
        ::SendMessageW(runs, LVM_SETCOLUMNWIDTH, column, LVSCW_AUTOSIZE);
        const auto width = ::SendMessageW(runs, LVM_GETCOLUMNWIDTH, column, 0);
        // With a margin of 16, a caption 60 wide asks for at least 76: cells needing 50 are
        // widened to 76, cells needing 90 stay at 90.
        const int margin = win32::Scale(16, win32::DpiOf(runs));
        if (width < least + margin)
            ::SendMessageW(runs, LVM_SETCOLUMNWIDTH, column, MAKELPARAM(least + margin, 0));
        ++column;
    }
    // An index past the last row means there is nothing to select.
    const std::size_t select = window_rules::RowToSelect(history.rows, keep);
    if (select < history.rows.size()) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(runs, LVM_SETITEMSTATE, select, reinterpret_cast<LPARAM>(&state));
        ::SendMessageW(runs, LVM_ENSUREVISIBLE, select, FALSE);
    }
    ::SendMessageW(runs, WM_SETREDRAW, TRUE, 0);
    // Runs even when no row was selected, so the buttons and the reason do not go on describing a
    // run that has left the list.
    ShowSelected(dialog, history);
}

// Explorer in the run's folder; only a folder is opened, whatever the
// journal names.
void OpenFolder(const std::string& folder) {
    const std::wstring path = Widen(folder);
    const DWORD attributes = ::GetFileAttributesW(repair::files::LongPath(folder).c_str());
    // Tested left to right, so Explorer starts only for an existing folder. ShellExecuteW reports
    // success with a value above 32.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"explore", path.c_str(), nullptr,
                                                  nullptr, SW_SHOWNORMAL)) <= 32)
        throw std::runtime_error("フォルダ " + folder + " は開けません");
}

// The pointer is null until WM_INITDIALOG stores it; dialogs get messages such as WM_SETFONT
// earlier.
INT_PTR CALLBACK HistoryProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* history = reinterpret_cast<History*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            ::SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            // Set here too, as the value read above was still null for this message.
            history = reinterpret_cast<History*>(lParam);
            const HWND runs = Runs(dialog);
            ::SetWindowSubclass(runs, &RunsProc, 1, reinterpret_cast<DWORD_PTR>(history));
            ::SendMessageW(runs, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                           LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
            // The columns must exist before Refresh, which fills their cells and sets their
            // widths.
            int column = 0;
            for (const char* header : window_rules::kHistoryColumns) {
                std::wstring text = Widen(header);
                LVCOLUMNW caption{};
                caption.mask = LVCF_TEXT | LVCF_FMT;
                caption.fmt = column == 3 ? LVCFMT_RIGHT : LVCFMT_LEFT;
                caption.pszText = text.data();
                ::SendMessageW(runs, LVM_INSERTCOLUMNW, column++,
                               reinterpret_cast<LPARAM>(&caption));
            }
            Refresh(dialog, *history);
            ::SetFocus(runs);
            // FALSE, because the focus has been set here; TRUE would let the dialog manager choose
            // it.
            return FALSE;
        }
        case WM_NOTIFY: {
            const auto& header = *reinterpret_cast<NMHDR*>(lParam);
            // Comes for the row losing the selection as well as the one gaining it, so
            // ShowSelected asks the list for its present state instead of using the notification's
            // item.
            if (header.idFrom == kRunsId && header.code == LVN_ITEMCHANGED)
                ShowSelected(dialog, *history);
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                // Return on the list, which the dialog manager sends as IDOK,
                // takes the run back: its question has 「いいえ」 for default.
                case IDOK:
                case kUndoId:
                    // Checked again although the button is greyed out for such a run, because
                    // Return arrives as IDOK whatever the button's state.
                    if (const window_rules::HistoryRow* row = Selected(dialog, *history);
                        row != nullptr && row->undoable) {
                        // A copy: the rows are read again after it.
                        const window_rules::HistoryRow run = *row;
                        history->undo(dialog, run);
                        Refresh(dialog, *history);
                    }
                    return TRUE;
                case kOpenFolderId:
                    if (const window_rules::HistoryRow* row = Selected(dialog, *history);
                        row != nullptr && row->read) {
                        // A failure to open the folder is shown over the dialog, which stays open.
                        try {
                            OpenFolder(row->folder);
                        } catch (const std::exception& error) {
                            history->showError(dialog, error);
                        }
                    }
                    return TRUE;
                // Sent by the close button, which has this id, and by Esc.
                case IDCANCEL:
                    ::EndDialog(dialog, IDCANCEL);
                    return TRUE;
                default:
                    break;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

void ShowHistory(HWND owner, const std::wstring& fontFace, const std::string& journalFolder,
                 const UndoHistoryRun& undo, const ShowHistoryError& showError) {
    // The list-view class must be registered first, or the dialog could not create its list.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    History history{journalFolder, undo, showError, {}};
    // Controls keep 7 units from the edges: the list spans 7 + 426 + 7 = 440, and the last button
    // ends at 377 + 56 = 433. The buttons stand 4 apart.
    const win32::DialogLayout layout{
        Widen(window_rules::kHistoryCaption),
        fontFace,
        9,
        440,
        200,
        {
            // The label goes before the list, which assistive technologies read it as.
            {L"STATIC", Widen(window_rules::kHistoryListName), 0xFFFF, SS_LEFT | SS_NOPREFIX, 7, 7,
             426, 10},
            {WC_LISTVIEWW, L"", kRunsId,
             WS_BORDER | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                 LVS_NOSORTHEADER,
             7, 19, 426, 132},
            {L"STATIC", L"", kWhyId, SS_LEFT | SS_NOPREFIX, 7, 156, 426, 18},
            {L"BUTTON", Widen(window_rules::kHistoryUndoCaption), kUndoId,
             WS_TABSTOP | BS_PUSHBUTTON, 223, 179, 66, 14},
            {L"BUTTON", Widen(window_rules::kHistoryOpenFolderCaption), kOpenFolderId,
             WS_TABSTOP | BS_PUSHBUTTON, 293, 179, 80, 14},
            {L"BUTTON", Widen(window_rules::kCloseCaption), IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON,
             377, 179, 56, 14},
        }};
    // Held in a variable until the modal call returns; DWORD elements give the template the
    // alignment Windows requires.
    const std::vector<DWORD> dialog = win32::DialogTemplate(layout);
    ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr),
                              reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()), owner, &HistoryProc,
                              reinterpret_cast<LPARAM>(&history));
}
