#pragma once

#include <QByteArray>
#include <QSet>
#include <QTreeView>
#include <string>

class FolderModel;

// The folder tree: every folder of the file system from "/" down, whatever
// bytes its name holds, opened on the process's current folder. Selecting a
// folder makes it the current folder and emits change() when it differs
// from the one last reported.
class TDirectoryOutline : public QTreeView {
    Q_OBJECT

public:
    explicit TDirectoryOutline(QWidget* parent = nullptr);

    // The selected folder's bytes, without a trailing '/' except for "/"
    // itself.
    std::string directory() const { return directory_; }
    // Selects an absolute folder as a click would; "." and ".." are taken
    // as written. A folder that is not shown is ignored.
    void setDirectory(const std::string& path);
    // Reads the folder at `index` again, as F5 does.
    void refresh(const QModelIndex& index);

signals:
    void change();

protected:
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onCurrentChanged(const QModelIndex& current);
    void keepSelectionInView();
    void centreOn(const QModelIndex& index);

    FolderModel* model_;
    std::string directory_;
    // Until the user takes over, the view follows the selection while the
    // model's background loading inserts and re-sorts rows.
    bool followSelection_ = true;
    QSet<QByteArray> expandedBefore_;
};
