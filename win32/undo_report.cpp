/*
 * Shows the files that undo reported in a modal warning box, built from a dialog template in
 * memory. The notes are joined into one string, whose address travels as the dialog's parameter to
 * ReportProc, which fills the text box when the dialog starts. The call returns after the dialog
 * has closed, so the local string and template live long enough.
 */
#include "win32/undo_report.h"

#include "repair/platform/file_services.h"
#include "win32/dialog_template.h"
#include "window_rules/path_text.h"

namespace {

constexpr WORD kFilesId = 101;
constexpr WORD kIconId = 102;

INT_PTR CALLBACK ReportProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ::SendDlgItemMessageW(dialog, kIconId, STM_SETICON,
                                  reinterpret_cast<WPARAM>(::LoadIconW(nullptr, IDI_WARNING)), 0);
            ::SetDlgItemTextW(dialog, kFilesId, reinterpret_cast<const wchar_t*>(lParam));
            ::SetFocus(::GetDlgItem(dialog, IDOK));
            // FALSE keeps the focus just set on OK; TRUE would let the dialog manager move it to
            // the first tab stop, the text box.
            return FALSE;
        case WM_COMMAND:
            // Esc and the close box arrive as IDCANCEL and end the dialog just as OK does.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(dialog, IDOK);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

void ShowUndoReport(HWND owner, const std::wstring& title, const std::wstring& fontFace,
                    const std::string& message, const std::vector<window_rules::UndoNote>& notes) {
    using repair::files::Widen;
    // Each file on a line of its own, as the list shows it, the reason under it.
    std::wstring files;
    for (const window_rules::UndoNote& note : notes) {
        // The break goes before each note but the first, so the text has no empty last line. An
        // edit control needs both characters to start a new line.
        if (!files.empty()) files += L"\r\n";
        files += Widen(window_rules::ShownPath(note.path)) + L"\r\n    " + Widen(note.why);
    }
    // Box and button share a right edge, 36 + 277 = 263 + 50 = 313, which leaves 7 of the width of
    // 320.
    const win32::DialogLayout layout{
        title,
        fontFace,
        9,
        320,
        170,
        {
            {L"STATIC", L"", kIconId, SS_ICON, 7, 7, 21, 20},
            // The label goes before the box, which assistive technologies read it as.
            {L"STATIC", Widen(message), 0xFFFF, SS_LEFT | SS_NOPREFIX, 36, 9, 277, 10},
            {L"EDIT", L"", kFilesId,
             WS_BORDER | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY |
                 ES_AUTOVSCROLL | ES_AUTOHSCROLL,
             36, 24, 277, 118},
            {L"BUTTON", L"OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 263, 149, 50, 14},
        }};
    // Held as DWORDs because Windows requires a dialog template to be aligned to them.
    const std::vector<DWORD> dialog = win32::DialogTemplate(layout);
    ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr),
                              reinterpret_cast<LPCDLGTEMPLATEW>(dialog.data()), owner, &ReportProc,
                              reinterpret_cast<LPARAM>(files.c_str()));
}
