// qdrfix.exe: the window, as a native Windows program.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include "win32/main_form.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    TForm1 form(instance);
    if (form.handle() == nullptr) return 1;
    form.Show(showCommand);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Tab, the arrows and Return move and press as in a dialog.
        if (form.handle() != nullptr && ::IsDialogMessageW(form.handle(), &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
