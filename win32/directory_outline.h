#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "win32/win32_util.h"

// The process's current folder, without the \\?\ that a long one has.
std::wstring CurrentFolder();

// The folder tree: a tree-view with the drives at the top and their folders
// below, read when a folder is first expanded. Only folders are shown, and
// neither hidden nor system ones. Whether a shown folder has folders of its
// own is asked on a thread of its own, so that a slow share does not hold
// the window; meanwhile it shows as having some.
class TDirectoryOutline {
public:
    TDirectoryOutline(HWND parent, int id, HINSTANCE instance);
    ~TDirectoryOutline();
    TDirectoryOutline(const TDirectoryOutline&) = delete;
    TDirectoryOutline& operator=(const TDirectoryOutline&) = delete;

    HWND handle() const { return tree_; }

    // Lists the drives and opens `folder`'s drive down to it (the current
    // folder where empty), which it selects, makes the current folder and
    // scrolls into view without reporting it.
    void Open(std::wstring folder = {});
    // Selects `folder`, as far down as the tree shows it, makes it the
    // current folder and scrolls it into view, without reporting it.
    void Show(const std::wstring& folder);

    // The item height and pictures for a window at `dpi`, whose font's
    // text is `textHeight` pixels high.
    void SetDpi(UINT dpi, int textHeight);

    // Takes the tree's notifications, sent to its parent. Returns true when
    // it handled one, with the result in `result`.
    bool Notify(NMHDR& header, LRESULT& result);

    // The folder last reported: full path, no trailing '\' except at a drive
    // root, names as the file system stores them (UTF-8).
    std::string directory() const;

    // Runs when the selected folder differs, ignoring case, from the folder
    // last reported; by then it is the process's current folder.
    std::function<void()> change;

private:
    struct Node {
        std::wstring path;
        std::wstring name;
        HTREEITEM item = nullptr;
        bool filled = false;
        bool asked = false;    // the prober has it
        int hasChildren = -1;  // not known yet
    };
    struct Question {
        Node* node;
        std::wstring path;
    };

    HTREEITEM Insert(HTREEITEM parent, const std::wstring& text, std::wstring path);
    void Fill(HTREEITEM item);
    // 1 or 0 once known; -1 while the prober is asked.
    int HasChildren(Node& node);
    void Answered(Node& node, bool hasChildren);
    void Probe(std::stop_token stop);
    static LRESULT CALLBACK TreeProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR outline);
    HTREEITEM FindChild(HTREEITEM parent, const std::wstring& name) const;
    Node* NodeOf(HTREEITEM item) const;
    void Selected(HTREEITEM item);

    HWND tree_;
    HINSTANCE instance_;
    std::deque<Node> nodes_;  // stable addresses, held by the items
    win32::ImageList images_;
    int folderImage_ = 0;
    int leafImage_ = 1;
    std::wstring reported_;
    bool opening_ = false;
    std::mutex questionsLock_;
    std::condition_variable_any questionAsked_;
    std::deque<Question> questions_;
    std::jthread prober_;  // last: stopped and joined before the rest goes
};
