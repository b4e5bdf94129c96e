#pragma once

#include <QStringListModel>

// The bad files, each with its full path as its tooltip too: a row may be
// wider than the list.
class ResultListModel : public QStringListModel {
public:
    using QStringListModel::QStringListModel;
    QVariant data(const QModelIndex& index, int role) const override {
        return QStringListModel::data(index, role == Qt::ToolTipRole ? Qt::DisplayRole : role);
    }
};
