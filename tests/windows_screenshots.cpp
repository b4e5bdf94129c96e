// Puts the native window into one state for a screenshot, and writes the
// screen rectangle to take once it is drawn; then closes after a while.
// Usage: screenshots.exe start|detected|error RECT-FILE
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "repair/file_services.h"
#include "tests/temp_folder.h"
#include "win32/main_form.h"
#include "win32/resource.h"

namespace {

constexpr DWORD kShown = 4000;  // ms the window stays after the rectangle is written

void WriteRect(const wchar_t* file, RECT rect) {
    FILE* out = _wfopen(file, L"w");
    if (out == nullptr) return;
    std::fprintf(out, "%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top,
                 rect.left, rect.top);
    std::fclose(out);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring state = argv[1];
    const wchar_t* rectFile = argv[2];
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    // A data folder as a user might have one, open in the tree.
    const std::string data = "C:\\VOMTA\\data";
    ::CreateDirectoryW(L"C:\\VOMTA", nullptr);
    ::CreateDirectoryW(L"C:\\VOMTA\\data", nullptr);
    ::CreateDirectoryW(L"C:\\VOMTA\\backup", nullptr);
    int word = 0;
    for (const char* name : {"A001.qdr", "A002.qdr", "B105.qdr", "B106.qdr", "測定0412.qdr"})
        testing_support::WriteDataFile(data + "\\" + name,
                                       static_cast<std::uint16_t>(word++ % 3 * 2));
    ::SetCurrentDirectoryW(L"C:\\VOMTA\\data");

    TForm1 form(::GetModuleHandleW(nullptr));
    form.Show(SW_SHOWNORMAL);
    const HWND window = form.handle();
    const HWND edit = ::GetDlgItem(window, IDC_EDIT1);
    if (state == L"detected") {
        ::SetWindowTextW(edit, L"C:\\VOMTA\\data");
        ::SendMessageW(::GetDlgItem(window, IDC_BUTTON1), BM_CLICK, 0, 0);
    }
    if (state == L"error") {
        ::SetWindowTextW(edit, L"C:\\VOMTA\\date");
        ::PostMessageW(::GetDlgItem(window, IDC_BUTTON1), BM_CLICK, 0, 0);
    }

    const DWORD thread = ::GetCurrentThreadId();
    std::thread shooter([&] {
        ::Sleep(1500);
        RECT rect;
        ::GetWindowRect(window, &rect);
        HWND box = nullptr;
        if (state == L"error") {
            ::EnumThreadWindows(
                thread,
                [](HWND w, LPARAM found) -> BOOL {
                    wchar_t name[16];
                    ::GetClassNameW(w, name, 16);
                    if (std::wstring(name) != L"#32770") return TRUE;
                    *reinterpret_cast<HWND*>(found) = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&box));
            RECT boxRect;
            if (box != nullptr && ::GetWindowRect(box, &boxRect))
                ::UnionRect(&rect, &rect, &boxRect);
        }
        WriteRect(rectFile, rect);
        ::Sleep(kShown);
        if (box != nullptr) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    });
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    shooter.join();
    return 0;
}
