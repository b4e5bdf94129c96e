/*
 * Shows the runs read from a journal folder as rows of a tree and lets the user undo one or open
 * its folder. Refresh rebuilds the rows and the tree in step, so a tree position is also an index
 * into the rows. Selected turns the current item into its row, and ShowSelected sets the buttons
 * and the explanation from it. The undo itself is the caller's callback, after which the list is
 * read again.
 */
#include "window/history_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "window/error_box.h"
#include "window/file_manager.h"
#include "window_rules/captions.h"
#include "window_rules/path_text.h"

namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

HistoryDialog::HistoryDialog(QWidget* parent, std::string journalFolder, UndoRun undo)
    : QDialog(parent),
      journalFolder_(std::move(journalFolder)),
      undo_(std::move(undo)),
      list_(new QTreeWidget(this)),
      why_(new QLabel(this)),
      undoButton_(new QPushButton(QString::fromUtf8(window_rules::kHistoryUndoCaption), this)),
      openButton_(
          new QPushButton(QString::fromUtf8(window_rules::kHistoryOpenFolderCaption), this)) {
    setObjectName(QStringLiteral("History"));
    setWindowTitle(QString::fromUtf8(window_rules::kHistoryCaption));
    setModal(true);

    list_->setObjectName(QStringLiteral("Runs"));
    list_->setAccessibleName(QString::fromUtf8(window_rules::kHistoryListName));
    QStringList headers;
    // The number of labels sets the column count that Refresh loops over, and the fixed columns 3
    // and 4 there depend on this order.
    for (const char* header : window_rules::kHistoryColumns)
        headers.append(QString::fromUtf8(header));
    list_->setHeaderLabels(headers);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Otherwise the last column would fill the spare width instead of keeping the width Refresh
    // fits to its contents.
    list_->header()->setStretchLastSection(false);
    // The arrow keys move the selection; the buttons follow it.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelected(); });

    why_->setObjectName(QStringLiteral("Why"));
    why_->setWordWrap(true);
    why_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Return on the list takes the selected run back, as the question
    // that follows has 「いいえ」 for its default.
    undoButton_->setObjectName(QStringLiteral("Undo"));
    // Read out without the key's letter.
    undoButton_->setAccessibleName(QString::fromUtf8(window_rules::kUndoCaption));
    openButton_->setAccessibleName(QString::fromUtf8(window_rules::kOpenFolderCaption));
    undoButton_->setDefault(true);
    openButton_->setObjectName(QStringLiteral("OpenFolder"));
    auto* close = new QPushButton(QString::fromUtf8(window_rules::kCloseCaption), this);
    close->setObjectName(QStringLiteral("Close"));
    connect(undoButton_, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { UndoSelected(); }); });
    connect(openButton_, &QPushButton::clicked, this,
            [this] { RunGuarded(this, [this] { OpenSelectedFolder(); }); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(undoButton_);
    buttons->addWidget(openButton_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(why_);
    layout->addLayout(buttons);
    setTabOrder(list_, undoButton_);
    setTabOrder(undoButton_, openButton_);
    setTabOrder(openButton_, close);
    resize(720, 320);

    Refresh();
    list_->setFocus();
}

void HistoryDialog::Refresh() {
    // This points into rows_, so the journal's name is copied out before rows_ is replaced. On the
    // first call the tree is empty and the name stays empty.
    const window_rules::HistoryRow* selected = Selected();
    const std::string keep = selected != nullptr ? selected->journal : std::string();
    rows_ = window_rules::ReadHistory(journalFolder_);
    // Held to the end of the function: clearing and selecting would otherwise run ShowSelected
    // through currentItemChanged while the tree and rows_ disagree.
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (const window_rules::HistoryRow& row : rows_) {
        QStringList cells;
        for (const std::string& cell : window_rules::HistoryCells(row)) cells.append(Text(cell));
        auto* item = new QTreeWidgetItem(list_, cells);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        if (!row.error.empty()) item->setToolTip(4, Text(window_rules::ShownPath(row.error)));
    }
    for (int column = 0; column < list_->columnCount(); ++column)
        list_->resizeColumnToContents(column);
    // topLevelItem gives null for an index out of range, so an empty history leaves nothing
    // selected.
    if (QTreeWidgetItem* current =
            list_->topLevelItem(static_cast<int>(window_rules::RowToSelect(rows_, keep))))
        list_->setCurrentItem(current);
    // Called by hand, as the blocked signal did not report the new selection.
    ShowSelected();
}

// Null when nothing is current. The pointer goes into rows_ and holds only until the next Refresh.
const window_rules::HistoryRow* HistoryDialog::Selected() const {
    QTreeWidgetItem* item = list_->currentItem();
    if (item == nullptr) return nullptr;
    const int at = list_->indexOfTopLevelItem(item);
    return at >= 0 && static_cast<std::size_t>(at) < rows_.size()
               ? &rows_[static_cast<std::size_t>(at)]
               : nullptr;
}

// Passes on a null row too, so the buttons and the text are also set when nothing is selected.
void HistoryDialog::ShowSelected() {
    const window_rules::HistoryChoice choice = window_rules::ChoiceOf(Selected());
    undoButton_->setEnabled(choice.undo);
    openButton_->setEnabled(choice.openFolder);
    // Under the list, and read out with the button, why it cannot be taken back.
    const QString why = Text(choice.why);
    why_->setText(why);
    undoButton_->setAccessibleDescription(why);
}

void HistoryDialog::UndoSelected() {
    const window_rules::HistoryRow* row = Selected();
    if (row == nullptr || !row->undoable) return;
    // A copy: the rows are read again while it runs.
    const window_rules::HistoryRow run = *row;
    // Returns once the callback is done, so the rows read next show what the run's journal says by
    // then.
    undo_(run);
    Refresh();
}

// Does nothing without a selection, or for a row whose read flag is unset.
void HistoryDialog::OpenSelectedFolder() {
    const window_rules::HistoryRow* row = Selected();
    if (row == nullptr || !row->read) return;
    OpenInFileManager(this, row->folder);
}

void ShowHistory(QWidget* parent, const std::string& journalFolder,
                 const HistoryDialog::UndoRun& undo) {
    // The dialog keeps its own copies of the folder and the callback. While exec runs it is the
    // active modal widget, so the main window places the undo's boxes over it.
    HistoryDialog dialog(parent, journalFolder, undo);
    dialog.exec();
}
