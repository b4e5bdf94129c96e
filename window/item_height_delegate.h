#pragma once

#include <QStyledItemDelegate>
#include <algorithm>

// Rows of a given height, but never lower than the font: a clipped descent
// hides underscores, and a hidden underscore misnames a file.
class ItemHeightDelegate : public QStyledItemDelegate {
public:
    ItemHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width(),
                std::max(height_, option.fontMetrics.height())};
    }

private:
    int height_;
};
