#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QMimeData>
#include <algorithm>
#include <string>
#include <vector>

#include "ui_main_form.h"
#include "window/error_box.h"
#include "window/file_manager.h"
#include "window/folder_model.h"
#include "window/item_height_delegate.h"
#include "window/main_form.h"
#include "window/result_list_model.h"
#include "window_rules/accessible_text.h"
#include "window_rules/captions.h"
#include "window_rules/path_text.h"

// The result list: its rows, what it says while empty, its menu and keys,
// and the clipboard.

namespace {

constexpr int kListItemHeight = 12;

// Relative paths are taken from the current folder, which only the tree
// changes, and choosing a folder there empties the list.
std::string Absolute(const std::string& path) {
    return window_rules::AbsoluteFolder(path, CurrentFolder());
}

// Wide enough for the widest row; measuring only the longest few keeps a
// list of 100,000 paths quick.
int WidestRow(const QStringList& rows, const QFontMetrics& metrics) {
    std::vector<const QString*> longest;
    longest.reserve(static_cast<std::size_t>(rows.size()));
    for (const QString& row : rows) longest.push_back(&row);
    constexpr std::size_t kMeasured = 32;
    const auto cut =
        longest.begin() + static_cast<std::ptrdiff_t>(std::min(kMeasured, longest.size()));
    std::partial_sort(longest.begin(), cut, longest.end(),
                      [](const QString* a, const QString* b) { return a->size() > b->size(); });
    int widest = 0;
    for (auto it = longest.begin(); it != cut; ++it)
        widest = std::max(widest, metrics.horizontalAdvance(**it));
    return widest;
}

}  // namespace

void TForm1::SetUpList() {
    // Paths, never cut: the file name at the end is what differs.
    QListView* list = ui_->ListBox1;
    list->setModel(results_);
    resultDelegate_ = new ItemHeightDelegate(kListItemHeight, list);
    list->setItemDelegate(resultDelegate_);
    list->setTextElideMode(Qt::ElideNone);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* copy = new QAction(QString::fromUtf8(window_rules::kCopyCaption), list);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { CopySelectedRows(); });
    auto* openFolder = new QAction(QString::fromUtf8(window_rules::kOpenFolderCaption), list);
    connect(openFolder, &QAction::triggered, this, [this] { OpenSelectedFolder(); });
    // Ctrl+Z anywhere but in the path box, which keeps its own.
    undo_ = new QAction(QString::fromUtf8(window_rules::kUndoCaption), list);
    undo_->setShortcut(QKeySequence::Undo);
    undo_->setShortcutContext(Qt::WindowShortcut);
    undo_->setEnabled(false);
    connect(undo_, &QAction::triggered, this,
            [this] { RunGuarded(this, [this] { workflow_.Undo(); }); });
    // Ctrl+H anywhere, the path box included.
    auto* history = new QAction(QString::fromUtf8(window_rules::kHistoryCaption), list);
    history->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    history->setShortcutContext(Qt::WindowShortcut);
    connect(history, &QAction::triggered, this,
            [this] { RunGuarded(this, [this] { ShowRuns(); }); });
    list->addAction(copy);
    list->addAction(openFolder);
    list->addAction(undo_);
    list->addAction(history);
    list->setContextMenuPolicy(Qt::ActionsContextMenu);
    list->setAccessibleName(QString::fromUtf8(window_rules::kResultListName));
}

void TForm1::ShowList(const std::vector<std::string>& paths, const std::string& emptyText,
                      const std::string& note) {
    QStringList items;
    items.reserve(static_cast<qsizetype>(paths.size()));
    for (const std::string& path : paths) items.append(Shown(path));
    const QFontMetrics metrics(ui_->ListBox1->font());
    resultDelegate_->setRowWidth(WidestRow(items, metrics) + 2 * metrics.averageCharWidth());
    results_->setStringList(items);
    ui_->ListBox1->setPlaceholderText(QString::fromStdString(emptyText));
    ui_->ListNote->setText(QString::fromStdString(note));
    ui_->ListNote->setHidden(note.empty());
    PlaceControls();
    // Read out where the list only draws it; Qt tells assistive technologies
    // of the change.
    ui_->ListBox1->setAccessibleDescription(
        QString::fromStdString(window_rules::ResultListDescription(paths.size(), emptyText, note)));
}

void TForm1::CopySelectedRows() const {
    QModelIndexList rows = ui_->ListBox1->selectionModel()->selectedRows();
    if (rows.isEmpty() && ui_->ListBox1->currentIndex().isValid())
        rows.append(ui_->ListBox1->currentIndex());
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    if (rows.isEmpty()) return;
    // As text, each path as a shell reads back its exact bytes, one a line;
    // as URIs, for a file manager (GNOME's own format for Nautilus and Nemo).
    QByteArray text, uris, gnome = "copy";
    for (const QModelIndex& row : rows) {
        const std::string path =
            Absolute(workflow_.listed().at(static_cast<std::size_t>(row.row())));
        const QByteArray uri = QByteArray::fromStdString(window_rules::FileUri(path));
        if (!text.isEmpty()) text += '\n';
        text += QByteArray::fromStdString(window_rules::ShellQuoted(path));
        uris += uri + "\r\n";
        gnome += "\n" + uri;
    }
    auto* mime = new QMimeData;
    mime->setText(QString::fromUtf8(text));
    mime->setData(QStringLiteral("text/uri-list"), uris);
    mime->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    QGuiApplication::clipboard()->setMimeData(mime);
}

void TForm1::OpenSelectedFolder() {
    const QModelIndex current = ui_->ListBox1->currentIndex();
    if (!current.isValid()) return;
    ShowInFileManager(this,
                      Absolute(workflow_.listed().at(static_cast<std::size_t>(current.row()))));
}
