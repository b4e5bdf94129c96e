#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "repair/walk/folder_scan.h"
#include "window/scan_progress_dialog.h"
#include "window_rules/workflow.h"

namespace Ui {
class TForm1;
}
class ResultListModel;
class ItemHeightDelegate;
class QAction;

// A path's bytes as a row shows them: names that are not UTF-8, or that
// hold a newline, stay readable and distinct.
QString Shown(const std::string& bytes);

// The program's one window. It draws what the workflow (window_rules/)
// tells it and forwards its input there.
class TForm1 : public QWidget, private window_rules::WorkflowView {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate(QObject* sender);
    void DirectoryOutline1Change(QObject* sender);
    void Button1Click(QObject* sender);
    void Button2Click(QObject* sender);

    // Puts a folder given at start or dropped (its bytes) into the path box,
    // made absolute against the current folder now, and goes back to idle;
    // the tree shows it too, where it is a folder.
    void UseFolder(const std::string& path);
    // Detects as 「不良qdr検出」 does, once the window has come up: a folder
    // given by a file manager's action is listed without another press.
    void DetectOnceShown();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What the workflow has the window do.
    std::string PathBoxText() const override;
    void ShowList(const std::vector<std::string>& paths, const std::string& emptyText,
                  const std::string& note) override;
    void ShowButton2(bool visible, const char* caption) override;
    void RunScan(ScanKind kind, const std::string& folder, repair::ScanProgress& progress,
                 const std::function<void()>& scan) override;
    void ShowError(const std::exception& error, const std::string& outcome) override;
    void ShowInformation(const std::string& message, const std::string& folder) override;
    void CloseWindow() override;
    std::chrono::milliseconds DoubleClickTime() const override;
    bool OffersUndo() const override { return true; }
    bool ConfirmUndo(const std::string& question, const std::string& folder) override;
    void ShowUndoReport(const std::string& message,
                        const std::vector<window_rules::UndoNote>& notes) override;

    QWidget* Front();
    // 「変更履歴」, modal.
    void ShowRuns();
    void CopySelectedRows() const;
    void OpenSelectedFolder();
    void PlaceOnScreen();
    void PlaceControls();
    void SetUpList();

    std::unique_ptr<Ui::TForm1> ui_;
    ResultListModel* results_;
    ItemHeightDelegate* resultDelegate_;
    QAction* undo_ = nullptr;
    window_rules::Workflow workflow_{*this};
    bool placed_ = false;
    bool activatedOnce_ = false;
    // The tree is being moved to the path box's folder.
    bool followingPathBox_ = false;
};

// The window's font: its family at 12 pixels, or the installed substitute.
QFont WindowFont();
