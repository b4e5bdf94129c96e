// qdrfix.exe: the window, as a native Windows program.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "repair/platform/file_services.h"
#include "win32/command_line.h"
#include "win32/directory_outline.h"
#include "win32/main_form.h"
#include "win32/resource.h"
#include "window_rules/path_text.h"

namespace {

std::vector<std::wstring> Arguments() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) return {};
    std::vector<std::wstring> result(arguments + (count > 0 ? 1 : 0), arguments + count);
    ::LocalFree(arguments);
    return result;
}

// Explorer, opened on a listed file's folder, wants COM on this thread.
struct Com {
    HRESULT started = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~Com() {
        if (SUCCEEDED(started)) ::CoUninitialize();
    }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    const CommandLine commandLine = ParseCommandLine(Arguments(), QDRFIX_VERSION_W);
    if (commandLine.exitNow) {
        Tell(commandLine.output, commandLine.exitStatus != 0);
        return commandLine.exitStatus;
    }
    // Before the tree makes the program's folder current: a folder given
    // relative names one under the folder it was given in.
    const std::wstring current = CurrentFolder();
    const Com com;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    TForm1 form(instance);
    if (form.handle() == nullptr) return 1;
    if (!commandLine.folder.empty())
        form.ShowFolder(window_rules::AbsoluteFolder(
            repair::files::Narrow(commandLine.folder.c_str(), commandLine.folder.size()),
            repair::files::Narrow(current.c_str(), current.size())));
    form.Show(showCommand);
    // Once the window shows, as if 「不良qdr検出」 had been pressed.
    if (commandLine.detect)
        ::PostMessageW(form.handle(), WM_COMMAND, MAKEWPARAM(IDC_BUTTON1, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(form.handle(), IDC_BUTTON1)));
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (form.TakeKey(message)) continue;
        // Tab, the arrows and Return move and press as in a dialog.
        if (form.handle() != nullptr && ::IsDialogMessageW(form.handle(), &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
