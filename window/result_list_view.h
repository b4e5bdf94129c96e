#pragma once

#include <QListView>
#include <QPainter>
#include <QString>

// The result list, which says in words what an empty list means: nothing
// bad found, or how many files a rewrite repaired.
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
        if (placeholder_.isEmpty() || (model() != nullptr && model()->rowCount() > 0)) return;
        QPainter painter(viewport());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(viewport()->rect().adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignTop,
                         placeholder_);
    }

private:
    QString placeholder_;
};
