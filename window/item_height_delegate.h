#pragma once

#include <QStyledItemDelegate>
#include <algorithm>

// Rows of a given height, but never lower than the font: a clipped descent
// hides underscores, and a hidden underscore misnames a file. A row width,
// when set, is the same for every row, so that a list of uniform rows knows
// how far it scrolls sideways.
class ItemHeightDelegate : public QStyledItemDelegate {
public:
    ItemHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int width =
            rowWidth_ > 0 ? rowWidth_ : QStyledItemDelegate::sizeHint(option, index).width();
        return {width, std::max(height_, option.fontMetrics.height())};
    }
    void setRowWidth(int width) { rowWidth_ = width; }

private:
    int height_;
    int rowWidth_ = 0;
};
