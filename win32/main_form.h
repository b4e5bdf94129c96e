#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "repair/walk/folder_scan.h"
#include "win32/accessible_texts.h"
#include "win32/directory_outline.h"
#include "win32/scan_runner.h"
#include "win32/win32_util.h"
#include "window_rules/workflow.h"

// The window's font: the design's where Windows has it, else a Japanese UI font.
std::wstring WindowFontFace();

// The program's one window. It draws what the workflow (window_rules/)
// tells it and forwards its input there.
class TForm1 : private window_rules::WorkflowView {
public:
    // Creates the window, hidden, with its controls; FormCreate has run. The
    // tree opens on the folder that the path box starts with, the program's
    // own, or on `treeFolder` where one is given (for tests).
    explicit TForm1(HINSTANCE instance, std::string treeFolder = {});
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // Null once the window has been closed.
    HWND handle() const { return window_; }
    // Shows the window with the keyboard focus on Button1.
    void Show(int showCommand);
    // Puts a folder (UTF-8) into the path box, as a selection in the tree does.
    void UseFolder(const std::string& folder);
    // The same for a folder given at start or dropped, made absolute when it
    // came (window_rules::AbsoluteFolder): the tree shows it too.
    void ShowFolder(const std::string& folder);

    // Keys of the whole window, taken before the control with the focus
    // sees them: Ctrl+Z, except in the path box, which keeps its own.
    bool TakeKey(const MSG& message);

    void FormCreate(HWND sender);
    void DirectoryOutline1Change(HWND sender);
    void Button1Click(HWND sender);
    void Button2Click(HWND sender);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR form);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void CreateList();
    void Layout(UINT dpi);
    void PlaceControls();
    // What the workflow has the window do.
    std::string PathBoxText() const override;
    void ShowList(const std::vector<std::string>& paths, const std::string& emptyText,
                  const std::string& note) override;
    void ShowButton2(bool visible, const char* caption) override;
    void RunScan(ScanKind kind, const std::string& folder, repair::ScanProgress& progress,
                 const std::function<void()>& scan) override;
    void ShowError(const std::exception& error, const std::string& outcome) override;
    void ShowInformation(const std::string& message, const std::string& folder) override;
    int ShowBox(const std::string& text, UINT type) const;
    bool OffersUndo() const override { return true; }
    bool ConfirmUndo(const std::string& question, const std::string& folder) override;
    void ShowUndoReport(const std::string& message,
                        const std::vector<window_rules::UndoNote>& notes) override;
    void Undo();
    void OpenHistory();
    HWND Owner() const;
    void CloseWindow() override;
    std::chrono::milliseconds DoubleClickTime() const override;
    void PaintPlaceholder() const;
    void DropFiles(HDROP drop);
    std::vector<std::wstring> SelectedRows() const;
    void CopySelectedRows() const;
    void OpenSelectedFolder() const;
    void ShowListMenu(LPARAM where);
    void ShowRowTip(NMTTDISPINFOW& info);
    // Errors never cross the window procedure: each is shown here and the
    // window goes on in the state it had.
    template <typename Handler>
    void Guarded(Handler&& handler) noexcept {
        try {
            handler();
        } catch (const repair::ScanCancelled&) {
            // Stopped by the user, who needs no box to say so.
        } catch (const std::exception& error) {
            ShowError(error, {});
        } catch (...) {
            ShowError(std::runtime_error("予期しないエラー"), {});
        }
    }

    HINSTANCE instance_;
    std::string treeFolder_;
    HWND window_ = nullptr;
    HWND button1_ = nullptr;
    HWND edit1_ = nullptr;
    HWND listBox1_ = nullptr;
    HWND label1_ = nullptr;
    HWND listNote_ = nullptr;
    HWND button2_ = nullptr;
    HWND rowTip_ = nullptr;
    HWND history_ = nullptr;  // the history dialog, while it is open
    std::unique_ptr<TDirectoryOutline> directoryOutline1_;
    HWND focused_ = nullptr;  // restored when the window is activated again
    win32::Font font_;
    // What Layout measured in it, for the places at any size.
    UINT dpi_ = 96;
    int textHeight_ = 0;
    int labelWidth_ = 0;
    // What the list is read with.
    std::shared_ptr<win32::AccessibleTexts> listTexts_ = std::make_shared<win32::AccessibleTexts>();
    window_rules::Workflow workflow_{*this};
    std::wstring placeholder_;  // what the list says while it is empty
    int tipRow_ = -1;           // the row the tooltip is about
    std::wstring tipText_;      // lives while the tooltip shows it
};
