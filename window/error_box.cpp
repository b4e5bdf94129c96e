#include "window/error_box.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <string>
#include <vector>

#include "window_rules/error_text.h"
#include "window_rules/path_text.h"

namespace {

// Paths in messages are the file system's bytes; show them as the list does,
// bytes that are not UTF-8 included.
QString FromCore(const std::string& text) {
    return QString::fromStdString(window_rules::ShownPath(text));
}

// The widest a QMessageBox becomes on a screen this wide: beyond it, Qt
// cuts the texts or wraps them anywhere, inside names too.
int WidestBox(int screenWidth) {
    return screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
}

// Lines no wider than `width`, broken only between `parts`. A part wider
// than a line on its own is cut where it must be, at a character's edge.
QStringList FillLines(const std::vector<std::string>& parts, const QFontMetrics& metrics,
                      int width) {
    QStringList lines;
    QString line;
    for (const std::string& utf8 : parts) {
        const QString part = QString::fromStdString(utf8);
        if (!line.isEmpty() && metrics.horizontalAdvance(line + part) > width) {
            lines << line;
            line.clear();
        }
        if (!line.isEmpty() || metrics.horizontalAdvance(part) <= width) {
            line += part;
            continue;
        }
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, part);
        qsizetype from = 0;
        for (qsizetype to = characters.toNextBoundary(); to > 0; to = characters.toNextBoundary()) {
            const QString piece = part.mid(from, to - from);
            if (!line.isEmpty() && metrics.horizontalAdvance(line + piece) > width) {
                lines << line;
                line.clear();
            }
            line += piece;
            from = to;
        }
    }
    if (!line.isEmpty() || lines.isEmpty()) lines << line;
    return lines;
}

std::vector<std::string> Parts(const QString& text, const QString& path = {}) {
    return window_rules::LineBreakParts(text.toStdString(), path.toStdString());
}

int WidestLine(const QString& text, const QFontMetrics& metrics) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// `message` may name `namedPath`; `path`, on lines of its own under it, is
// the file it does not name; `outcome` comes last.
struct BoxTexts {
    QString message;
    QString namedPath;
    QString path;
    QString reason;
    QString outcome;
};

void Show(QWidget* parent, QMessageBox::Icon icon, const BoxTexts& texts) {
    const QString& path = texts.path;
    const QString& reason = texts.reason;
    const QString& outcome = texts.outcome;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    // The period is the error box's.
    const QString text =
        icon == QMessageBox::Critical
            ? QString::fromStdString(window_rules::ErrorBoxText(texts.message.toStdString()))
            : texts.message;
    QMessageBox box(icon, QString::fromStdString(window_rules::ErrorBoxTitle(program)), text,
                    QMessageBox::Ok, parent);
    const bool details = !path.isEmpty() || !reason.isEmpty() || !outcome.isEmpty();
    if (details) box.setInformativeText(QStringLiteral(" "));
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    QLabel* widest = details ? informative : label;
    if (label == nullptr || widest == nullptr || box.layout() == nullptr) {
        QStringList lines;
        for (const QString& line : {path + reason, outcome})
            if (!line.isEmpty()) lines << line;
        box.setInformativeText(lines.join(QLatin1Char('\n')));
        box.exec();
        return;
    }
    // Everything but the column of text is of fixed width: find it with the
    // texts out of the way, in the fonts and style they will be shown in.
    box.ensurePolished();
    label->ensurePolished();
    widest->ensurePolished();
    constexpr int kProbe = 100;
    box.setText(QString());
    widest->setMinimumWidth(kProbe);
    box.layout()->activate();
    const int besideText = box.layout()->totalMinimumSize().width() - kProbe;

    const QFontMetrics metrics(widest->font());
    const int labelSlack =
        2 * widest->margin() + std::max(widest->indent(), 0) + metrics.averageCharWidth();
    const QScreen* screen = parent != nullptr ? parent->screen() : box.screen();
    const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 800;
    // The window manager's frame as the parent has it, which Qt's limit
    // leaves out.
    const int frame = parent != nullptr ? parent->frameGeometry().width() - parent->width() : 0;
    const int most =
        std::min(WidestBox(screenWidth), screenWidth - frame) - besideText - labelSlack;
    const int natural =
        std::max({WidestLine(text, metrics), metrics.horizontalAdvance(path),
                  metrics.horizontalAdvance(reason), metrics.horizontalAdvance(outcome), 240});
    const int width = std::max(std::min(natural, most), 1);

    QStringList textLines;
    for (const QString& paragraph : text.split(QLatin1Char('\n')))
        textLines << FillLines(Parts(paragraph, texts.namedPath), metrics, width);
    box.setText(textLines.join(QLatin1Char('\n')));
    QStringList detailLines;
    if (!path.isEmpty()) detailLines << FillLines(Parts(path, path), metrics, width);
    if (!reason.isEmpty()) detailLines << FillLines(Parts(reason), metrics, width);
    if (!outcome.isEmpty()) detailLines << FillLines(Parts(outcome), metrics, width);
    if (details) box.setInformativeText(detailLines.join(QLatin1Char('\n')));
    widest->setMinimumWidth(width + labelSlack);
    box.exec();
}

}  // namespace

void ShowErrorBox(QWidget* parent, const std::exception& error, const QString& outcome) {
    const window_rules::ErrorDetail detail = window_rules::ErrorBoxDetailParts(error);
    const auto* coreError = dynamic_cast<const repair::Error*>(&error);
    const QString named =
        coreError != nullptr && detail.file.empty() ? FromCore(coreError->path()) : QString();
    Show(parent, QMessageBox::Critical,
         {FromCore(error.what()), named, FromCore(detail.file), FromCore(detail.reason), outcome});
}

void ShowErrorBox(QWidget* parent, const QString& message, const QString& path,
                  const QString& reason) {
    Show(parent, QMessageBox::Critical, {message, {}, path, reason, {}});
}

void ShowInformationBox(QWidget* parent, const std::string& message, const std::string& folder) {
    Show(parent, QMessageBox::Information, {FromCore(message), FromCore(folder), {}, {}, {}});
}
