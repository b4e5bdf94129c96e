#pragma once

// 「変更履歴」: the runs whose journals are kept, newest first, and taking one
// back. What each row says and whether it can be taken back is
// window_rules/history's; the dialog draws it and forwards the buttons.

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "window_rules/history.h"

class QLabel;
class QPushButton;
class QTreeWidget;

class HistoryDialog : public QDialog {
public:
    // Takes a run back, asking first; the rows are read again after it.
    using UndoRun = std::function<void(const window_rules::HistoryRow&)>;
    HistoryDialog(QWidget* parent, std::string journalFolder, UndoRun undo);

    // Reads the journals again, keeping the run selected where it is still listed.
    void Refresh();

private:
    const window_rules::HistoryRow* Selected() const;
    void ShowSelected();
    void UndoSelected();
    void OpenSelectedFolder();

    std::string journalFolder_;
    UndoRun undo_;
    std::vector<window_rules::HistoryRow> rows_;
    QTreeWidget* list_;
    QLabel* why_;
    QPushButton* undoButton_;
    QPushButton* openButton_;
};

// Modal over `parent`, until 「閉じる」 or Esc.
void ShowHistory(QWidget* parent, const std::string& journalFolder,
                 const HistoryDialog::UndoRun& undo);
