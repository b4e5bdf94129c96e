#include "window/directory_outline.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractFileIconProvider>
#include <QDir>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMutex>
#include <QScrollBar>
#include <memory>
#include <optional>

#include "window/item_height_delegate.h"

// Outside any namespace, as the resource initialiser must be.
static void InitWindowResources() { Q_INIT_RESOURCE(window); }

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Stops at the first visible sub-folder: a folder of a million files costs
// no more than its first few entries, usually.
bool HasSubFolder(const QString& path) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(QFile::encodeName(path).constData()));
    if (!dir) return false;
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;  // hidden, "." and ".." are not shown
        if (entry->d_type == DT_DIR) return true;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) return true;
        }
    }
    return false;
}

// The model asks for icons from its loader thread, hence the lock; the
// icons themselves are made once on the GUI thread.
class FolderIconProvider : public QAbstractFileIconProvider {
public:
    FolderIconProvider()
        : folder_(QStringLiteral(":/icons/folder.xpm")),
          leaf_(QStringLiteral(":/icons/leaf.xpm")) {}

    QIcon icon(const QFileInfo& info) const override {
        return hasSubFolder(info.absoluteFilePath()) ? folder_ : leaf_;
    }
    // The answer when the icon has been made already; the arrow must not
    // read a folder on the window's thread, which a huge folder would stall.
    std::optional<bool> knownHasSubFolder(const QString& path) const {
        QMutexLocker lock(&mutex_);
        const auto it = hasSubFolder_.constFind(path);
        if (it == hasSubFolder_.constEnd()) return std::nullopt;
        return *it;
    }
    // Asks the disk again about a folder and everything under it.
    void forget(const QString& path) {
        QMutexLocker lock(&mutex_);
        const QString under = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        for (auto it = hasSubFolder_.begin(); it != hasSubFolder_.end();) {
            if (it.key() == path || it.key().startsWith(under))
                it = hasSubFolder_.erase(it);
            else
                ++it;
        }
    }
    const QIcon& iconFor(bool hasSubFolder) const { return hasSubFolder ? folder_ : leaf_; }
    // The icon and the expand arrow ask the same question; ask the disk once.
    bool hasSubFolder(const QString& path) const {
        {
            QMutexLocker lock(&mutex_);
            const auto it = hasSubFolder_.constFind(path);
            if (it != hasSubFolder_.constEnd()) return *it;
        }
        const bool has = HasSubFolder(path);
        QMutexLocker lock(&mutex_);
        hasSubFolder_.insert(path, has);
        return has;
    }
    QIcon icon(IconType) const override { return folder_; }

private:
    QIcon folder_;
    QIcon leaf_;
    mutable QMutex mutex_;
    mutable QHash<QString, bool> hasSubFolder_;
};

constexpr int kItemHeight = 14;

// Names only: size, type and date columns would only be hidden again. A
// folder without sub-folders shows no expand arrow, as its leaf icon says.
class FolderModel : public QFileSystemModel {
public:
    FolderModel(const FolderIconProvider& icons, QObject* parent)
        : QFileSystemModel(parent), icons_(icons) {}
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.column() > 0 ? 0 : 1;
    }
    // The header is hidden, but assistive technologies still read it.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
            return QStringLiteral("フォルダ");
        return QFileSystemModel::headerData(section, orientation, role);
    }
    // The icon as last learnt: the model keeps the one it was first given.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole && index.column() == 0) {
            if (const std::optional<bool> known = icons_.knownHasSubFolder(filePath(index)))
                return icons_.iconFor(*known);
        }
        return QFileSystemModel::data(index, role);
    }
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override {
        if (!parent.isValid() || !QFileSystemModel::hasChildren(parent))
            return QFileSystemModel::hasChildren(parent);
        // Until the loader has made the icon, assume sub-folders; the row is
        // repainted with its icon.
        return icons_.knownHasSubFolder(filePath(parent)).value_or(true);
    }

private:
    const FolderIconProvider& icons_;
};

// Made once, after the resources that hold its pictures.
FolderIconProvider& IconProvider() {
    static FolderIconProvider* provider = [] {
        InitWindowResources();
        return new FolderIconProvider;
    }();
    return *provider;
}

}  // namespace

TDirectoryOutline::TDirectoryOutline(QWidget* parent)
    : QTreeView(parent), model_(new FolderModel(IconProvider(), this)) {
    model_->setOptions(QFileSystemModel::DontWatchForChanges);
    model_->setIconProvider(&IconProvider());
    // Folders only, hidden ones left out.
    model_->setFilter(QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    model_->setReadOnly(true);
    model_->setRootPath(QStringLiteral("/"));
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
    // Rows arrive and re-sort in the background; keep the selection in view.
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this] { keepSelectionInView(); });
    connect(model_, &QAbstractItemModel::layoutChanged, this, [this] { keepSelectionInView(); });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { keepSelectionInView(); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this] { followSelection_ = false; });
    // A folder opened again is read again: it may have changed meanwhile.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        const QString path = model_->filePath(index);
        if (expandedBefore_.contains(path))
            refresh(index);
        else
            expandedBefore_.insert(path);
    });
    connect(model_, &QFileSystemModel::directoryLoaded, this, [this](const QString& path) {
        if (refreshing_.remove(path)) scheduleDelayedItemsLayout();
    });

    // Open on the current folder without reporting it: it is where we are.
    directory_ = QDir::currentPath();
    const QModelIndex current = model_->index(directory_);
    if (current.isValid()) {
        for (QModelIndex up = current.parent(); up.isValid(); up = up.parent()) expand(up);
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
        centreOn(current);
    }
}

void TDirectoryOutline::setDirectory(const QString& path) {
    const QModelIndex index = model_->index(path);
    if (!index.isValid()) return;
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) expand(up);
    setCurrentIndex(index);
    scrollTo(index);
}

void TDirectoryOutline::onCurrentChanged(const QModelIndex& current) {
    if (!current.isValid()) return;
    const QString path = model_->filePath(current);
    // Linux names are case-sensitive: only the very same path is the same.
    if (path == directory_) return;
    directory_ = path;
    // A folder that cannot be entered still shows in the path box; relative
    // paths then stay relative to the previous folder.
    QDir::setCurrent(path);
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
    const QString path = model_->filePath(index);
    IconProvider().forget(path);
    IconProvider().hasSubFolder(path);
    refreshing_.insert(path);
    // Setting a root path lists that folder afresh; "/" stays the root.
    model_->setRootPath(path);
    model_->setRootPath(QStringLiteral("/"));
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
