#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "repair/walk/folder_scan.h"
#include "window/scan_progress_dialog.h"

namespace Ui {
class TForm1;
}
class ResultListModel;
class ItemHeightDelegate;

// The program's one window. The workflow state is Button2's visibility and
// caption: hidden "書替開始" (idle), shown "書替開始" (detected), shown
// "書替終了" (rewritten).
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void FormCreate(QObject* sender);
    void DirectoryOutline1Change(QObject* sender);
    void Button1Click(QObject* sender);
    void Button2Click(QObject* sender);

    // Puts a folder into the path box as if it had been typed, and goes back
    // to idle; the tree stays as it is.
    void UseFolder(const QString& path);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::string FolderText() const;
    void PathEdited();
    void ShowResults(const std::vector<std::string>& badFiles);
    void RunScan(ScanKind kind, const std::function<void(const repair::ScanOptions&)>& scan);
    void CopySelectedRows() const;
    void OpenSelectedFolder();
    void PlaceOnScreen();

    std::unique_ptr<Ui::TForm1> ui_;
    ResultListModel* results_;
    // The listed paths as the file system's bytes; the rows show them.
    std::vector<std::string> listed_;
    ItemHeightDelegate* resultDelegate_;
    // The scan in progress, so that closing the window can stop it.
    repair::ScanProgress* runningScan_ = nullptr;
    bool closeAfterScan_ = false;
    bool placed_ = false;
    bool activatedOnce_ = false;
};

// The window's font: its family at 12 pixels, or the installed substitute.
QFont WindowFont();
