#pragma once

#include <QListView>
#include <QPainter>
#include <QString>
#include <QStyle>
#include <QStyleOptionFocusRect>

// The result list, which says in words what an empty list means: nothing
// bad found, or how many files a rewrite repaired; and which shows that it
// has the focus when it is empty too, where a list with no row would not.
class ResultListView : public QListView {
public:
    using QListView::QListView;

    QString placeholderText() const { return placeholder_; }
    void setPlaceholderText(const QString& text) {
        placeholder_ = text;
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QListView::paintEvent(event);
        if (model() != nullptr && model()->rowCount() > 0) return;
        QPainter painter(viewport());
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = QRect(0, 0, viewport()->width(), fontMetrics().height() + 4);
            focus.backgroundColor = palette().color(QPalette::Base);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
        if (placeholder_.isEmpty()) return;
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop,
                         placeholder_);
    }

    void focusInEvent(QFocusEvent* event) override {
        QListView::focusInEvent(event);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QListView::focusOutEvent(event);
        viewport()->update();
    }

private:
    QString placeholder_;
};
