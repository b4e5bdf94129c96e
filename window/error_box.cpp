#include "window/error_box.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>

#include "window_rules/error_text.h"
#include "window_rules/path_text.h"

namespace {

// Paths in messages are the file system's bytes; show them as the list does,
// bytes that are not UTF-8 included.
QString FromCore(const std::string& text) {
    return QString::fromStdString(window_rules::ShownPath(text));
}

// Lines no wider than `width` where the path allows, each ending in '/'
// but the last: a name is never cut.
QString WrapAtSeparators(const QString& path, const QFontMetrics& metrics, int width) {
    QStringList lines;
    QString line;
    qsizetype start = 0;
    while (start < path.size()) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), start);
        const qsizetype end = slash < 0 ? path.size() : slash + 1;
        const QString part = path.mid(start, end - start);
        if (!line.isEmpty() && metrics.horizontalAdvance(line + part) > width) {
            lines << line;
            line.clear();
        }
        line += part;
        start = end;
    }
    if (!line.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

void ShowErrorBox(QWidget* parent, const std::exception& error) {
    const window_rules::ErrorDetail detail = window_rules::ErrorBoxDetailParts(error);
    ShowErrorBox(parent, FromCore(error.what()), FromCore(detail.file), FromCore(detail.reason));
}

void ShowErrorBox(QWidget* parent, const QString& message, const QString& path,
                  const QString& reason) {
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    QMessageBox box(QMessageBox::Critical,
                    QString::fromStdString(window_rules::ErrorBoxTitle(program)),
                    QString::fromStdString(window_rules::ErrorBoxText(message.toStdString())),
                    QMessageBox::Ok, parent);
    if (path.isEmpty() && reason.isEmpty()) {
        box.exec();
        return;
    }
    box.setInformativeText(reason.isEmpty() ? path : path.isEmpty() ? reason : path + reason);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (label == nullptr) {
        box.exec();
        return;
    }
    // Wide enough for the reason and the message on a line each, for a
    // path where its names allow; never wider than most of the screen.
    // Measured in the font it will be shown in, with the label's own margins.
    box.ensurePolished();
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    const int slack =
        2 * label->margin() + std::max(label->indent(), 0) + 2 * metrics.averageCharWidth();
    const QScreen* screen = parent != nullptr ? parent->screen() : box.screen();
    const int most = screen != nullptr ? screen->availableGeometry().width() * 3 / 5 : 600;
    int width = std::max({metrics.horizontalAdvance(reason), metrics.horizontalAdvance(box.text()),
                          metrics.horizontalAdvance(path), 240});
    width = std::min(width, most);
    QStringList lines;
    if (!path.isEmpty()) lines << WrapAtSeparators(path, metrics, width);
    if (!reason.isEmpty()) lines << reason;
    box.setInformativeText(lines.join(QLatin1Char('\n')));
    label->setMinimumWidth(width + slack);
    box.exec();
}
