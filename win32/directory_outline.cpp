/*
 * Shows the drives and their folders in a tree view, read as they are needed, and makes the
 * selected folder the process's current one. Each item's lParam points to its Node; Fill adds a
 * folder's children when it is expanded or when Show passes through it. Whether an unread folder
 * has children is found by a worker thread: HasChildren queues the question, Probe posts the
 * answer, and Answered updates the item. The queue is shared under questionsLock_, while nodes and
 * items are used on the window's thread alone.
 */
#include "win32/directory_outline.h"

#include <algorithm>
#include <vector>

#include "repair/platform/file_services.h"
#include "win32/resource.h"

namespace {

using repair::files::FindHandle;

constexpr int kItemHeight = 14;
// The design's item height over its 12-pixel text.
constexpr int kItemMargin = 2;
constexpr UINT kAnswer = WM_APP + 1;  // from the prober: wParam has folders, lParam the node
constexpr UINT_PTR kTreeSubclass = 1;
constexpr int kPictureSize = 14;
// The pictures' background, left out when they are drawn.
constexpr COLORREF kPictureBackground = RGB(0x80, 0x00, 0x80);

// Ordinal and without regard to case, so "C:\Data" matches "c:\data" in any locale.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Puts "abc" before "Beta", where a plain comparison would put the capital first.
bool NameBefore(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// `folder` must not be empty. "C:\" and "a" give "C:\a"; "C:\a" and "b" give "C:\a\b".
std::wstring Child(const std::wstring& folder, const std::wstring& name) {
    return folder.back() == L'\\' ? folder + name : folder + L'\\' + name;
}

// Calls `visit` with the name of each folder shown in `folder` until it
// returns false. A folder that cannot be read shows nothing.
template <typename Visit>
void ForEachSubFolder(const std::wstring& folder, Visit visit) {
    // The \\?\ form is not limited to MAX_PATH.
    const std::wstring pattern = L"\\\\?\\" + Child(folder, L"*");
    WIN32_FIND_DATAW data;
    // The limit to directories is only a hint that a file system may ignore, so the attribute is
    // still checked for each entry.
    FindHandle find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchLimitToDirectories, nullptr, 0));
    if (!find.valid()) return;
    constexpr DWORD kLeftOut = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        const std::wstring_view name = data.cFileName;
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (data.dwFileAttributes & kLeftOut) || name == L"." || name == L"..")
            continue;
        if (!visit(data.cFileName)) return;
    } while (::FindNextFileW(find.get(), &data));
}

}  // namespace

std::wstring CurrentFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        // When the buffer is too small the result is the size needed with its terminator,
        // otherwise the length without it. For a path of 300 characters the first call returns
        // 301, and the second, with 301 in hand, returns 300, which is less and so fits.
        const DWORD length =
            ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length == 0) return {};
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length);
    }
    // Show compares the first three characters with a drive such as "C:\", which this prefix would
    // hide.
    if (folder.starts_with(L"\\\\?\\")) folder.erase(0, 4);
    return folder;
}

// The prober starts running during construction, so the queue, its lock and its condition have to
// be declared before it in the class. TVS_NONEVENHEIGHT lets SetDpi use odd item heights.
TDirectoryOutline::TDirectoryOutline(HWND parent, int id, HINSTANCE instance)
    : tree_(::CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_HASLINES |
                                  TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_NONEVENHEIGHT,
                              0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              instance, nullptr)),
      instance_(instance),
      prober_([this](std::stop_token stop) { Probe(std::move(stop)); }) {
    ::SetWindowSubclass(tree_, &TDirectoryOutline::TreeProc, kTreeSubclass,
                        reinterpret_cast<DWORD_PTR>(this));
}

// The tree may already have been destroyed along with its parent, hence the check.
TDirectoryOutline::~TDirectoryOutline() {
    // Answers still on their way find no subclass to reach.
    if (::IsWindow(tree_))
        ::RemoveWindowSubclass(tree_, &TDirectoryOutline::TreeProc, kTreeSubclass);
}

// Asks one folder at a time, in the order shown, and posts each answer back.
void TDirectoryOutline::Probe(std::stop_token stop) {
    for (;;) {
        Question question;
        {
            std::unique_lock lock(questionsLock_);
            if (!questionAsked_.wait(lock, stop, [this] { return !questions_.empty(); })) return;
            // Taken out under the lock, but the disk is read without it, so the window's thread
            // never waits for a slow folder to ask its next question.
            question = std::move(questions_.front());
            questions_.pop_front();
        }
        // One folder is enough for the answer, so the visit stops at the first.
        bool any = false;
        ForEachSubFolder(question.path, [&](const wchar_t*) {
            any = true;
            return false;
        });
        // The wait still returns true on a stop while questions are queued. This check then ends
        // the thread after that one folder, instead of working through the rest.
        if (stop.stop_requested()) return;
        ::PostMessageW(tree_, kAnswer, any ? 1 : 0, reinterpret_cast<LPARAM>(question.node));
    }
}

LRESULT CALLBACK TDirectoryOutline::TreeProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam,
                                             UINT_PTR, DWORD_PTR outline) {
    // Posted messages arrive on the tree's own thread, so the node can be changed here without a
    // lock.
    if (message == kAnswer) {
        reinterpret_cast<TDirectoryOutline*>(outline)->Answered(*reinterpret_cast<Node*>(lParam),
                                                                wParam != 0);
        return 0;
    }
    // A subclass has to be taken off before its window is gone; this is the last chance.
    if (message == WM_NCDESTROY)
        ::RemoveWindowSubclass(tree, &TDirectoryOutline::TreeProc, kTreeSubclass);
    return ::DefSubclassProc(tree, message, wParam, lParam);
}

void TDirectoryOutline::Answered(Node& node, bool hasChildren) {
    // A folder filled meanwhile knows better.
    if (node.hasChildren >= 0) return;
    // Fixed values replace the callbacks set by Insert, so the tree stops asking about this item.
    node.hasChildren = hasChildren ? 1 : 0;
    TVITEMW data{};
    data.mask = TVIF_HANDLE | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    data.hItem = node.item;
    data.cChildren = node.hasChildren;
    data.iImage = data.iSelectedImage = hasChildren ? folderImage_ : leafImage_;
    TreeView_SetItem(tree_, &data);
}

// Builds a new list on each call. Folder and leaf take the indexes 0 and 1 in this order when both
// are added, so items inserted earlier keep their pictures.
void TDirectoryOutline::SetDpi(UINT dpi, int textHeight) {
    const int size = win32::Scale(kPictureSize, dpi);
    win32::ImageList images(::ImageList_Create(size, size, ILC_COLOR24 | ILC_MASK, 2, 0));
    for (const int id : {IDB_FOLDER, IDB_LEAF}) {
        // Stretched to the size the window's DPI asks for.
        win32::Bitmap picture(static_cast<HBITMAP>(
            ::LoadImageW(instance_, MAKEINTRESOURCEW(id), IMAGE_BITMAP, size, size, 0)));
        const int index = ::ImageList_AddMasked(images.get(), picture.get(), kPictureBackground);
        (id == IDB_FOLDER ? folderImage_ : leafImage_) = index;
    }
    TreeView_SetImageList(tree_, images.get(), TVSIL_NORMAL);
    // The tree does not own its list, so images_ keeps it. The old one is replaced only after the
    // tree has been given the new one.
    images_ = std::move(images);
    TreeView_SetItemHeight(tree_, std::max(win32::Scale(kItemHeight, dpi),
                                           textHeight + win32::Scale(kItemMargin, dpi)));
}

HTREEITEM TDirectoryOutline::Insert(HTREEITEM parent, const std::wstring& text, std::wstring path) {
    // The node's address goes into the item and into queued questions, so nodes_ must never move
    // its elements.
    Node& node = nodes_.emplace_back();
    node.path = std::move(path);
    node.name = text;
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = const_cast<wchar_t*>(text.c_str());
    insert.item.lParam = reinterpret_cast<LPARAM>(&node);
    // Drives are not probed: a drive without a disc would keep the tree waiting.
    const bool drive = parent == TVI_ROOT;
    // With the callback the tree asks through TVN_GETDISPINFO when it needs the value, so folders
    // that never come into view are not probed.
    insert.item.cChildren = drive ? 1 : I_CHILDRENCALLBACK;
    insert.item.iImage = drive ? folderImage_ : I_IMAGECALLBACK;
    insert.item.iSelectedImage = insert.item.iImage;
    node.item = TreeView_InsertItem(tree_, &insert);
    return node.item;
}

TDirectoryOutline::Node* TDirectoryOutline::NodeOf(HTREEITEM item) const {
    TVITEMW data{};
    data.mask = TVIF_PARAM | TVIF_HANDLE;
    data.hItem = item;
    if (!TreeView_GetItem(tree_, &data)) return nullptr;
    return reinterpret_cast<Node*>(data.lParam);
}

// Returns -1 while unknown, else 0 or 1. The tree may ask at each repaint; `asked` keeps that to
// one question per node.
int TDirectoryOutline::HasChildren(Node& node) {
    if (node.hasChildren < 0 && !node.asked) {
        node.asked = true;
        {
            const std::lock_guard lock(questionsLock_);
            questions_.push_back({&node, node.path});
        }
        questionAsked_.notify_one();
    }
    return node.hasChildren;
}

void TDirectoryOutline::Fill(HTREEITEM item) {
    Node* node = NodeOf(item);
    if (node == nullptr || node->filled) return;
    // A folder is read once, so expanding it again adds no second set of items. One that could not
    // be read stays empty.
    node->filled = true;
    std::vector<std::wstring> names;
    ForEachSubFolder(node->path, [&](const wchar_t* name) {
        names.emplace_back(name);
        return true;
    });
    std::sort(names.begin(), names.end(), NameBefore);
    const std::wstring parentPath = node->path;
    for (const std::wstring& name : names) Insert(item, name, Child(parentPath, name));
    // Also makes Answered ignore a prober's answer that is still on its way.
    node->hasChildren = names.empty() ? 0 : 1;
    // Settle the item now that its folders are known.
    TVITEMW data{};
    data.mask = TVIF_HANDLE | TVIF_CHILDREN | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    data.hItem = item;
    data.cChildren = node->hasChildren;
    data.iImage = data.iSelectedImage = names.empty() ? leafImage_ : folderImage_;
    TreeView_SetItem(tree_, &data);
}

// Finds only what Fill has already inserted under `parent`; null if the name is not there.
HTREEITEM TDirectoryOutline::FindChild(HTREEITEM parent, const std::wstring& name) const {
    for (HTREEITEM child = TreeView_GetChild(tree_, parent); child != nullptr;
         child = TreeView_GetNextSibling(tree_, child)) {
        const Node* node = NodeOf(child);
        if (node != nullptr && SameFolder(node->name, name)) return child;
    }
    return nullptr;
}

// To be called once, after SetDpi: it appends the drives each time, and their items take the
// folder picture's index as it is then.
void TDirectoryOutline::Open(std::wstring folder) {
    std::wstring drives(::GetLogicalDriveStringsW(0, nullptr), L'\0');
    drives.resize(::GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data()));
    // The list is "C:\", a null, "D:\", a null. With size 8, `at` goes 0, 4, 8 and the loop ends.
    for (std::size_t at = 0; at < drives.size();) {
        const std::wstring root = drives.c_str() + at;  // "C:\"
        at += root.size() + 1;
        if (root.empty()) break;
        // Shown as "C:" but kept as "C:\", the form that Show compares.
        Insert(TVI_ROOT, root.substr(0, 2), root);
    }
    Show(folder.empty() ? CurrentFolder() : std::move(folder));
}

void TDirectoryOutline::Show(const std::wstring& folder) {
    HTREEITEM item = nullptr;
    for (HTREEITEM drive = TreeView_GetRoot(tree_); drive != nullptr;
         drive = TreeView_GetNextSibling(tree_, drive)) {
        const Node* node = NodeOf(drive);
        // A network path, or "C:" without its backslash, matches no drive, and the selection stays
        // as it was.
        if (node != nullptr && folder.size() >= 3 && SameFolder(folder.substr(0, 3), node->path))
            item = drive;
    }
    if (item == nullptr) return;

    // Down the folder's names, as far as the tree shows them.
    std::size_t start = 3;
    // For "C:\a\b" the names are "a" (3 to 4) and "b" (5 to 6); `start` is then 7 and the loop
    // ends.
    while (start < folder.size()) {
        std::size_t end = folder.find(L'\\', start);
        if (end == std::wstring::npos) end = folder.size();
        const std::wstring name = folder.substr(start, end - start);
        start = end + 1;
        // Doubled backslashes give empty names.
        if (name.empty()) continue;
        // Has to come before the search, as the children do not exist until the folder is read.
        Fill(item);
        HTREEITEM child = FindChild(item, name);
        // A name that is missing, hidden or a system folder ends the walk, and the deepest folder
        // found is selected.
        if (child == nullptr) break;
        TreeView_Expand(tree_, item, TVE_EXPAND);
        item = child;
    }
    // The tree reports the new selection before TreeView_SelectItem returns, so the flag is still
    // set when Selected runs and `change` is not called.
    opening_ = true;
    TreeView_SelectItem(tree_, item);
    opening_ = false;
    TreeView_EnsureVisible(tree_, item);
}

void TDirectoryOutline::Selected(HTREEITEM item) {
    const Node* node = NodeOf(item);
    if (node == nullptr || (!opening_ && SameFolder(node->path, reported_))) return;
    // Set before `change` runs, so that directory() already gives the new folder there.
    reported_ = node->path;
    ::SetCurrentDirectoryW(reported_.c_str());
    if (!opening_ && change) change();
}

bool TDirectoryOutline::Notify(NMHDR& header, LRESULT& result) {
    if (header.hwndFrom != tree_) return false;
    result = 0;
    switch (header.code) {
        case TVN_ITEMEXPANDINGW: {
            const auto& view = reinterpret_cast<const NMTREEVIEWW&>(header);
            // Collapsing sends this notification too, but needs no reading.
            if (view.action & TVE_EXPAND) Fill(view.itemNew.hItem);
            return true;
        }
        case TVN_GETDISPINFOW: {
            auto& info = reinterpret_cast<NMTVDISPINFOW&>(header);
            Node* node = reinterpret_cast<Node*>(info.item.lParam);
            if (node == nullptr) return true;
            // Until the prober answers, a folder shows as having folders.
            const bool children = HasChildren(*node) != 0;
            // Only what the mask asks for is filled in. The tree does not keep these values, so it
            // asks again until Answered or Fill sets them.
            if (info.item.mask & TVIF_CHILDREN) info.item.cChildren = children ? 1 : 0;
            if (info.item.mask & (TVIF_IMAGE | TVIF_SELECTEDIMAGE))
                info.item.iImage = info.item.iSelectedImage = children ? folderImage_ : leafImage_;
            return true;
        }
        case TVN_SELCHANGEDW:
            Selected(reinterpret_cast<const NMTREEVIEWW&>(header).itemNew.hItem);
            return true;
        default:
            return false;
    }
}

// The folder last selected, empty until there has been one.
std::string TDirectoryOutline::directory() const {
    return repair::files::Narrow(reported_.c_str(), reported_.size());
}
