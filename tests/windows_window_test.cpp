// Drives the native window with real messages, as a user's clicks and keys
// would, under wine's null display driver. An error box is found and closed
// by a second thread, since MessageBoxW holds the thread that shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "repair/file_services.h"
#include "tests/temp_folder.h"
#include "win32/main_form.h"
#include "win32/resource.h"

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

// What a message box showed, read while it was open.
struct SeenBox {
    bool seen = false;
    std::string title, text;
    HWND owner = nullptr;
    bool errorIcon = false;
    int buttons = 0;
};

// Waits on its own thread for a message box of the window's thread, reads
// it and presses OK.
class ErrorBoxWatcher {
public:
    ErrorBoxWatcher() : thread_(::GetCurrentThreadId()), watcher_([this] { Watch(); }) {}
    ~ErrorBoxWatcher() { stop_ = true; }
    // Once the click that shows the box has returned.
    const SeenBox& seen() {
        watcher_.join();
        return box_;
    }

private:
    void Watch() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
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
            if (box != nullptr) {
                Read(box);
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            ::Sleep(10);
        }
    }

    void Read(HWND box) {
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
            } else if (type == "Static" && (style & SS_TYPEMASK) == SS_ICON) {
                const auto icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
                box_.errorIcon = icon == errorIcon;
            } else if (type == "Static" && !TextOf(child).empty()) {
                box_.text = TextOf(child);
            }
        }
    }

    DWORD thread_;
    std::atomic<bool> stop_{false};
    SeenBox box_;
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

    void Open() {
        form_ = std::make_unique<TForm1>(::GetModuleHandleW(nullptr));
        ASSERT_NE(form_->handle(), nullptr);
        form_->Show(SW_SHOWNORMAL);
    }

    HWND Control(int id) const { return ::GetDlgItem(form_->handle(), id); }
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

void ExpectLayout(HWND form, int dpi) {
    auto scale = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };
    for (const Layout& control : kLayout) {
        const HWND window = ::GetDlgItem(form, control.id);
        ASSERT_NE(window, nullptr) << control.id;
        const RECT rect = ClientRectOf(window);
        EXPECT_EQ(rect.left, scale(control.left)) << control.id;
        EXPECT_EQ(rect.top, scale(control.top)) << control.id;
        EXPECT_EQ(rect.right - rect.left, scale(control.width)) << control.id;
        EXPECT_EQ(rect.bottom - rect.top, scale(control.height)) << control.id;
        if (control.text != nullptr) {
            EXPECT_EQ(TextOf(window), control.text);
        }
    }
    LOGFONTW font{};
    const auto handle =
        reinterpret_cast<HFONT>(::SendMessageW(::GetDlgItem(form, IDC_BUTTON1), WM_GETFONT, 0, 0));
    ASSERT_TRUE(::GetObjectW(handle, sizeof font, &font));
    EXPECT_EQ(font.lfHeight, -scale(12));
    EXPECT_EQ(Narrow(font.lfFaceName, wcslen(font.lfFaceName)), "ＭＳ Ｐゴシック");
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
    EXPECT_EQ(PathBox(), program.substr(0, program.rfind('\\') + 1));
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
        EXPECT_EQ(::SendMessageW(Control(IDC_DIRECTORYOUTLINE1), TVM_GETITEMHEIGHT, 0, 0),
                  ::MulDiv(14, dpi, 96));
        EXPECT_EQ(::SendMessageW(Control(IDC_LISTBOX1), LB_GETITEMHEIGHT, 0, 0),
                  ::MulDiv(12, dpi, 96));
    }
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

    // The finished button ends the program without scanning again.
    WriteDataFile(bad, 5);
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

TEST_F(NativeWindow, RewriteTakesThePathBoxAsItIsThen) {
    for (const char* name : {"first", "second"}) {
        MakeFolder(folder / name);
        WriteDataFile(folder / name + "\\x.qdr", 7);
    }
    Type(folder / "first");
    Click(IDC_BUTTON1);
    Type(folder / "second");
    Click(IDC_BUTTON2);
    EXPECT_EQ(ReadWord(folder / "first/x.qdr"), 7);
    EXPECT_EQ(ReadWord(folder / "second/x.qdr"), 0);
    EXPECT_EQ(Button2Caption(), kFinished);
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
        Open();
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
    const int leaf = ItemImage(ChildNamed(current, "leafy"));
    EXPECT_NE(leaf, ItemImage(ChildNamed(current, "Sub")));
    EXPECT_EQ(ItemImage(ChildNamed(ChildNamed(current, "Sub"), "Inner")), leaf);

    // A selection after a detection: the folder in the path box and as the
    // current folder, and back to idle.
    Type(top);
    Click(IDC_BUTTON1);
    ASSERT_TRUE(Button2Shown());
    const HTREEITEM sub = ChildNamed(current, "Sub");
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
    Type("typed");
    TreeView_SelectItem(tree, nullptr);
    TreeView_SelectItem(tree, sub);
    EXPECT_EQ(PathBox(), "typed");
    EXPECT_TRUE(Button2Shown());
    EXPECT_EQ(Button2Caption(), kFinished);

    // A drive root keeps its '\'.
    TreeView_SelectItem(tree, root);
    EXPECT_EQ(PathBox(), top.substr(0, 3));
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
    MakeFolder(folder / "fine");
    WriteDataFile(folder / "fine/bad.qdr", 4);
    MakeFolder(folder / "broken");
    const std::string readOnly = folder / "broken/readonly.qdr";
    WriteDataFile(readOnly, 4);
    ASSERT_TRUE(::SetFileAttributesW(LongPath(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    MakeFolder(folder / "short");
    const std::string shortFile = folder / "short/short.qdr";
    WriteDataFile(shortFile, 0, 100);
    const std::string missing = folder / "missing";

    Type(folder / "fine");
    Click(IDC_BUTTON1);
    const auto before = Items();
    ASSERT_EQ(before.size(), 1u);

    struct Case {
        std::string folder;
        int button;
        std::string text;
    };
    const std::vector<Case> cases{
        {folder / "broken", IDC_BUTTON1,
         "ファイル " + readOnly + " は開けません.\n読み取り専用のファイルです"},
        {folder / "broken", IDC_BUTTON2,
         "ファイル " + readOnly + " は開けません.\n読み取り専用のファイルです"},
        {folder / "short", IDC_BUTTON1,
         "ストリームからの読み込みエラー.\n" + shortFile +
             "：110 バイトより短く、状態を示す値がありません"},
        {folder / "short", IDC_BUTTON2,
         "ストリームからの読み込みエラー.\n" + shortFile +
             "：110 バイトより短く、状態を示す値がありません"},
        {"", IDC_BUTTON1, "フォルダが指定されていません."},
        {"", IDC_BUTTON2, "フォルダが指定されていません."},
        {missing, IDC_BUTTON1, "フォルダ " + missing + "\\ は開けません.\n見つかりません"},
        {missing, IDC_BUTTON2, "フォルダ " + missing + "\\ は開けません.\n見つかりません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Type(c.folder);
        ErrorBoxWatcher watcher;
        Click(c.button);
        const SeenBox& box = watcher.seen();
        ASSERT_TRUE(box.seen);
        EXPECT_EQ(box.text, c.text);
        // The program file is Win32_Window_Tests.exe.
        EXPECT_EQ(box.title, "Win32_window_tests");
        EXPECT_EQ(box.owner, form_->handle());
        EXPECT_TRUE(box.errorIcon);
        EXPECT_EQ(box.buttons, 1);
        EXPECT_EQ(Items(), before);
        EXPECT_TRUE(Button2Shown());
        EXPECT_EQ(Button2Caption(), kStart);
        EXPECT_EQ(PathBox(), c.folder);
    }
    EXPECT_EQ(ReadWord(readOnly), 4);
    ::SetFileAttributesW(LongPath(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The real qdrfix.exe, started from beside this test: what its resources
// promise Windows, and a start and a close as a user would see them.
TEST(QdrfixExe, CarriesItsResourcesStartsAndEndsWhenClosed) {
    const std::string program = ProgramPath();
    const std::string exe = program.substr(0, program.rfind('\\') + 1) + QDRFIX_EXE;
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
    ::WaitForInputIdle(process.get(), 30000);
    struct Search {
        DWORD id;
        HWND form = nullptr;
    } search{started.dwProcessId};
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
    ASSERT_NE(search.form, nullptr);
    EXPECT_EQ(TextOf(search.form), "VOMTA でｴﾗｰの出るqdrﾌｧｲﾙの書替");
    // GetWindowTextW would give another process's edit box its creation text.
    wchar_t pathBox[MAX_PATH] = L"";
    ::SendMessageW(::GetDlgItem(search.form, IDC_EDIT1), WM_GETTEXT, MAX_PATH,
                   reinterpret_cast<LPARAM>(pathBox));
    EXPECT_EQ(Narrow(pathBox, wcslen(pathBox)), exe.substr(0, exe.rfind('\\') + 1));
    ::PostMessageW(search.form, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), WAIT_OBJECT_0);
    DWORD status = 1;
    ::GetExitCodeProcess(process.get(), &status);
    EXPECT_EQ(status, 0u);
}

}  // namespace
