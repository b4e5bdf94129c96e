// Puts the native window into one state for a screenshot, and writes the
// screen rectangle to take once it is drawn; then closes after a while.
// Usage: screenshots.exe start|detected|error|progress|windows10|maximized RECT-FILE
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "repair/platform/file_services.h"
#include "tests/temp_folder.h"
#include "tests/windows_gates.h"
#include "win32/main_form.h"
#include "win32/resource.h"

namespace {

constexpr DWORD kShown = 4000;  // ms the window stays after the rectangle is written
constexpr unsigned kManyFiles = 2400;
constexpr unsigned kHeldAt = 1375;  // the progress window shows this many examined

void WriteRect(const wchar_t* file, RECT rect) {
    FILE* out = _wfopen(file, L"w");
    if (out == nullptr) return;
    std::fprintf(out, "%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top,
                 rect.left, rect.top);
    std::fclose(out);
}

// The first visible window of `thread` with the class `name`.
HWND WindowOf(DWORD thread, const wchar_t* name) {
    struct Search {
        const wchar_t* name;
        HWND found = nullptr;
    } search{name};
    ::EnumThreadWindows(
        thread,
        [](HWND w, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            wchar_t type[32];
            ::GetClassNameW(w, type, 32);
            if (std::wstring(type) != search->name || !::IsWindowVisible(w)) return TRUE;
            search->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The frame of Windows 10 and 11: a padded border of 4, a caption of 22.
// Wine leaves the padded border out of its frames; a border as much wider
// draws the same frame there.
void UseWindows10Frame() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    metrics.iPaddedBorderWidth = 4;
    metrics.iCaptionHeight = 22;
    metrics.iBorderWidth += 4;
    ::SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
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
    // A line's whole year, for a scan that takes a while.
    const std::string many = "C:\\VOMTA\\line7";
    const bool scanning = state == L"progress" || state == L"stopping";
    if (scanning || state == L"maximized") {
        ::CreateDirectoryW(L"C:\\VOMTA\\line7", nullptr);
        for (unsigned i = 0; i < kManyFiles; ++i)
            testing_support::WriteDataFile(many + "\\L7-" + std::to_string(10000 + i) + ".qdr",
                                           i % 37 == 5 ? 2 : 0);
    }
    ::SetCurrentDirectoryW(L"C:\\VOMTA\\data");
    if (state == L"windows10") UseWindows10Frame();

    TForm1 form(::GetModuleHandleW(nullptr));
    form.Show(SW_SHOWNORMAL);
    const HWND window = form.handle();
    const HWND edit = ::GetDlgItem(window, IDC_EDIT1);
    const bool undo = state == L"undo" || state == L"undo-report";
    const bool history = state == L"history";
    // A name in another case, passed over and said to be under the rows.
    const std::string upper = data + "\\A003.QDR";
    if (state == L"passed-over") testing_support::WriteDataFile(upper, 4);
    if (state == L"detected" || state == L"windows10" || state == L"rewritten" || undo || history ||
        state == L"passed-over") {
        ::SetWindowTextW(edit, L"C:\\VOMTA\\data");
        ::SendMessageW(::GetDlgItem(window, IDC_BUTTON1), BM_CLICK, 0, 0);
    }
    // The list then says how many files were repaired.
    if (state == L"rewritten" || undo || history)
        ::SendMessageW(::GetDlgItem(window, IDC_BUTTON2), BM_CLICK, 0, 0);
    // 「変更履歴」 from the system menu.
    if (history) ::PostMessageW(window, WM_SYSCOMMAND, 0x0010, 0);
    // Ctrl+Z: the question, and, with a file changed since, the report.
    if (state == L"undo-report") testing_support::WriteDataFile(data + "\\B105.qdr", 9);
    if (undo) {
        BYTE keys[256] = {};
        keys[VK_CONTROL] = 0x80;
        ::SetKeyboardState(keys);
        ::PostMessageW(::GetDlgItem(window, IDC_LISTBOX1), WM_KEYDOWN, 'Z', 0);
    }
    if (state == L"error") {
        ::SetWindowTextW(edit, L"C:\\VOMTA\\date");
        ::PostMessageW(::GetDlgItem(window, IDC_BUTTON1), BM_CLICK, 0, 0);
    }
    // A long list, with the room of the whole screen.
    if (state == L"maximized") {
        ::SetWindowTextW(edit, repair::files::Widen(many).c_str());
        ::SendMessageW(::GetDlgItem(window, IDC_BUTTON1), BM_CLICK, 0, 0);
        ::ShowWindow(window, SW_MAXIMIZE);
    }
    if (scanning) {
        ::SetWindowTextW(edit, repair::files::Widen(many).c_str());
        // Held part of the way, while the picture is taken.
        testing_support::ArmReadGate(kHeldAt, 30);
        ::PostMessageW(::GetDlgItem(window, IDC_BUTTON1), BM_CLICK, 0, 0);
    }

    const DWORD thread = ::GetCurrentThreadId();
    std::thread shooter([&] {
        ::Sleep(1500);
        RECT rect;
        ::GetWindowRect(window, &rect);
        HWND box = nullptr;
        if (state == L"error") box = WindowOf(thread, L"#32770");
        if (undo || history) {
            for (int wait = 0; wait < 100 && box == nullptr; ++wait) {
                ::Sleep(50);
                box = WindowOf(thread, L"#32770");
            }
            if (state == L"undo-report" && box != nullptr) {
                const HWND question = box;
                ::PostMessageW(question, WM_COMMAND, IDYES, 0);
                for (int wait = 0; wait < 100 && (box == question || box == nullptr); ++wait) {
                    ::Sleep(50);
                    box = WindowOf(thread, L"#32770");
                }
            }
            ::Sleep(300);
        }
        if (scanning) {
            testing_support::WaitForGatedRead(20000);
            for (int wait = 0; wait < 100 && box == nullptr; ++wait) {
                ::Sleep(50);
                box = WindowOf(thread, kScanProgressClass);
            }
            // Esc in the main window: the progress window says it is stopping.
            if (state == L"stopping") ::PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
            ::Sleep(500);
        }
        RECT boxRect;
        if (box != nullptr && ::GetWindowRect(box, &boxRect)) ::UnionRect(&rect, &rect, &boxRect);
        WriteRect(rectFile, rect);
        ::Sleep(kShown);
        if (state == L"error" && box != nullptr) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        if (state == L"undo" && box != nullptr) ::PostMessageW(box, WM_COMMAND, IDNO, 0);
        if (state == L"undo-report" && box != nullptr) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        if (history && box != nullptr) ::PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        testing_support::OpenReadGate();
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    });
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (form.TakeKey(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    shooter.join();
    ::DeleteFileW(repair::files::Widen(upper).c_str());
    return 0;
}
