#include "window/directory_outline.h"

#include <unistd.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

#include "window/folder_model.h"
#include "window/item_height_delegate.h"

namespace {

constexpr int kItemHeight = 14;

// The path without "." and "..", the way the tree names its rows; ".." is
// taken as written, as the path box shows it.
std::string CleanPath(const std::string& path) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(name);
    }
    std::string clean;
    for (const std::string& name : names) {
        clean += '/';
        clean += name;
    }
    return clean.empty() ? "/" : clean;
}

}  // namespace

TDirectoryOutline::TDirectoryOutline(QWidget* parent)
    : QTreeView(parent), model_(new FolderModel(this)) {
    setModel(model_);
    header()->hide();
    // Deep folders scroll sideways instead of being cut short.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    setUniformRowHeights(true);
    setItemDelegate(new ItemHeightDelegate(kItemHeight, this));
    setIconSize(QSize(14, 14));
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);

    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { onCurrentChanged(current); });
    // Whether a row can be opened is learnt beside the window; rows arrive
    // when a folder is read again. Keep the selection in view.
    model_->learnt = [this] {
        scheduleDelayedItemsLayout();
        keepSelectionInView();
    };
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { keepSelectionInView(); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { followSelection_ = false; });
    // A folder opened again is read again: it may have changed meanwhile.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        const QByteArray path = QByteArray::fromStdString(model_->pathOf(index));
        if (expandedBefore_.contains(path))
            refresh(index);
        else
            expandedBefore_.insert(path);
    });

    // Open on the current folder without reporting it: it is where we are.
    directory_ = CurrentFolder();
    const QModelIndex current = model_->indexOf(directory_);
    if (current.isValid()) {
        for (QModelIndex up = current.parent(); up.isValid(); up = up.parent()) expand(up);
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
        centreOn(current);
    }
}

void TDirectoryOutline::setDirectory(const std::string& path) {
    const QModelIndex index = model_->indexOf(CleanPath(path));
    if (!index.isValid()) return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) expand(up);
    setCurrentIndex(index);
    scrollTo(index);
}

void TDirectoryOutline::onCurrentChanged(const QModelIndex& current) {
    if (!current.isValid()) return;
    const std::string path = model_->pathOf(current);
    // Linux names are case-sensitive: only the very same path is the same.
    if (path == directory_) return;
    directory_ = path;
    // A folder that cannot be entered still shows in the path box; relative
    // paths then stay relative to the previous folder.
    (void)::chdir(path.c_str());
    emit change();
}

void TDirectoryOutline::keepSelectionInView() {
    if (!followSelection_) return;
    const QModelIndex current = currentIndex();
    if (current.isValid()) centreOn(current);
}

// Vertically only: scrolled sideways, the tree would show the ends of names.
void TDirectoryOutline::centreOn(const QModelIndex& index) {
    scrollTo(index, PositionAtCenter);
    horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
}

bool TDirectoryOutline::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            followSelection_ = false;
            break;
        default:
            break;
    }
    return QTreeView::viewportEvent(event);
}

// Reads a folder again: whether it has sub-folders now, and which, with
// theirs. Nothing is watched, so this is how the tree learns of changes.
void TDirectoryOutline::refresh(const QModelIndex& index) {
    if (!index.isValid()) return;
    model_->refresh(index);
    scheduleDelayedItemsLayout();
    viewport()->update();
}

void TDirectoryOutline::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F5 && event->modifiers() == Qt::NoModifier) {
        followSelection_ = false;
        refresh(currentIndex());
        return;
    }
    followSelection_ = false;
    QTreeView::keyPressEvent(event);
}
