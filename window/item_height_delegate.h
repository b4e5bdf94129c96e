#pragma once

#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

// Rows of a given height, but never lower than the font: a clipped descent
// hides underscores, and a hidden underscore misnames a file. A row width,
// when set, is the same for every row, so that a list of uniform rows knows
// how far it scrolls sideways. The current row of a focused view gets a
// dotted focus rectangle, which every style shows plainly.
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
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (!(option.state & QStyle::State_HasFocus)) return;
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        painter->setPen(
            QPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text), 1,
                 Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }

private:
    int height_;
    int rowWidth_ = 0;
};
