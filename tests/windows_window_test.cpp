// Drives the native window with real messages, as a user's clicks and keys
// would, under wine's null display driver. An error box is found and closed
// by a second thread, since MessageBoxW holds the thread that shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "repair/platform/file_services.h"
#include "tests/temp_folder.h"
#include "tests/windows_gates.h"
#include "win32/main_form.h"
#include "win32/resource.h"
#include "win32/win32_util.h"
// After windows.h, which they need.
#include <oleacc.h>
#include <shlobj.h>

namespace {

using namespace testing_support;
using repair::files::LongPath;
using repair::files::Narrow;
using repair::files::Widen;

const std::string kStart = "書替開始";
const std::string kFinished = "書替終了";

std::string TextOf(HWND window) {
    wchar_t text[4096];
    const int length = ::GetWindowTextW(window, text, 4096);
    return Narrow(text, static_cast<std::size_t>(length));
}

std::string ClassOf(HWND window) {
    wchar_t name[64];
    const int length = ::GetClassNameW(window, name, 64);
    return Narrow(name, static_cast<std::size_t>(length));
}

std::string ProgramPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return Narrow(path, length);
}

std::string CurrentFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, path);
    return Narrow(path, length);
}

// Runs this thread's messages until `ready` holds (false after 30 s), then
// what is left in the queue: a click queued meanwhile would act now. A
// WM_QUIT ends it and is left for the caller.
bool RunMessagesUntil(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool held = false;
    for (;;) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return ready();
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (held) return true;
        held = ready();
        if (!held && std::chrono::steady_clock::now() > deadline) return false;
        if (!held) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// A click with the left button, queued as the mouse would queue it.
void PostClick(HWND control, POINT at = {3, 3}) {
    ::PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    ::PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
}

// Polls from another thread for a window that a program shows in its time.
template <typename Find>
HWND WaitForWindow(Find find) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (const HWND found = find()) return found;
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        ::Sleep(10);
    }
}

HWND ProgressWindowOf(DWORD thread) {
    HWND found = nullptr;
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM found) -> BOOL {
            if (ClassOf(window) != "ScanProgress" || !::IsWindowVisible(window)) return TRUE;
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

std::vector<std::string> ChildTexts(HWND window) {
    std::vector<std::string> texts;
    for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT))
        texts.push_back(TextOf(child));
    return texts;
}

// The system's own words for an error code, as Windows gives them here.
std::string SystemText(DWORD code) {
    wchar_t text[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, text, 512, nullptr);
    while (length > 0 &&
           (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
        --length;
    return Narrow(text, length);
}

// What a message box showed, read while it was open.
struct SeenBox {
    bool seen = false;
    std::string title, text;
    HWND owner = nullptr;
    bool errorIcon = false;
    bool informationIcon = false;
    int buttons = 0;
    int defaultButton = 0;
    std::string files;  // the read-only box of a report
};

// Waits on its own thread for a message box of the window's thread, reads
// it and presses OK, or `answers` one box after another.
class ErrorBoxWatcher {
public:
    explicit ErrorBoxWatcher(std::vector<int> answers = {IDOK})
        : thread_(::GetCurrentThreadId()),
          answers_(std::move(answers)),
          watcher_([this] { Watch(); }) {}
    ~ErrorBoxWatcher() { stop_ = true; }
    // Once the click that shows the box has returned.
    const SeenBox& seen() {
        watcher_.join();
        return box_;
    }
    // Once the click that should show no box has returned.
    const SeenBox& stop() {
        stop_ = true;
        return seen();
    }
    // Each box answered, once they all have been or the click has returned.
    const std::vector<SeenBox>& all() {
        stop_ = true;
        watcher_.join();
        return boxes_;
    }

private:
    void Watch() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        HWND answered = nullptr;
        while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            HWND box = nullptr;
            ::EnumThreadWindows(
                thread_,
                [](HWND window, LPARAM found) -> BOOL {
                    if (ClassOf(window) != "#32770" || !::IsWindowVisible(window)) return TRUE;
                    *reinterpret_cast<HWND*>(found) = window;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&box));
            if (box != nullptr && box != answered) {
                Read(box);
                boxes_.push_back(box_);
                ::PostMessageW(box, WM_COMMAND, answers_[boxes_.size() - 1], 0);
                if (boxes_.size() == answers_.size()) return;
                answered = box;
            }
            ::Sleep(10);
        }
    }

    void Read(HWND box) {
        box_ = {};
        box_.seen = true;
        box_.title = TextOf(box);
        box_.owner = ::GetWindow(box, GW_OWNER);
        const HICON errorIcon = ::LoadIconW(nullptr, IDI_ERROR);
        for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            if (!::IsWindowVisible(child)) continue;
            const std::string type = ClassOf(child);
            const LONG style = ::GetWindowLongW(child, GWL_STYLE);
            if (type == "Button") {
                ++box_.buttons;
                if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                    box_.defaultButton = ::GetDlgCtrlID(child);
            } else if (type == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
                const auto icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
                box_.errorIcon = icon == errorIcon;
                box_.informationIcon = icon == ::LoadIconW(nullptr, IDI_INFORMATION);
            } else if (type == "Static" && !TextOf(child).empty()) {
                box_.text = TextOf(child);
            } else if (type == "Edit") {
                box_.files = TextOf(child);
            }
        }
    }

    DWORD thread_;
    std::vector<int> answers_;
    std::atomic<bool> stop_{false};
    SeenBox box_;
    std::vector<SeenBox> boxes_;
    std::thread watcher_;
};

class NativeWindow : public ::testing::Test {
protected:
    void SetUp() override { Open(); }
    // A closed window leaves WM_QUIT behind, which would end the next
    // test's message box at once.
    void TearDown() override {
        form_.reset();
        MSG quit;
        while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    // The tree opens on the program's folder, or on `treeFolder`.
    void Open(const std::string& treeFolder = {}) {
        form_ = std::make_unique<TForm1>(::GetModuleHandleW(nullptr), treeFolder);
        ASSERT_NE(form_->handle(), nullptr);
        form_->Show(SW_SHOWNORMAL);
    }

    HWND Control(int id) const { return ::GetDlgItem(form_->handle(), id); }
    // Three bad files in data, listed by a detection.
    std::vector<std::string> ListThreeBadFiles() {
        MakeFolder(folder / "data");
        std::vector<std::string> files{folder / "data/a.qdr", folder / "data/b.qdr",
                                       folder / "data/c.qdr"};
        for (const std::string& file : files) WriteDataFile(file, 3);
        Type(folder / "data");
        Click(IDC_BUTTON1);
        return files;
    }
    // The name of the folder selected in the tree.
    std::string SelectedInTree() const {
        const HWND tree = Control(IDC_DIRECTORYOUTLINE1);
        wchar_t selected[MAX_PATH] = {};
        TVITEMW item{};
        item.mask = TVIF_TEXT | TVIF_HANDLE;
        item.hItem = TreeView_GetSelection(tree);
        item.pszText = selected;
        item.cchTextMax = MAX_PATH;
        if (!TreeView_GetItem(tree, &item)) return {};
        return Narrow(selected, wcslen(selected));
    }

    // Clicks `button` as a user would and, while the scan it starts is held
    // at its first file, runs `during` on another thread; then lets the scan
    // go on and runs the window until all that was queued has been dealt with.
    // `during` runs while the program's read after `passing` others is held.
    void ClickAndHoldScan(int button, const std::function<void()>& during, unsigned passing = 0) {
        ArmReadGate(passing);
        std::atomic<bool> done{false};
        std::jthread user([&] {
            if (WaitForGatedRead(10000)) during();
            OpenReadGate();
            done = true;
        });
        PostClick(Control(button));
        EXPECT_TRUE(RunMessagesUntil([&] { return done.load(); }));
    }
    void Type(const std::string& text) {
        ::SendMessageW(Control(IDC_EDIT1), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>(Widen(text).c_str()));
    }
    void Click(int id) { ::SendMessageW(Control(id), BM_CLICK, 0, 0); }
    std::string PathBox() const { return TextOf(Control(IDC_EDIT1)); }
    bool Button2Shown() const { return ::IsWindowVisible(Control(IDC_BUTTON2)); }
    std::string Button2Caption() const { return TextOf(Control(IDC_BUTTON2)); }

    std::vector<std::string> Items() const {
        const HWND list = Control(IDC_LISTBOX1);
        std::vector<std::string> items;
        const auto count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            std::wstring row(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXTLEN, i, 0)),
                             L'\0');
            ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(row.data()));
            items.push_back(Narrow(row.data(), row.size()));
        }
        return items;
    }
    std::vector<std::string> SortedItems() const {
        auto items = Items();
        std::sort(items.begin(), items.end());
        return items;
    }

    TempFolder folder;
    std::unique_ptr<TForm1> form_;
};

RECT ClientRectOf(HWND control) {
    RECT rect;
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

struct Layout {
    int id;
    const char* text;
    int left, top, width, height;
};
const Layout kLayout[] = {
    {IDC_LABEL1, "検索するqdrﾌｧｲﾙの有る ﾌｫﾙﾀﾞを入れて下さい。", 24, 8, 248, 12},
    {IDC_BUTTON1, "不良qdr検出", 392, 16, 97, 25},
    {IDC_EDIT1, nullptr, 16, 24, 361, 20},
    {IDC_LISTBOX1, nullptr, 200, 48, 401, 217},
    {IDC_DIRECTORYOUTLINE1, nullptr, 16, 48, 177, 217},
    {IDC_BUTTON2, "書替開始", 504, 16, 99, 25},
};

// How tall a font's text is, and how wide `text` is in it.
SIZE TextSize(HWND window, const std::wstring& text) {
    const HDC dc = ::GetDC(window);
    const HGDIOBJ previous =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, previous);
    ::ReleaseDC(window, dc);
    return {size.cx, metrics.tmHeight};
}

// The layout table's places; where the font's text is taller than the
// design's 12 pixels, rows and boxes are as tall as it needs, never shorter.
void ExpectLayout(HWND form, int dpi) {
    auto scale = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };
    const HWND label = ::GetDlgItem(form, IDC_LABEL1);
    const SIZE text = TextSize(label, Widen(TextOf(label)));
    const bool fits = text.cy <= scale(12);
    for (const Layout& control : kLayout) {
        SCOPED_TRACE(control.id);
        const HWND window = ::GetDlgItem(form, control.id);
        ASSERT_NE(window, nullptr);
        const RECT rect = ClientRectOf(window);
        EXPECT_EQ(rect.left, scale(control.left));
        EXPECT_EQ(rect.top, scale(control.top));
        if (control.id == IDC_LABEL1) {
            EXPECT_GE(rect.right - rect.left, std::max<LONG>(scale(control.width), text.cx));
        } else {
            EXPECT_EQ(rect.right - rect.left, scale(control.width));
        }
        if (fits || control.height > 100) {
            EXPECT_EQ(rect.bottom - rect.top, scale(control.height));
        } else {
            EXPECT_GE(rect.bottom - rect.top, std::max<LONG>(scale(control.height), text.cy));
        }
        if (control.text != nullptr) {
            EXPECT_EQ(TextOf(window), control.text);
        }
    }
    // No row, box or label shorter than its text.
    RECT box{};
    ::SendMessageW(::GetDlgItem(form, IDC_EDIT1), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&box));
    EXPECT_GE(box.bottom - box.top, text.cy);
    EXPECT_GE(::SendMessageW(::GetDlgItem(form, IDC_LISTBOX1), LB_GETITEMHEIGHT, 0, 0), text.cy);
    EXPECT_GE(::SendMessageW(::GetDlgItem(form, IDC_DIRECTORYOUTLINE1), TVM_GETITEMHEIGHT, 0, 0),
              text.cy);
    RECT labelClient{};
    ::GetClientRect(label, &labelClient);
    EXPECT_GE(labelClient.bottom, text.cy);
    EXPECT_GE(labelClient.right, text.cx);

    // The design's font where it is there, else another at its height.
    LOGFONTW font{};
    const auto handle =
        reinterpret_cast<HFONT>(::SendMessageW(::GetDlgItem(form, IDC_BUTTON1), WM_GETFONT, 0, 0));
    ASSERT_TRUE(::GetObjectW(handle, sizeof font, &font));
    EXPECT_EQ(font.lfHeight, -scale(12));
    const std::string face = Narrow(font.lfFaceName, wcslen(font.lfFaceName));
    if (win32::FontPresent(L"ＭＳ Ｐゴシック")) {
        EXPECT_EQ(face, "ＭＳ Ｐゴシック");
    } else {
        EXPECT_NE(face, "ＭＳ Ｐゴシック");
    }
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
}

TEST_F(NativeWindow, StartsIdleWithTheProgramsFolderInItsLayoutAndTabOrder) {
    const HWND form = form_->handle();
    EXPECT_EQ(TextOf(form), "VOMTA でｴﾗｰの出るqdrﾌｧｲﾙの書替");
    EXPECT_EQ(ClassOf(form), "TForm1");
    EXPECT_NE(::GetClassLongPtrW(form, GCLP_HICON), 0u);
    RECT outer;
    ::GetWindowRect(form, &outer);
    EXPECT_EQ(outer.left, 200);
    EXPECT_EQ(outer.top, 111);
    EXPECT_EQ(outer.right - outer.left, 618);
    EXPECT_EQ(outer.bottom - outer.top, 301);
    ExpectLayout(form, 96);

    const std::string program = ProgramPath();
    const std::string programFolder = program.substr(0, program.rfind('\\') + 1);
    EXPECT_EQ(PathBox(), programFolder);
    // The tree shows the same folder.
    const std::string folderName = programFolder.substr(
        programFolder.rfind('\\', programFolder.size() - 2) + 1,
        programFolder.size() - programFolder.rfind('\\', programFolder.size() - 2) - 2);
    EXPECT_EQ(SelectedInTree(), folderName);
    EXPECT_FALSE(Button2Shown());
    EXPECT_EQ(Button2Caption(), kStart);
    EXPECT_TRUE(Items().empty());

    // Tab goes round the controls as the dialog manager moves it; Button2
    // joins once it is shown.
    EXPECT_EQ(::GetFocus(), Control(IDC_BUTTON1));
    auto tabRound = [&] {
        std::vector<int> order;
        for (int i = 0; i < 6; ++i) {
            MSG tab{::GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
            EXPECT_TRUE(::IsDialogMessageW(form, &tab));
            order.push_back(::GetDlgCtrlID(::GetFocus()));
        }
        return order;
    };
    EXPECT_EQ(tabRound(), (std::vector<int>{IDC_EDIT1, IDC_LISTBOX1, IDC_DIRECTORYOUTLINE1,
                                            IDC_BUTTON1, IDC_EDIT1, IDC_LISTBOX1}));
    Type(folder.path());
    Click(IDC_BUTTON1);
    ::SetFocus(Control(IDC_BUTTON1));
    EXPECT_EQ(tabRound(), (std::vector<int>{IDC_EDIT1, IDC_LISTBOX1, IDC_DIRECTORYOUTLINE1,
                                            IDC_BUTTON2, IDC_BUTTON1, IDC_EDIT1}));
}

// At 150% and 200% every place and the font grow with the DPI.
TEST_F(NativeWindow, FollowsTheMonitorsDpi) {
    const HWND form = form_->handle();
    for (const int dpi : {144, 192, 96}) {
        RECT suggested{300, 200, 300 + ::MulDiv(618, dpi, 96), 200 + ::MulDiv(301, dpi, 96)};
        ::SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                       reinterpret_cast<LPARAM>(&suggested));
        ExpectLayout(form, dpi);
        const SIZE text = TextSize(Control(IDC_LISTBOX1), L"");
        EXPECT_EQ(::SendMessageW(Control(IDC_DIRECTORYOUTLINE1), TVM_GETITEMHEIGHT, 0, 0),
                  std::max<LONG>(::MulDiv(14, dpi, 96), text.cy + ::MulDiv(2, dpi, 96)));
        EXPECT_EQ(::SendMessageW(Control(IDC_LISTBOX1), LB_GETITEMHEIGHT, 0, 0),
                  std::max<LONG>(::MulDiv(12, dpi, 96), text.cy));
    }
}

// Beyond the layout's size the list takes the width, the list and the tree
// the height, and the buttons keep their distance from the right edge; the
// frame cannot be dragged smaller than the layout.
TEST_F(NativeWindow, TheListAndTheTreeGrowWithTheWindow) {
    const HWND form = form_->handle();
    RECT outer{};
    ::GetWindowRect(form, &outer);
    MINMAXINFO limits{};
    ::SendMessageW(form, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, outer.right - outer.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, outer.bottom - outer.top);
    struct Grows {
        int id;
        bool movesRight, growsWide, growsTall;
    };
    const Grows grows[] = {
        {IDC_LABEL1, false, false, false},
        {IDC_BUTTON1, true, false, false},
        {IDC_EDIT1, false, true, false},
        {IDC_LISTBOX1, false, true, true},
        {IDC_DIRECTORYOUTLINE1, false, false, true},
        {IDC_BUTTON2, true, false, false},
    };
    std::vector<RECT> design;
    for (const Grows& control : grows) design.push_back(ClientRectOf(Control(control.id)));
    // Half as large again, maximised (on this display, less than twice the
    // layout: the system keeps a window within the screen), and back.
    const int resizes[] = {SW_SHOWNORMAL, SW_MAXIMIZE, SW_RESTORE, SW_SHOWNORMAL};
    for (std::size_t step = 0; step < std::size(resizes); ++step) {
        SCOPED_TRACE(step);
        const bool larger = step == 0;
        if (resizes[step] == SW_SHOWNORMAL)
            ::SetWindowPos(form, nullptr, 0, 0, outer.right - outer.left + (larger ? 305 : 0),
                           outer.bottom - outer.top + (larger ? 137 : 0),
                           SWP_NOMOVE | SWP_NOZORDER);
        else
            ::ShowWindow(form, resizes[step]);
        RECT client{};
        ::GetClientRect(form, &client);
        const int wider = client.right - 610, taller = client.bottom - 274;
        if (resizes[step] == SW_MAXIMIZE) {
            EXPECT_GT(wider, 305);
            EXPECT_GT(taller, 137);
        } else {
            EXPECT_EQ(wider, step == 3 ? 0 : 305);
            EXPECT_EQ(taller, step == 3 ? 0 : 137);
        }
        for (std::size_t i = 0; i < std::size(grows); ++i) {
            SCOPED_TRACE(grows[i].id);
            const RECT at = ClientRectOf(Control(grows[i].id));
            const RECT& was = design[i];
            EXPECT_EQ(at.left, was.left + (grows[i].movesRight ? wider : 0));
            EXPECT_EQ(at.top, was.top);
            EXPECT_EQ(at.right,
                      was.right + (grows[i].movesRight || grows[i].growsWide ? wider : 0));
            EXPECT_EQ(at.bottom, was.bottom + (grows[i].growsTall ? taller : 0));
        }
    }
    ExpectLayout(form, 96);
}

// COM on this thread, for the accessible objects the window hands out.
struct ComOnThisThread {
    HRESULT started = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComOnThisThread() {
        if (SUCCEEDED(started)) ::CoUninitialize();
    }
};

// What a screen reader reads of a window's client area: its name and
// description.
struct AccessibleTexts {
    std::string name, description;
};
AccessibleTexts ReadAccessible(HWND window) {
    IAccessible* object = nullptr;
    if (FAILED(::AccessibleObjectFromWindow(window, OBJID_CLIENT, __uuidof(IAccessible),
                                            reinterpret_cast<void**>(&object))))
        return {"(none)", "(none)"};
    AccessibleTexts texts;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    for (auto [read, text] : {std::pair{&IAccessible::get_accName, &texts.name},
                              std::pair{&IAccessible::get_accDescription, &texts.description}}) {
        BSTR value = nullptr;
        if ((object->*read)(self, &value) == S_OK && value != nullptr)
            *text = Narrow(value, ::SysStringLen(value));
        ::SysFreeString(value);
    }
    object->Release();
    return texts;
}

// Name changes that the window announced, kept while a test runs.
std::vector<HWND> g_renamed;
void CALLBACK KeepRenamed(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                          DWORD) {
    if (object == OBJID_CLIENT && child == CHILDID_SELF) g_renamed.push_back(window);
}

// What the list draws in words, and how many rows it holds, a screen reader
// reads with its name, and hears of each change.
TEST_F(NativeWindow, AssistiveTechnologiesReadAndHearTheResult) {
    const ComOnThisThread com;
    const HWND list = Control(IDC_LISTBOX1);
    EXPECT_EQ(ReadAccessible(list).name, "不良qdrファイルの一覧");
    g_renamed.clear();
    const HWINEVENTHOOK hook =
        ::SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, &KeepRenamed,
                          ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    MakeFolder(folder / "data");
    WriteDataFile(folder / "data/a.qdr", 4);
    WriteDataFile(folder / "data/b.qdr", 2);
    Type(folder / "data");
    const std::pair<int, std::string> steps[] = {
        {IDC_BUTTON1, "2 件の不良qdrファイル"},
        {IDC_BUTTON2, "2 件の不良qdrファイルを書き替えました (Ctrl+Z で元に戻せます)"},
        {IDC_BUTTON1, "不良qdrファイルはありません"},
    };
    for (const auto& [button, said] : steps) {
        SCOPED_TRACE(said);
        Click(button);
        const AccessibleTexts texts = ReadAccessible(list);
        EXPECT_EQ(texts.name, "不良qdrファイルの一覧、" + said);
        EXPECT_EQ(texts.description, said);
        EXPECT_TRUE(RunMessagesUntil(
            [&] { return std::count(g_renamed.begin(), g_renamed.end(), list) > 0; }));
        g_renamed.clear();
    }
    ::UnhookWinEvent(hook);
}

// The progress window reads as its counts with their captions, as it shows them.
std::string g_progressDescription, g_progressCounts;
std::atomic<bool> g_progressRead{false};
void CALLBACK ReadProgress(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND progress = ProgressWindowOf(::GetCurrentThreadId());
    if (progress == nullptr) return;
    ::KillTimer(nullptr, timer);
    g_progressDescription = ReadAccessible(progress).description;
    g_progressCounts = "調べたファイル: " + TextOf(::GetDlgItem(progress, 302)) +
                       "、書き替えたファイル: " + TextOf(::GetDlgItem(progress, 303));
    g_progressRead = true;
}

TEST_F(NativeWindow, AssistiveTechnologiesReadTheProgressCounts) {
    const ComOnThisThread com;
    ListThreeBadFiles();
    g_progressRead = false;
    // Read on the window's thread, which the scan keeps answering.
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &ReadProgress);
    ClickAndHoldScan(IDC_BUTTON2, [] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!g_progressRead && std::chrono::steady_clock::now() < deadline) ::Sleep(10);
    });
    ::KillTimer(nullptr, timer);
    ASSERT_TRUE(g_progressRead);
    EXPECT_EQ(g_progressDescription, g_progressCounts);
}

TEST_F(NativeWindow, DetectThenRewriteThenFinish) {
    MakeFolder(folder / "data");
    const std::string bad = folder / "data/bad.qdr", worse = folder / "data/worse.qdr",
                      good = folder / "data/good.qdr", text = folder / "data/bad.txt";
    WriteDataFile(bad, 2);
    WriteDataFile(worse, 0xFFFF);
    WriteDataFile(good, 1);
    WriteDataFile(text, 4);
    const auto badBytes = ReadBytes(bad);

    Type(folder / "data");
    Click(IDC_BUTTON1);
    EXPECT_EQ(SortedItems(), (std::vector<std::string>{bad, worse}));
    EXPECT_TRUE(Button2Shown());
    EXPECT_EQ(Button2Caption(), kStart);

    Click(IDC_BUTTON2);
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(Button2Caption(), kFinished);
    EXPECT_EQ(ReadWord(bad), 0);
    EXPECT_EQ(ReadWord(worse), 0);
    EXPECT_EQ(ReadWord(good), 1);
    EXPECT_EQ(ReadWord(text), 4);
    auto expected = badBytes;
    expected[108] = expected[109] = 0;
    EXPECT_EQ(ReadBytes(bad), expected);

    // Detecting again goes back to the start caption with what is bad now.
    WriteDataFile(worse, 3);
    Click(IDC_BUTTON1);
    EXPECT_EQ(Items(), (std::vector<std::string>{worse}));
    EXPECT_EQ(Button2Caption(), kStart);
    Click(IDC_BUTTON2);
    EXPECT_EQ(Button2Caption(), kFinished);

    // The second click of a double click on 「書替開始」 is no press of
    // 「書替終了」; one after the double-click time is.
    WriteDataFile(bad, 5);
    Click(IDC_BUTTON2);
    EXPECT_NE(form_->handle(), nullptr);
    ::Sleep(::GetDoubleClickTime());
    // The finished button ends the program without scanning again.
    Click(IDC_BUTTON2);
    EXPECT_EQ(form_->handle(), nullptr);
    MSG quit;
    EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(ReadWord(bad), 5);
}

TEST_F(NativeWindow, DetectionWithNothingBadReplacesTheListAndOffersTheRewrite) {
    MakeFolder(folder / "bad");
    WriteDataFile(folder / "bad/a.qdr", 9);
    MakeFolder(folder / "clean");
    WriteDataFile(folder / "clean/a.qdr", 0);
    Type(folder / "bad");
    Click(IDC_BUTTON1);
    ASSERT_EQ(Items().size(), 1u);
    Type(folder / "clean");
    Click(IDC_BUTTON1);
    EXPECT_TRUE(Items().empty());
    EXPECT_TRUE(Button2Shown());
    EXPECT_EQ(Button2Caption(), kStart);
}

// Files passed over for their name's case are said in the rows' place, or
// on a line under the rows that the list makes room for, and read out with
// the list.
TEST_F(NativeWindow, FilesPassedOverForTheirCaseAreSaid) {
    const ComOnThisThread com;
    const HWND list = Control(IDC_LISTBOX1);
    const HWND note = Control(IDC_LISTNOTE);
    const std::string passedOver = "大文字の拡張子 (.QDR など) のファイル 1 件は対象外です";
    MakeFolder(folder / "data");
    WriteDataFile(folder / "data/UPPER.QDR", 4);
    Type(folder / "data");
    Click(IDC_BUTTON1);
    EXPECT_EQ(ReadAccessible(list).description, "不良qdrファイルはありません\n" + passedOver);
    EXPECT_FALSE(::IsWindowVisible(note));
    RECT alone{};
    ::GetWindowRect(list, &alone);
    WriteDataFile(folder / "data/a.qdr", 4);
    Click(IDC_BUTTON1);
    ASSERT_EQ(Items().size(), 1u);
    EXPECT_TRUE(::IsWindowVisible(note));
    EXPECT_EQ(TextOf(note), passedOver);
    EXPECT_EQ(ReadAccessible(list).description, "1 件の不良qdrファイル\n" + passedOver);
    RECT above{}, under{};
    ::GetWindowRect(list, &above);
    ::GetWindowRect(note, &under);
    EXPECT_EQ(above.bottom, under.top);
    EXPECT_EQ(under.bottom, alone.bottom);
    Click(IDC_BUTTON2);
    EXPECT_FALSE(::IsWindowVisible(note));
    ::GetWindowRect(list, &above);
    EXPECT_EQ(above.bottom, alone.bottom);
    EXPECT_EQ(ReadWord(folder / "data/UPPER.QDR"), 4);
}

// A folder typed after a detection was never listed: it is not offered for
// the rewrite, after a rewrite either.
TEST_F(NativeWindow, TypingAfterADetectionReturnsToIdle) {
    for (const char* name : {"first", "second"}) {
        MakeFolder(folder / name);
        WriteDataFile(folder / name + "\\x.qdr", 7);
    }
    for (const bool rewriteFirst : {false, true}) {
        SCOPED_TRACE(rewriteFirst);
        Type(folder / "first");
        Click(IDC_BUTTON1);
        ASSERT_TRUE(Button2Shown());
        if (rewriteFirst) Click(IDC_BUTTON2);
        // As a key typed at the end of the text.
        const HWND edit = Control(IDC_EDIT1);
        ::SendMessageW(edit, EM_SETSEL, 0x7FFFFFFF, 0x7FFFFFFF);
        ::SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"x"));
        EXPECT_FALSE(Button2Shown());
        EXPECT_EQ(Button2Caption(), kStart);
        EXPECT_TRUE(Items().empty());
        Type(folder / "second");
        Click(IDC_BUTTON2);
        EXPECT_EQ(ReadWord(folder / "second/x.qdr"), 7);
    }
    // Detecting in the typed folder offers it again.
    Click(IDC_BUTTON1);
    EXPECT_EQ(Items().size(), 1u);
    EXPECT_TRUE(Button2Shown());
}

// A window opened with the current folder inside a small tree of folders.
class NativeTree : public NativeWindow {
protected:
    void SetUp() override {
        top = folder / "Top";
        MakeFolder(top);
        MakeFolder(top + "\\Sub");
        MakeFolder(top + "\\Sub\\Inner");
        MakeFolder(top + "\\leafy");
        MakeFolder(top + "\\hidden");
        ::SetFileAttributesW(LongPath(top + "\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN);
        MakeFolder(top + "\\system");
        ::SetFileAttributesW(LongPath(top + "\\system").c_str(), FILE_ATTRIBUTE_SYSTEM);
        WriteDataFile(top + "\\Top.qdr", 3);
        WriteDataFile(top + "\\Sub\\Bad.qdr", 3);
        WriteDataFile(top + "\\Sub\\Inner\\Deep.qdr", 3);
        ASSERT_TRUE(::SetCurrentDirectoryW(Widen(top).c_str()));
        Open(top);
        tree = Control(IDC_DIRECTORYOUTLINE1);
    }
    void TearDown() override {
        NativeWindow::TearDown();
        ::SetCurrentDirectoryW(Widen(folder.path()).c_str());
    }

    std::string ItemText(HTREEITEM item) const {
        wchar_t text[MAX_PATH];
        TVITEMW data{};
        data.mask = TVIF_TEXT | TVIF_HANDLE;
        data.hItem = item;
        data.pszText = text;
        data.cchTextMax = MAX_PATH;
        TreeView_GetItem(tree, &data);
        return Narrow(text, wcslen(text));
    }
    int ItemImage(HTREEITEM item) const {
        TVITEMW data{};
        data.mask = TVIF_IMAGE | TVIF_HANDLE;
        data.hItem = item;
        TreeView_GetItem(tree, &data);
        return data.iImage;
    }
    HTREEITEM ChildNamed(HTREEITEM parent, const std::string& name) const {
        TreeView_Expand(tree, parent, TVE_EXPAND);
        for (HTREEITEM child = TreeView_GetChild(tree, parent); child != nullptr;
             child = TreeView_GetNextSibling(tree, child))
            if (ItemText(child) == name) return child;
        return nullptr;
    }

    std::string top;
    HWND tree = nullptr;
};

TEST_F(NativeTree, OpensOnTheCurrentFolderAndFollowsSelections) {
    // Opened down to the current folder without reporting it.
    const HTREEITEM current = TreeView_GetSelection(tree);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(ItemText(current), "Top");
    EXPECT_EQ(TreeView_GetParent(tree, current) != nullptr, true);
    HTREEITEM root = current;
    while (TreeView_GetParent(tree, root) != nullptr) root = TreeView_GetParent(tree, root);
    EXPECT_EQ(ItemText(root), top.substr(0, 2));
    const std::string program = ProgramPath();
    EXPECT_EQ(PathBox(), program.substr(0, program.rfind('\\') + 1));

    // Only folders, neither hidden nor system ones, as stored; the leaf
    // picture for a folder without folders.
    TreeView_Expand(tree, current, TVE_EXPAND);
    std::vector<std::string> names;
    for (HTREEITEM child = TreeView_GetChild(tree, current); child != nullptr;
         child = TreeView_GetNextSibling(tree, child))
        names.push_back(ItemText(child));
    EXPECT_EQ(names, (std::vector<std::string>{"leafy", "Sub"}));
    // Whether a folder has folders is learnt beside the window's thread.
    const HTREEITEM leafy = ChildNamed(current, "leafy"), sub = ChildNamed(current, "Sub");
    ASSERT_TRUE(RunMessagesUntil([&] { return ItemImage(leafy) != ItemImage(sub); }));
    const int leaf = ItemImage(leafy);
    const HTREEITEM inner = ChildNamed(sub, "Inner");
    EXPECT_TRUE(RunMessagesUntil([&] { return ItemImage(inner) == leaf; }));

    // A selection after a detection: the folder in the path box and as the
    // current folder, and back to idle.
    Type(top);
    Click(IDC_BUTTON1);
    ASSERT_TRUE(Button2Shown());
    ASSERT_EQ(sub, ChildNamed(current, "Sub"));
    TreeView_SelectItem(tree, sub);
    EXPECT_EQ(PathBox(), top + "\\Sub");
    EXPECT_EQ(CurrentFolder(), top + "\\Sub");
    EXPECT_TRUE(Items().empty());
    EXPECT_FALSE(Button2Shown());
    EXPECT_EQ(Button2Caption(), kStart);

    // Selecting the folder last reported again runs nothing.
    Click(IDC_BUTTON1);
    Click(IDC_BUTTON2);
    ASSERT_EQ(Button2Caption(), kFinished);
    TreeView_SelectItem(tree, nullptr);
    TreeView_SelectItem(tree, sub);
    EXPECT_TRUE(Button2Shown());
    EXPECT_EQ(Button2Caption(), kFinished);
    Type("typed");
    TreeView_SelectItem(tree, nullptr);
    TreeView_SelectItem(tree, sub);
    EXPECT_EQ(PathBox(), "typed");

    // A drive root keeps its '\'.
    TreeView_SelectItem(tree, root);
    EXPECT_EQ(PathBox(), top.substr(0, 3));
}

// A folder on a slow share keeps the window waiting for nothing: whether a
// shown folder has folders is asked beside the window's thread.
TEST_F(NativeTree, WhetherAFolderHasFoldersIsAskedBesideTheWindow) {
    const HWND form = form_->handle();
    bool answered = false;
    ArmListingGate(L"\\leafy\\");
    std::jthread user([&] {
        if (WaitForGatedListing(10000)) {
            DWORD_PTR result = 0;
            answered =
                ::SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &result) != 0;
        }
        OpenListingGate();
    });
    const HTREEITEM current = TreeView_GetSelection(tree);
    const HTREEITEM leafy = ChildNamed(current, "leafy"), sub = ChildNamed(current, "Sub");
    ItemImage(leafy);
    ASSERT_TRUE(RunMessagesUntil([&] { return ItemImage(leafy) != ItemImage(sub); }));
    user.join();
    EXPECT_TRUE(answered);
}

TEST_F(NativeTree, RelativePathsAreTakenFromTheSelectedFolder) {
    TreeView_SelectItem(tree, ChildNamed(TreeView_GetSelection(tree), "Sub"));
    ASSERT_EQ(PathBox(), top + "\\Sub");
    Type("Inner");
    Click(IDC_BUTTON1);
    EXPECT_EQ(Items(), (std::vector<std::string>{"Inner\\Deep.qdr"}));
    Click(IDC_BUTTON2);
    EXPECT_EQ(ReadWord(top + "\\Sub\\Inner\\Deep.qdr"), 0);
    EXPECT_EQ(ReadWord(top + "\\Sub\\Bad.qdr"), 3);
}

TEST_F(NativeWindow, ErrorsAreShownAndLeaveTheStateAsItWas) {
    MakeFolder(folder / "broken");
    const std::string readOnly = folder / "broken/readonly.qdr";
    WriteDataFile(readOnly, 4);
    MakeFolder(folder / "short");
    const std::string shortFile = folder / "short/short.qdr";
    WriteDataFile(shortFile, 4);
    const std::string missing = folder / "missing";
    MakeFolder(missing);
    WriteDataFile(missing + "\\x.qdr", 4);

    // Each folder is listed first, then goes wrong, so that the rewrite meets
    // the error too.
    struct Case {
        std::string folder;
        std::function<void()> breakIt;
        std::string text;
    };
    const std::vector<Case> cases{
        {folder / "broken",
         [&] {
             ASSERT_TRUE(::SetFileAttributesW(LongPath(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
         },
         "ファイル " + readOnly + " は開けません.\n読み取り専用のファイルです"},
        {folder / "short", [&] { WriteDataFile(shortFile, 0, 100); },
         "ストリームからの読み込みエラー.\n" + shortFile +
             "：110 バイトより短く、状態を示す値がありません"},
        {missing,
         [&] {
             ASSERT_TRUE(::DeleteFileW(LongPath(missing + "\\x.qdr").c_str()));
             ASSERT_TRUE(::RemoveDirectoryW(LongPath(missing).c_str()));
         },
         "フォルダ " + missing + "\\ は開けません.\n見つかりません"},
    };
    const auto expectBox = [&](const SeenBox& box, const std::string& text) {
        ASSERT_TRUE(box.seen);
        EXPECT_EQ(box.text, text);
        // The program file is Win32_Window_Tests.exe.
        EXPECT_EQ(box.title, "Win32_window_tests");
        EXPECT_EQ(box.owner, form_->handle());
        EXPECT_TRUE(box.errorIcon);
        EXPECT_EQ(box.buttons, 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Type(c.folder);
        Click(IDC_BUTTON1);
        const auto before = Items();
        ASSERT_EQ(before.size(), 1u);
        c.breakIt();
        for (const int button : {IDC_BUTTON1, IDC_BUTTON2}) {
            ErrorBoxWatcher watcher;
            Click(button);
            expectBox(watcher.seen(), c.text);
            EXPECT_EQ(Items(), before);
            EXPECT_TRUE(Button2Shown());
            EXPECT_EQ(Button2Caption(), kStart);
            EXPECT_EQ(PathBox(), c.folder);
        }
    }
    EXPECT_EQ(ReadWord(readOnly), 4);
    ::SetFileAttributesW(LongPath(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);

    Type("");
    ErrorBoxWatcher watcher;
    Click(IDC_BUTTON1);
    expectBox(watcher.seen(), "フォルダが指定されていません.");
    EXPECT_FALSE(Button2Shown());
}

// A scan runs beside the window: it answers at once, shows the progress
// window after a while, and drops what the user clicked meanwhile. A stopped
// detection leaves the list as it was.
TEST_F(NativeWindow, AScanLeavesTheWindowAnsweringAndDropsClicksMadeMeanwhile) {
    MakeFolder(folder / "data");
    const std::string first = folder / "data/a.qdr", second = folder / "data/b.qdr";
    WriteDataFile(first, 5);
    Type(folder / "data");
    Click(IDC_BUTTON1);
    ASSERT_EQ(Items(), (std::vector<std::string>{first}));
    WriteDataFile(second, 6);

    const HWND form = form_->handle();
    const DWORD thread = ::GetCurrentThreadId();
    const HWND tree = Control(IDC_DIRECTORYOUTLINE1);
    RECT firstFolder{};
    ASSERT_TRUE(TreeView_GetItemRect(tree, TreeView_GetRoot(tree), &firstFolder, TRUE));
    bool answered = false, disabled = true, cancelEnabled = true;
    HWND progress = nullptr;
    std::string title, cancel, stopping;
    std::vector<std::string> texts;
    ClickAndHoldScan(IDC_BUTTON1, [&] {
        DWORD_PTR result = 0;
        answered = ::SendMessageTimeoutW(form, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &result) != 0;
        // Detect again, rewrite, and a folder in the tree, as a user might.
        PostClick(Control(IDC_BUTTON1));
        PostClick(Control(IDC_BUTTON2));
        PostClick(tree, {firstFolder.left + 2, firstFolder.top + 2});
        progress = WaitForWindow([&] { return ProgressWindowOf(thread); });
        if (progress == nullptr) return;
        title = TextOf(progress);
        texts = ChildTexts(progress);
        cancel = TextOf(::GetDlgItem(progress, IDCANCEL));
        disabled = !::IsWindowEnabled(form);
        ::SendMessageW(::GetDlgItem(progress, IDCANCEL), BM_CLICK, 0, 0);
        stopping = TextOf(progress);
        cancelEnabled = ::IsWindowEnabled(::GetDlgItem(progress, IDCANCEL)) != 0;
    });
    EXPECT_TRUE(answered);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(title, "不良qdr検出中");
    EXPECT_NE(std::find(texts.begin(), texts.end(), folder / "data"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "調べたファイル:"), texts.end());
    EXPECT_EQ(cancel, "中止");
    EXPECT_EQ(stopping, "中止しています…");
    EXPECT_FALSE(cancelEnabled) << "「中止」 pressable while stopping";
    // Enabled, so that its close box answers; what the user does to it is dropped.
    EXPECT_FALSE(disabled);
    EXPECT_FALSE(::IsWindow(progress));
    EXPECT_TRUE(::IsWindowEnabled(form));

    EXPECT_EQ(Items(), (std::vector<std::string>{first}));
    EXPECT_EQ(PathBox(), folder / "data");
    EXPECT_TRUE(Button2Shown());
    EXPECT_EQ(Button2Caption(), kStart);
    EXPECT_EQ(ReadWord(first), 5);
    EXPECT_EQ(ReadWord(second), 6);
}

// A rewrite reads its files ahead (each file's journal line goes to storage
// with the others'), then takes them in turn: a read of each, then the
// reads at the first and second files' turns.
constexpr unsigned kSecondFilesTurn = 4;

// The file whose turn it is when 「中止」 is pressed is finished; no other
// is, though all were read ahead.
TEST_F(NativeWindow, AStoppedRewriteKeepsItsResetsAndCanBePressedAgain) {
    const std::vector<std::string> files = ListThreeBadFiles();
    ASSERT_EQ(Items().size(), 3u);

    const DWORD thread = ::GetCurrentThreadId();
    std::string title;
    ClickAndHoldScan(
        IDC_BUTTON2,
        [&] {
            const HWND progress = WaitForWindow([&] { return ProgressWindowOf(thread); });
            if (progress == nullptr) return;
            title = TextOf(progress);
            ::SendMessageW(::GetDlgItem(progress, IDCANCEL), BM_CLICK, 0, 0);
        },
        kSecondFilesTurn);
    EXPECT_EQ(title, "書替中");
    const auto reset =
        std::count_if(files.begin(), files.end(), [](const auto& f) { return ReadWord(f) == 0; });
    EXPECT_EQ(reset, 2);
    // The file repaired before the stop is no longer listed.
    std::vector<std::string> stillBad;
    for (const std::string& file : files)
        if (ReadWord(file) != 0) stillBad.push_back(file);
    EXPECT_EQ(SortedItems(), stillBad);
    EXPECT_EQ(Button2Caption(), kStart);

    Click(IDC_BUTTON2);
    for (const std::string& file : files) EXPECT_EQ(ReadWord(file), 0) << file;
    EXPECT_EQ(Button2Caption(), kFinished);
}

// A rewrite says what it did before an error, under the error; and when the
// path box has changed while it ran, in a box that informs, the window
// having started again.
TEST_F(NativeWindow, ARewriteSaysHowManyItRepairedWhateverStoppedIt) {
    const std::vector<std::string> files = ListThreeBadFiles();
    const std::vector<std::string> listed = Items();
    ASSERT_EQ(listed.size(), 3u);
    // The last file met is made read-only: the two before it are repaired.
    ASSERT_TRUE(::SetFileAttributesW(LongPath(listed.back()).c_str(), FILE_ATTRIBUTE_READONLY));
    {
        ErrorBoxWatcher watcher;
        Click(IDC_BUTTON2);
        const SeenBox& box = watcher.seen();
        EXPECT_TRUE(box.errorIcon);
        EXPECT_EQ(box.text, "ファイル " + listed.back() +
                                " は開けません.\n読み取り専用のファイルです\n"
                                "この前に 2 件の不良qdrファイルを書き替えました");
        EXPECT_EQ(Items(), std::vector<std::string>{listed.back()});
    }
    ASSERT_TRUE(::SetFileAttributesW(LongPath(listed.back()).c_str(), FILE_ATTRIBUTE_NORMAL));

    WriteDataFile(files[0], 3);
    Click(IDC_BUTTON1);
    ASSERT_EQ(Items().size(), 2u);
    ErrorBoxWatcher watcher;
    ClickAndHoldScan(IDC_BUTTON2, [&] { Type(folder.path()); });
    const SeenBox& box = watcher.seen();
    EXPECT_TRUE(box.informationIcon);
    EXPECT_EQ(box.text,
              "フォルダ " + folder / "data" + " の 2 件の不良qdrファイルを書き替えました");
    for (const std::string& file : files) EXPECT_EQ(ReadWord(file), 0) << file;
    EXPECT_FALSE(Button2Shown());
    EXPECT_TRUE(Items().empty());
    EXPECT_EQ(PathBox(), folder.path());
}

// Closing stops the scan between two files, then closes: before the
// progress window is up and while it is.
TEST_F(NativeWindow, ClosingDuringAScanStopsItThenEndsTheProgram) {
    for (const bool progressShown : {false, true}) {
        SCOPED_TRACE(progressShown);
        if (form_->handle() == nullptr) Open();
        const std::string data = folder / (progressShown ? "shown" : "quick");
        MakeFolder(data);
        const std::vector<std::string> files{data + "\\a.qdr", data + "\\b.qdr", data + "\\c.qdr"};
        for (const std::string& file : files) WriteDataFile(file, 3);
        Type(data);
        Click(IDC_BUTTON1);
        ASSERT_EQ(Items().size(), 3u);

        const HWND form = form_->handle();
        const DWORD thread = ::GetCurrentThreadId();
        ClickAndHoldScan(
            IDC_BUTTON2,
            [&] {
                DWORD_PTR result = 0;
                if (!progressShown) {
                    ::SendMessageTimeoutW(form, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, &result);
                    return;
                }
                // The frame's close box, with the progress window up: the
                // main window must still answer it.
                WaitForWindow([&] { return ProgressWindowOf(thread); });
                EXPECT_TRUE(::IsWindowEnabled(form));
                ::SendMessageTimeoutW(form, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_NORMAL, 5000, &result);
            },
            kSecondFilesTurn);
        EXPECT_EQ(form_->handle(), nullptr);
        MSG quit;
        EXPECT_TRUE(::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
        const auto reset = std::count_if(files.begin(), files.end(),
                                         [](const auto& f) { return ReadWord(f) == 0; });
        EXPECT_EQ(reset, 2);
    }
}

// Return, even twice, never stops a scan; Esc does, wherever the focus is,
// and the progress window says it is stopping until it has.
TEST_F(NativeWindow, ReturnTwiceStopsNothingAndEscStopsFromTheMainWindow) {
    MakeFolder(folder / "data");
    // The scan is held at its first file; it stops before the next.
    for (const char* name : {"a.qdr", "b.qdr", "c.qdr"})
        WriteDataFile(folder / ("data/" + std::string(name)), 5);
    Type(folder / "data");
    const DWORD thread = ::GetCurrentThreadId();
    std::string afterReturn, afterEsc;
    ClickAndHoldScan(IDC_BUTTON1, [&] {
        const HWND progress = WaitForWindow([&] { return ProgressWindowOf(thread); });
        if (progress == nullptr) return;
        const HWND cancel = ::GetDlgItem(progress, IDCANCEL);
        for (int i = 0; i < 2; ++i) {
            ::PostMessageW(cancel, WM_KEYDOWN, VK_RETURN, 0);
            ::PostMessageW(cancel, WM_CHAR, L'\r', 0);
            ::PostMessageW(cancel, WM_KEYUP, VK_RETURN, 0);
        }
        ::Sleep(400);
        afterReturn = TextOf(progress);
        ::PostMessageW(Control(IDC_EDIT1), WM_KEYDOWN, VK_ESCAPE, 0);
        ::Sleep(400);
        afterEsc = TextOf(progress);
    });
    EXPECT_EQ(afterReturn, "不良qdr検出中");
    EXPECT_EQ(afterEsc, "中止しています…");
    // Stopped: nothing listed.
    EXPECT_TRUE(Items().empty());
    EXPECT_FALSE(Button2Shown());
}

// A rewrite touches only the folder that was listed: another folder put in
// its place since is left alone, and the window says why.
TEST_F(NativeWindow, AFolderSwappedSinceItWasListedIsNotRewritten) {
    MakeFolder(folder / "line1");
    MakeFolder(folder / "other");
    WriteDataFile(folder / "line1/listed.qdr", 3);
    WriteDataFile(folder / "other/never.qdr", 3);
    Type(folder / "line1");
    Click(IDC_BUTTON1);
    ASSERT_EQ(Items().size(), 1u);
    ASSERT_TRUE(::MoveFileW(LongPath(folder / "line1").c_str(), LongPath(folder / "away").c_str()));
    ASSERT_TRUE(
        ::MoveFileW(LongPath(folder / "other").c_str(), LongPath(folder / "line1").c_str()));
    ErrorBoxWatcher watcher;
    Click(IDC_BUTTON2);
    const std::string& text = watcher.seen().text;
    EXPECT_NE(text.find("は検出の後に変わったため、書き替えませんでした"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << "the message says it all";
    EXPECT_EQ(ReadWord(folder / "line1/never.qdr"), 3);
    EXPECT_EQ(ReadWord(folder / "away/listed.qdr"), 3);
    EXPECT_FALSE(Button2Shown());
    EXPECT_TRUE(Items().empty());
}

// The frame that Windows 10 and 11 draw (a padded border of 4 and a caption
// of 22) around the client area that the layout needs.
TEST(NativeWindowFrame, HoldsEveryControlInsideWithWindows10FrameMetrics) {
    NONCLIENTMETRICSW saved{};
    saved.cbSize = sizeof saved;
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof saved, &saved, 0));
    NONCLIENTMETRICSW windows10 = saved;
    windows10.iPaddedBorderWidth = 4;
    windows10.iCaptionHeight = 22;
    // Wine leaves the padded border out of its frames; a border as much
    // wider gives the same frame there.
    windows10.iBorderWidth += 4;
    ASSERT_TRUE(::SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof windows10, &windows10, 0));
    struct Restore {
        NONCLIENTMETRICSW& saved;
        ~Restore() { ::SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof saved, &saved, 0); }
    } restore{saved};

    TForm1 form(::GetModuleHandleW(nullptr));
    ASSERT_NE(form.handle(), nullptr);
    form.Show(SW_SHOWNORMAL);
    RECT outer{}, client{};
    ::GetWindowRect(form.handle(), &outer);
    ::GetClientRect(form.handle(), &client);
    EXPECT_EQ(outer.left, 200);
    EXPECT_EQ(outer.top, 111);
    EXPECT_GT(outer.right - outer.left, 618);
    EXPECT_GT(outer.bottom - outer.top, 301);
    EXPECT_EQ(client.right, 610);
    EXPECT_EQ(client.bottom, 274);
    for (const int id :
         {IDC_LABEL1, IDC_BUTTON1, IDC_EDIT1, IDC_LISTBOX1, IDC_DIRECTORYOUTLINE1, IDC_BUTTON2}) {
        const RECT place = ClientRectOf(::GetDlgItem(form.handle(), id));
        EXPECT_GE(place.left, 0) << id;
        EXPECT_GE(place.top, 0) << id;
        EXPECT_LE(place.right, client.right) << id;
        EXPECT_LE(place.bottom, client.bottom) << id;
    }
}

// Explorer's 「パスとしてコピー」 gives the path in double quotes.
TEST_F(NativeWindow, AQuotedPathIsTakenWithoutItsQuotes) {
    MakeFolder(folder / "g1");
    const std::string bad = folder / "g1/bad.qdr";
    WriteDataFile(bad, 4);
    Type("\"" + folder / "g1" + "\"");
    {
        ErrorBoxWatcher noBox;
        Click(IDC_BUTTON1);
        const SeenBox& box = noBox.stop();
        ASSERT_FALSE(box.seen) << box.text;
    }
    EXPECT_EQ(Items(), (std::vector<std::string>{bad}));
    Click(IDC_BUTTON2);
    EXPECT_EQ(ReadWord(bad), 0);
    EXPECT_EQ(Button2Caption(), kFinished);
}

// An error code without a Japanese text of its own is told in the system's
// words, not as a bare number.
TEST_F(NativeWindow, AnUnknownErrorIsToldInTheSystemsWords) {
    const std::string invalid = folder / "a<b";  // ERROR_INVALID_NAME, 123
    Type(invalid);
    ErrorBoxWatcher watcher;
    Click(IDC_BUTTON1);
    const SeenBox& box = watcher.seen();
    ASSERT_TRUE(box.seen);
    // A name that cannot be a folder's is named as typed, with no '\' added.
    EXPECT_EQ(box.text, "フォルダ " + invalid + " は開けません.\n" + SystemText(123) +
                            " (システムエラー 123)");
}

// A folder dropped from Explorer names itself; a file names its folder.
TEST_F(NativeWindow, ADroppedFolderOrFileFillsThePathBox) {
    MakeFolder(folder / "dropped");
    WriteDataFile(folder / "dropped/a.qdr", 3);
    MakeFolder(folder / "other");
    struct Case {
        std::string dropped, folder;
    };
    const Case cases[] = {
        {folder / "dropped", folder / "dropped"},
        {folder / "dropped/a.qdr", folder / "dropped"},
        {folder / "other", folder / "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped);
        Type(folder / "dropped");
        Click(IDC_BUTTON1);
        ASSERT_TRUE(Button2Shown());
        const std::wstring path = Widen(c.dropped);
        const HGLOBAL drop =
            ::GlobalAlloc(GHND, sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t));
        ASSERT_NE(drop, nullptr);
        auto* files = static_cast<DROPFILES*>(::GlobalLock(drop));
        files->pFiles = sizeof(DROPFILES);
        files->fWide = TRUE;
        std::copy(path.begin(), path.end(),
                  reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(files) + sizeof(DROPFILES)));
        ::GlobalUnlock(drop);
        // The window lets go of the drop.
        ::PostMessageW(form_->handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
        RunMessagesUntil([] { return true; });
        EXPECT_EQ(PathBox(), c.folder);
        EXPECT_TRUE(Items().empty());
        EXPECT_FALSE(Button2Shown());
        // The tree shows the dropped folder too.
        EXPECT_EQ(SelectedInTree(), c.folder.substr(c.folder.rfind('\\') + 1));
    }
}

// Runs `press` with Ctrl held, as this thread's keyboard state tells it.
template <typename Press>
auto WithCtrl(Press press) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    BYTE control[256];
    std::copy(keys, keys + 256, control);
    control[VK_CONTROL] = 0x80;
    ::SetKeyboardState(control);
    struct Restore {
        BYTE* keys;
        ~Restore() { ::SetKeyboardState(keys); }
    } restore{keys};
    return press();
}

// A key with Ctrl, as the program's message loop hands it to the window;
// whether the window took it.
bool PressCtrl(TForm1& form, HWND target, WPARAM key) {
    return WithCtrl([&] { return form.TakeKey(MSG{target, WM_KEYDOWN, key, 0, 0, {}}); });
}
bool PressCtrlZ(TForm1& form, HWND target) { return PressCtrl(form, target, 'Z'); }

// Ctrl+Z takes the last rewrite back once asked, 「いいえ」 the default;
// the path box keeps Ctrl+Z for its own text.
TEST_F(NativeWindow, CtrlZTakesTheRewriteBackAfterAsking) {
    const std::vector<std::string> files = ListThreeBadFiles();
    const HWND list = Control(IDC_LISTBOX1);
    {
        ErrorBoxWatcher none;
        EXPECT_TRUE(PressCtrlZ(*form_, list));
        EXPECT_FALSE(none.stop().seen) << "nothing to take back yet";
    }
    Click(IDC_BUTTON2);
    for (const std::string& file : files) ASSERT_EQ(ReadWord(file), 0);
    {
        const ComOnThisThread com;
        EXPECT_EQ(ReadAccessible(list).description,
                  "3 件の不良qdrファイルを書き替えました (Ctrl+Z で元に戻せます)");
    }
    EXPECT_FALSE(PressCtrlZ(*form_, Control(IDC_EDIT1)));
    {
        ErrorBoxWatcher no({IDNO});
        EXPECT_TRUE(PressCtrlZ(*form_, list));
        const SeenBox& box = no.seen();
        ASSERT_TRUE(box.seen);
        EXPECT_NE(box.text.find("の 3 件を書き替える前に戻しますか?"), std::string::npos)
            << box.text;
        EXPECT_EQ(box.defaultButton, IDNO);
    }
    for (const std::string& file : files) EXPECT_EQ(ReadWord(file), 0);
    EXPECT_EQ(Button2Caption(), "書替終了");
    {
        ErrorBoxWatcher yes({IDYES});
        EXPECT_TRUE(PressCtrlZ(*form_, Control(IDC_BUTTON2)));
        EXPECT_TRUE(yes.seen().seen);
    }
    for (const std::string& file : files) EXPECT_EQ(ReadWord(file), 3);
    EXPECT_EQ(Items(), files);
    EXPECT_EQ(Button2Caption(), kStart);
    // Taken back once; a second Ctrl+Z has nothing to ask about.
    ErrorBoxWatcher again;
    EXPECT_TRUE(PressCtrlZ(*form_, list));
    EXPECT_FALSE(again.stop().seen);
}

// A file changed since the rewrite is left alone, and one box names it with why.
TEST_F(NativeWindow, AnUndoReportsTheFilesItLeftAlone) {
    const std::vector<std::string> files = ListThreeBadFiles();
    Click(IDC_BUTTON2);
    WriteDataFile(files[1], 7);
    ErrorBoxWatcher boxes({IDYES, IDOK});
    EXPECT_TRUE(PressCtrlZ(*form_, Control(IDC_LISTBOX1)));
    const std::vector<SeenBox>& seen = boxes.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, "1 件のファイルは元に戻しませんでした");
    EXPECT_NE(seen[1].files.find(files[1] + "\r\n    "), std::string::npos) << seen[1].files;
    EXPECT_EQ(ReadWord(files[0]), 3);
    EXPECT_EQ(ReadWord(files[1]), 7);
    EXPECT_EQ(ReadWord(files[2]), 3);
    EXPECT_EQ(Items(), (std::vector<std::string>{files[0], files[2]}));
}

// A visible dialog of `thread` with that title.
HWND DialogTitled(DWORD thread, const std::string& title) {
    struct Search {
        std::string title;
        HWND found = nullptr;
    } search{title};
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            if (ClassOf(window) != "#32770" || !::IsWindowVisible(window) ||
                TextOf(window) != s.title)
                return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// A list view's rows, each its cells joined by '|'.
std::vector<std::string> ListViewRows(HWND list) {
    std::vector<std::string> rows;
    const auto count = ::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    for (int row = 0; row < count; ++row) {
        std::string line;
        for (int column = 0; column < 6; ++column) {
            wchar_t text[512] = {};
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = text;
            item.cchTextMax = 512;
            ::SendMessageW(list, LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
            line += (column > 0 ? "|" : "") + Narrow(text, wcslen(text));
        }
        rows.push_back(line);
    }
    return rows;
}

// 「変更履歴」 from the system menu and Ctrl+H: the runs newest first, and
// 「元に戻す」 takes the selected one back once asked; rows read again after.
TEST_F(NativeWindow, TheHistoryTakesARunBack) {
    const HMENU system = ::GetSystemMenu(form_->handle(), FALSE);
    wchar_t entry[64] = {};
    ASSERT_GT(::GetMenuStringW(system, 0x0010, entry, 64, MF_BYCOMMAND), 0);
    EXPECT_EQ(Narrow(entry, wcslen(entry)), "変更履歴(&H)\tCtrl+H");

    const std::vector<std::string> files = ListThreeBadFiles();
    Click(IDC_BUTTON2);
    for (const std::string& file : files) ASSERT_EQ(ReadWord(file), 0);
    const DWORD thread = ::GetCurrentThreadId();
    std::vector<std::string> before, after;
    std::string listName;
    bool undoEnabled = false, wasAsked = false;
    std::jthread user([&] {
        const HWND dialog = WaitForWindow([&] { return DialogTitled(thread, "変更履歴"); });
        if (dialog == nullptr) return;
        const HWND list = ::GetDlgItem(dialog, 101);
        {
            const ComOnThisThread com;
            listName = ReadAccessible(list).name;
        }
        before = ListViewRows(list);
        undoEnabled = ::IsWindowEnabled(::GetDlgItem(dialog, 103)) != FALSE;
        // Return on the list, which has the focus.
        ::PostMessageW(list, WM_KEYDOWN, VK_RETURN, 0);
        const HWND question =
            WaitForWindow([&] { return DialogTitled(thread, "Win32_window_tests"); });
        wasAsked = question != nullptr;
        if (question != nullptr) ::PostMessageW(question, WM_COMMAND, IDYES, 0);
        WaitForWindow([&] {
            return DialogTitled(thread, "Win32_window_tests") == nullptr ? dialog : nullptr;
        });
        ::Sleep(200);
        after = ListViewRows(list);
        ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    ::SendMessageW(form_->handle(), WM_SYSCOMMAND, 0x0010, 0);
    user.join();
    ASSERT_FALSE(before.empty());
    const std::string data = folder / "data";
    EXPECT_NE(before[0].find("|書替|" + data + "|3|完了|"), std::string::npos) << before[0];
    EXPECT_EQ(listName, "変更履歴の一覧");
    EXPECT_TRUE(undoEnabled);
    EXPECT_TRUE(wasAsked);
    for (const std::string& file : files) EXPECT_EQ(ReadWord(file), 3);
    ASSERT_GE(after.size(), 2u);
    EXPECT_NE(after[0].find("|元に戻す|" + data + "|3|完了|"), std::string::npos) << after[0];
    EXPECT_NE(after[1].find("|書替|" + data + "|3|完了|元に戻した"), std::string::npos) << after[1];
    // The main window is as after Ctrl+Z: the files restored listed as bad.
    EXPECT_EQ(Items(), files);

    // Ctrl+H opens it from the path box too, where it types nothing.
    const std::string typed = TextOf(Control(IDC_EDIT1));
    std::jthread closer([&] {
        if (const HWND dialog = WaitForWindow([&] { return DialogTitled(thread, "変更履歴"); }))
            ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_TRUE(PressCtrl(*form_, Control(IDC_EDIT1), 'H'));
    closer.join();
    EXPECT_EQ(TextOf(Control(IDC_EDIT1)), typed);
}

// Ctrl+C puts the selected rows on the clipboard, one a line, in list order;
// with none selected, the row with the focus.
TEST_F(NativeWindow, CtrlCCopiesTheSelectedRows) {
    MakeFolder(folder / "data");
    for (const char* name : {"a.qdr", "b.qdr", "c.qdr"}) WriteDataFile(folder / "data/" + name, 2);
    Type(folder / "data");
    Click(IDC_BUTTON1);
    const auto rows = Items();
    ASSERT_EQ(rows.size(), 3u);
    const HWND list = Control(IDC_LISTBOX1);
    auto copy = [&] {
        ASSERT_TRUE(::OpenClipboard(nullptr));
        ::EmptyClipboard();
        ::CloseClipboard();
        ::SetFocus(list);
        WithCtrl([&] { return ::SendMessageW(list, WM_KEYDOWN, 'C', 0); });
    };
    auto clipboard = [] {
        std::string text;
        if (!::OpenClipboard(nullptr)) return text;
        if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
            const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data));
            text = Narrow(wide, wcslen(wide));
            ::GlobalUnlock(data);
        }
        ::CloseClipboard();
        return text;
    };
    ::SendMessageW(list, LB_SETSEL, TRUE, 2);
    ::SendMessageW(list, LB_SETSEL, TRUE, 0);
    copy();
    EXPECT_EQ(clipboard(), rows[0] + "\r\n" + rows[2]);

    ::SendMessageW(list, LB_SETSEL, FALSE, -1);
    ::SendMessageW(list, LB_SETCARETINDEX, 1, FALSE);
    copy();
    EXPECT_EQ(clipboard(), rows[1]);
}

std::string ExePath() {
    const std::string program = ProgramPath();
    return program.substr(0, program.rfind('\\') + 1) + QDRFIX_EXE;
}

// The main window of a process that has just been started, once shown.
HWND FormOf(HANDLE process, DWORD id) {
    ::WaitForInputIdle(process, 30000);
    struct Search {
        DWORD id;
        HWND form = nullptr;
    } search{id};
    for (int attempt = 0; attempt < 300 && search.form == nullptr; ++attempt) {
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* search = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                if (owner != search->id || ClassOf(window) != "TForm1") return TRUE;
                search->form = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.form == nullptr) ::Sleep(100);
    }
    return search.form;
}

// GetWindowTextW would give another process's edit box its creation text.
std::string PathBoxOf(HWND form) {
    wchar_t pathBox[MAX_PATH] = L"";
    ::SendMessageW(::GetDlgItem(form, IDC_EDIT1), WM_GETTEXT, MAX_PATH,
                   reinterpret_cast<LPARAM>(pathBox));
    return Narrow(pathBox, wcslen(pathBox));
}

// The real qdrfix.exe, started from beside this test: what its resources
// promise Windows, and a start and a close as a user would see them.
TEST(QdrfixExe, CarriesItsResourcesStartsAndEndsWhenClosed) {
    const std::string exe = ExePath();
    {
        struct Module {
            HMODULE handle;
            ~Module() {
                if (handle != nullptr) ::FreeLibrary(handle);
            }
        } module{::LoadLibraryExW(Widen(exe).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
        ASSERT_NE(module.handle, nullptr);
        const HRSRC found = ::FindResourceW(module.handle, MAKEINTRESOURCEW(1), RT_MANIFEST);
        ASSERT_NE(found, nullptr);
        const std::string manifest(
            static_cast<const char*>(::LockResource(::LoadResource(module.handle, found))),
            ::SizeofResource(module.handle, found));
        for (const char* promise :
             {"PerMonitorV2", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
              ">true</longPathAware>"})
            EXPECT_NE(manifest.find(promise), std::string::npos) << promise;
        EXPECT_NE(::FindResourceW(module.handle, MAKEINTRESOURCEW(IDI_QDRFIX), RT_GROUP_ICON),
                  nullptr);
        EXPECT_NE(::FindResourceW(module.handle, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
        EXPECT_NE(::FindResourceW(module.handle, MAKEINTRESOURCEW(IDB_LEAF), RT_BITMAP), nullptr);
    }

    std::wstring line = L"\"" + Widen(exe) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &started));
    repair::files::FileHandle process(started.hProcess), thread(started.hThread);
    const HWND form = FormOf(process.get(), started.dwProcessId);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(TextOf(form), "VOMTA でｴﾗｰの出るqdrﾌｧｲﾙの書替");
    EXPECT_EQ(PathBoxOf(form), exe.substr(0, exe.rfind('\\') + 1));
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    DWORD status = 1;
    ::GetExitCodeProcess(process.get(), &status);
    EXPECT_EQ(status, 0u);
}

struct Ran {
    DWORD status = STILL_ACTIVE;
    std::string out, err;
};

// Runs qdrfix.exe to its end (10 s at most), its standard output and error
// going to files, as a script that redirects them would have it.
Ran RunExe(const std::wstring& arguments) {
    TempFolder io;
    Ran ran;
    {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        auto create = [&](const std::string& path) {
            return repair::files::FileHandle(::CreateFileW(Widen(path).c_str(), GENERIC_WRITE,
                                                           FILE_SHARE_READ, &inherited,
                                                           CREATE_ALWAYS, 0, nullptr));
        };
        const repair::files::FileHandle out = create(io / "out"), err = create(io / "err");
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        std::wstring line = L"\"" + Widen(ExePath()) + L"\" " + arguments;
        PROCESS_INFORMATION started{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &started))
            return ran;
        const repair::files::FileHandle process(started.hProcess), thread(started.hThread);
        if (::WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0)
            ::TerminateProcess(process.get(), STILL_ACTIVE);
        ::WaitForSingleObject(process.get(), 10000);
        ::GetExitCodeProcess(process.get(), &ran.status);
    }
    const auto out = ReadBytes(io / "out"), err = ReadBytes(io / "err");
    ran.out.assign(out.begin(), out.end());
    ran.err.assign(err.begin(), err.end());
    return ran;
}

// qdrfix.exe [--help | --version | FOLDER], answered where it was asked.
TEST(QdrfixExe, AnswersHelpAndVersionAndPutsAGivenFolderInThePathBox) {
    Ran ran = RunExe(L"--version");
    EXPECT_EQ(ran.status, 0u);
    EXPECT_EQ(ran.out, "qdrfix " QDRFIX_VERSION "\n");
    EXPECT_EQ(ran.err, "");
    ran = RunExe(L"--help");
    EXPECT_EQ(ran.status, 0u);
    EXPECT_TRUE(ran.out.starts_with("Usage: qdrfix [options] [FOLDER]\n")) << ran.out;
    EXPECT_NE(ran.out.find("--version"), std::string::npos);
    ran = RunExe(L"--bogus");
    EXPECT_EQ(ran.status, 2u);
    EXPECT_EQ(ran.err, "qdrfix: Unknown option '--bogus'.\n");
    ran = RunExe(L"one two");
    EXPECT_EQ(ran.status, 2u);
    EXPECT_EQ(ran.err, "qdrfix: one folder at most\n");

    TempFolder folder;
    MakeFolder(folder / "データ 1");
    // The second as Explorer's "%V" gives a drive's root, "C:\".
    for (const std::string& given : {folder / "データ 1", folder / "データ 1\\"}) {
        std::wstring line = L"\"" + Widen(ExePath()) + L"\" \"" + Widen(given) + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &started));
        const repair::files::FileHandle process(started.hProcess), thread(started.hThread);
        const HWND form = FormOf(process.get(), started.dwProcessId);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(PathBoxOf(form), given);
        ::PostMessageW(form, WM_CLOSE, 0, 0);
        ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    }

    // Explorer's verb: detect at once; the file is listed, not rewritten.
    ran = RunExe(L"--detect");
    EXPECT_EQ(ran.status, 2u);
    EXPECT_EQ(ran.err, "qdrfix: Missing value after '--detect'.\n");
    const std::string bad = folder / "データ 1\\bad.qdr";
    WriteDataFile(bad, 6);
    std::wstring line =
        L"\"" + Widen(ExePath()) + L"\" --detect \"" + Widen(folder / "データ 1") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &started));
    const repair::files::FileHandle process(started.hProcess), thread(started.hThread);
    const HWND form = FormOf(process.get(), started.dwProcessId);
    ASSERT_NE(form, nullptr);
    const HWND list = ::GetDlgItem(form, IDC_LISTBOX1);
    std::wstring row(1024, L'\0');
    for (int i = 0; i < 200 && ::SendMessageW(list, LB_GETCOUNT, 0, 0) < 1; ++i) ::Sleep(50);
    ASSERT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), 1);
    row.resize(static_cast<std::size_t>(
        ::SendMessageW(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(row.data()))));
    EXPECT_EQ(row, Widen(bad));
    EXPECT_TRUE(::IsWindowVisible(::GetDlgItem(form, IDC_BUTTON2)));
    EXPECT_EQ(ReadWord(bad), 6);
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
}

// `qdrfix.exe data` from a prompt in another folder: the folder scanned is
// data under that folder, though the tree makes the program's folder current.
TEST(QdrfixExe, AFolderGivenRelativeIsTakenFromTheFolderItWasGivenIn) {
    TempFolder folder;
    MakeFolder(folder / "data");
    WriteDataFile(folder / "data\\a.qdr", 5);
    std::wstring line = L"\"" + Widen(ExePath()) + L"\" data";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 Widen(folder.path()).c_str(), &startup, &started));
    const repair::files::FileHandle process(started.hProcess), thread(started.hThread);
    const HWND form = FormOf(process.get(), started.dwProcessId);
    ASSERT_NE(form, nullptr);
    const struct Close {
        HWND form;
        HANDLE process;
        ~Close() {
            ::PostMessageW(form, WM_CLOSE, 0, 0);
            ::WaitForSingleObject(process, 30000);
        }
    } close{form, process.get()};
    ASSERT_EQ(PathBoxOf(form), folder / "data");
    DWORD_PTR answer = 0;
    ASSERT_NE(::SendMessageTimeoutW(::GetDlgItem(form, IDC_BUTTON1), BM_CLICK, 0, 0, SMTO_NORMAL,
                                    20000, &answer),
              0);
    EXPECT_EQ(::SendMessageW(::GetDlgItem(form, IDC_LISTBOX1), LB_GETCOUNT, 0, 0), 1);
}

}  // namespace
