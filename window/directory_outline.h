#pragma once

#include <QSet>
#include <QString>
#include <QTreeView>

class QFileSystemModel;

// The folder tree: every folder of the file system from "/" down, opened on
// the process's current folder. Selecting a folder makes it the current
// folder and emits change() when it differs from the one last reported.
class TDirectoryOutline : public QTreeView {
    Q_OBJECT

public:
    explicit TDirectoryOutline(QWidget* parent = nullptr);

    // The selected folder, exactly as stored, without a trailing '/' except
    // for "/" itself.
    QString directory() const { return directory_; }
    // Selects a folder as a click would; a folder that is not shown is ignored.
    void setDirectory(const QString& path);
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

    QFileSystemModel* model_;
    QString directory_;
    // Until the user takes over, the view follows the selection while the
    // model's background loading inserts and re-sorts rows.
    bool followSelection_ = true;
    QSet<QString> expandedBefore_;
    QSet<QString> refreshing_;
};
