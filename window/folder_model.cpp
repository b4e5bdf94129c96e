/*
 * Feeds a tree view with the folders of the file system, reading each one from disk only when it
 * is first opened or looked up. A tree of nodes holds the rows; list() brings one node's children
 * in line with the disk and queues a look-ahead for every child not yet known to have or lack
 * sub-folders. Look-aheads run on pool threads, touch no model state and post their result back to
 * learn(), so the nodes and hasSubFolder_ stay on the model's own thread and need no lock. Results
 * travel as paths, since a node may be gone before its answer arrives.
 */
#include "window/folder_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "window_rules/path_text.h"

// Outside any namespace, as the resource initialiser must be.
static void InitFolderResources() { Q_INIT_RESOURCE(window); }

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The folders shown in `path`, hidden ones left out; links to folders are
// folders. Stops at the first one when `firstOnly`: a folder of a million
// files costs no more than its first few entries, usually.
std::vector<std::string> SubFolders(const std::string& path, bool firstOnly) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    // A folder that cannot be opened gives the same empty list as one without sub-folders, so
    // callers show it as a leaf.
    if (!dir) return names;
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;  // hidden, "." and ".." are not shown
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // Flags of 0 make fstatat() follow links, so a link counts by its target and a broken
            // one is left out. DT_UNKNOWN needs the same call because some file systems do not
            // fill in d_type.
            struct stat st {};
            folder = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (!folder) continue;
        names.emplace_back(entry->d_name);
        if (firstOnly) break;
    }
    return names;
}

QString Shown(const std::string& name) {
    return QString::fromStdString(window_rules::ShownPath(name));
}

std::string Child(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

}  // namespace

// Owned by its parent's `children`. Model indexes carry a raw pointer to it, so a node may only be
// destroyed between beginRemoveRows() and endRemoveRows(). `row` must equal its position in the
// parent, because indexOf() builds indexes from it without searching.
struct FolderModel::Node {
    std::string name;  // "/" for the top, empty for the invisible root
    QString shown;
    Node* parent = nullptr;
    int row = 0;
    bool listed = false;
    std::vector<std::unique_ptr<Node>> children;

    void renumber() {
        for (std::size_t i = 0; i < children.size(); ++i) children[i]->row = static_cast<int>(i);
    }
};

FolderModel::FolderModel(QObject* parent)
    : QAbstractItemModel(parent), root_(std::make_unique<Node>()) {
    InitFolderResources();
    folder_ = QIcon(QStringLiteral(":/icons/folder.xpm"));
    leaf_ = QIcon(QStringLiteral(":/icons/leaf.xpm"));
    lookAheads_.setMaxThreadCount(2);
    auto top = std::make_unique<Node>();
    top->name.push_back('/');
    top->shown = QStringLiteral("/");
    top->parent = root_.get();
    root_->children.push_back(std::move(top));
    // The invisible root has an empty path, which opendir() refuses; were it not marked as listed,
    // a fetch would find nothing and remove the "/" row that learn() and indexOf() take from the
    // front.
    root_->listed = true;
}

FolderModel::~FolderModel() {
    // A look-ahead still running posts to this model.
    lookAheads_.clear();
    // clear() only drops the look-aheads that have not started; the running ones still use `this`
    // and must end first. Results already posted are discarded by Qt together with the object.
    lookAheads_.waitForDone();
}

FolderModel::Node* FolderModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

// The reverse of nodeOf(): the root becomes the invalid index, which is how Qt names the parent of
// top-level rows.
QModelIndex FolderModel::indexOf(const Node* node) const {
    if (node == nullptr || node == root_.get()) return {};
    return createIndex(node->row, 0, const_cast<Node*>(node));
}

QModelIndex FolderModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    if (column != 0 || row < 0 || static_cast<std::size_t>(row) >= node->children.size()) return {};
    return indexOf(node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex FolderModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    return indexOf(nodeOf(child)->parent);
}

int FolderModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int FolderModel::columnCount(const QModelIndex& parent) const {
    return parent.column() > 0 ? 0 : 1;
}

QVariant FolderModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* node = nodeOf(index);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return node->shown;
        case Qt::DecorationRole: {
            const auto known = hasSubFolder_.constFind(QByteArray::fromStdString(pathOf(index)));
            // Unknown counts as having sub-folders, in line with hasChildren(), so an icon changes
            // only when the look-ahead finds none.
            return known == hasSubFolder_.constEnd() || *known ? folder_ : leaf_;
        }
        default:
            return {};
    }
}

// The header is hidden, but assistive technologies still read it.
QVariant FolderModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole)
        return QStringLiteral("フォルダ");
    return {};
}

bool FolderModel::hasChildren(const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    if (node->listed) return !node->children.empty();
    // Until the look-ahead knows, a folder may be opened; its row is
    // repainted when it does.
    const auto known = hasSubFolder_.constFind(QByteArray::fromStdString(pathOf(parent)));
    return known == hasSubFolder_.constEnd() || *known;
}

bool FolderModel::canFetchMore(const QModelIndex& parent) const { return !nodeOf(parent)->listed; }

void FolderModel::fetchMore(const QModelIndex& parent) { list(nodeOf(parent)); }

std::string FolderModel::pathOf(const QModelIndex& index) const {
    std::vector<const Node*> chain;
    for (const Node* node = nodeOf(index); node != nullptr && node != root_.get();
         node = node->parent)
        chain.push_back(node);
    std::string path;
    // The chain runs from the leaf up, so it is read backwards: "/", "home", "u" gives "/", then
    // "/home", then "/home/u".
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path = path.empty() ? (*it)->name : Child(path, (*it)->name);
    return path;
}

// Reads a folder's folders, keeping the rows (and what is open under them)
// of those that are still there.
void FolderModel::list(Node* node) {
    const QModelIndex index = indexOf(node);
    const std::string path = pathOf(index);
    std::vector<std::string> names = SubFolders(path, false);
    std::vector<std::pair<QString, std::string>> sorted;
    sorted.reserve(names.size());
    // The move is only a cast here; the string is emptied inside emplace_back(), after Shown() has
    // read it.
    for (std::string& name : names) sorted.emplace_back(Shown(name), std::move(name));
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        const int order = a.first.compare(b.first, Qt::CaseInsensitive);
        // Names equal but for case, or shown alike, are ordered by their bytes: "Docs" before
        // "docs". The fixed order is what lets the insertion below compare row by row.
        return order != 0 ? order < 0 : a.second < b.second;
    });
    // Set before any row signal: a view that reacts by asking canFetchMore() would otherwise start
    // a second listing inside this one.
    node->listed = true;
    // Those gone, from the end.
    for (std::size_t i = node->children.size(); i-- > 0;) {
        const std::string& name = node->children[i]->name;
        const bool kept = std::any_of(sorted.begin(), sorted.end(),
                                      [&](const auto& entry) { return entry.second == name; });
        if (kept) continue;
        beginRemoveRows(index, static_cast<int>(i), static_cast<int>(i));
        node->children.erase(node->children.begin() + static_cast<std::ptrdiff_t>(i));
        // Before endRemoveRows(), whose listeners may ask for indexes at once and would get stale
        // row numbers.
        node->renumber();
        endRemoveRows();
    }
    // Those new, in their places; the ones kept are in the same order.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // With rows a, c, d and b, c, e on disk, the loop above leaves c; here b goes in at 0, c
        // matches at 1 and e is appended at 2.
        if (i < node->children.size() && node->children[i]->name == sorted[i].second) continue;
        auto child = std::make_unique<Node>();
        child->shown = sorted[i].first;
        child->name = sorted[i].second;
        child->parent = node;
        beginInsertRows(index, static_cast<int>(i), static_cast<int>(i));
        node->children.insert(node->children.begin() + static_cast<std::ptrdiff_t>(i),
                              std::move(child));
        node->renumber();
        endInsertRows();
    }
    for (const auto& child : node->children) {
        const std::string childPath = Child(path, child->name);
        if (!hasSubFolder_.contains(QByteArray::fromStdString(childPath))) lookAhead(childPath);
    }
}

void FolderModel::lookAhead(const std::string& path) {
    lookAheads_.start([this, path] {
        const bool has = !SubFolders(path, true).empty();
        // The model outlives every look-ahead: its destructor waits for them.
        QMetaObject::invokeMethod(
            this, [this, path, has] { learn(path, has); }, Qt::QueuedConnection);
    });
}

void FolderModel::learn(const std::string& path, bool has) {
    hasSubFolder_.insert(QByteArray::fromStdString(path), has);
    // The row, where it is still shown, without reading any folder.
    const Node* node = root_->children.front().get();
    // Starts after the leading '/', so for "/" itself the loop is skipped and the top node is the
    // row. "/home/u" gives "home" from 1 to 5, then "u" from 6 to 7.
    std::size_t at = 1;
    while (node != nullptr && at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        const auto it = std::find_if(node->children.begin(), node->children.end(),
                                     [&](const auto& child) { return child->name == name; });
        node = it == node->children.end() ? nullptr : it->get();
    }
    if (node == nullptr) return;
    const QModelIndex row = indexOf(node);
    emit dataChanged(row, row, {Qt::DecorationRole});
    // dataChanged() covers the icon; the callback lets the view lay out its rows again, as whether
    // a row can be opened may have changed too.
    if (learnt) learnt();
}

// Reads the folders on the way that are not listed yet, on the calling thread, but not the target
// itself. Hidden folders have no row, so a path through one gives an invalid index, as do "." and
// "..".
QModelIndex FolderModel::indexOf(const std::string& path) {
    if (path.empty() || path.front() != '/') return {};
    Node* node = root_->children.front().get();
    std::size_t at = 1;
    while (at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string name = path.substr(at, end - at);
        at = end + 1;
        if (name.empty()) continue;
        if (!node->listed) list(node);
        const auto it = std::find_if(node->children.begin(), node->children.end(),
                                     [&](const auto& child) { return child->name == name; });
        if (it == node->children.end()) return {};
        node = it->get();
    }
    return indexOf(node);
}

void FolderModel::refresh(const QModelIndex& index) {
    if (!index.isValid()) return;
    Node* node = nodeOf(index);
    const std::string path = pathOf(index);
    // Asks the disk again about the folder and everything under it.
    const QByteArray under = QByteArray::fromStdString(Child(path, ""));
    for (auto it = hasSubFolder_.begin(); it != hasSubFolder_.end();) {
        if (it.key() == QByteArray::fromStdString(path) || it.key().startsWith(under))
            it = hasSubFolder_.erase(it);
        else
            ++it;
    }
    lookAhead(path);
    // Rows never read are left for fetchMore(). Otherwise list() finds the children's answers
    // forgotten and queues new look-aheads for them.
    if (node->listed) list(node);
}

std::string CurrentFolder() {
    std::string folder(256, '\0');
    for (;;) {
        if (::getcwd(folder.data(), folder.size()) != nullptr) {
            folder.resize(folder.find('\0'));
            return folder;
        }
        // ERANGE means the buffer is too small, and it doubles from 256 to 512 and on. Any other
        // failure, such as a current folder that has been deleted, gives an empty path, which
        // indexOf() turns into an invalid index.
        if (errno != ERANGE) return {};
        folder.resize(folder.size() * 2);
    }
}
