#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The folders of the file system from "/" down, by their bytes: a name need
// not be UTF-8, and shows with <NN> as the list's rows do. A folder is read
// when it is first opened; whether each has folders of its own is asked
// beside the window, so a slow share does not hold it up.
class FolderModel : public QAbstractItemModel {
public:
    explicit FolderModel(QObject* parent = nullptr);
    ~FolderModel() override;
    FolderModel(const FolderModel&) = delete;
    FolderModel& operator=(const FolderModel&) = delete;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // The row of an absolute folder, the folders above it read as needed;
    // invalid where it is not shown (hidden, or not there).
    QModelIndex indexOf(const std::string& path);
    std::string pathOf(const QModelIndex& index) const;
    // Reads the folder again: its folders, and whether it and each of them
    // has any.
    void refresh(const QModelIndex& index);
    // Called when a look-ahead has changed whether a row can be opened.
    std::function<void()> learnt;

private:
    struct Node;
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    void list(Node* node);
    void lookAhead(const std::string& path);
    void learn(const std::string& path, bool has);

    std::unique_ptr<Node> root_;
    QHash<QByteArray, bool> hasSubFolder_;
    QIcon folder_;
    QIcon leaf_;
    QThreadPool lookAheads_;
};

// The current folder's bytes; empty where the system does not say.
std::string CurrentFolder();
