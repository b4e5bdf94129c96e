/*
 * Builds the two boxes around an undo and waits in exec() until the user has closed each. The
 * question hands back a plain yes or no, while the report only informs and returns nothing. Both
 * take their title from one helper, and the paths they name pass through ShownPath before a widget
 * gets them. No state is kept between calls: each box lives on the stack and takes its widgets
 * with it.
 */
#include "window/undo_boxes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "window_rules/error_text.h"
#include "window_rules/path_text.h"

namespace {

QString Title() {
    return QString::fromStdString(
        window_rules::ErrorBoxTitle(QCoreApplication::applicationFilePath().toStdString()));
}

// A long folder breaks only after a '/', as in the error box.
QString Breakable(const std::string& message, const std::string& folder) {
    // The folder goes through ShownPath below too, so that LineBreakParts gets both texts in the
    // same form.
    const std::string shown = window_rules::ShownPath(message);
    // Each part ends in a zero-width space, where the label may wrap without a visible mark. The
    // result is thus for display only, no longer a path to open.
    QString text;
    for (const std::string& part :
         window_rules::LineBreakParts(shown, window_rules::ShownPath(folder)))
        text += QString::fromStdString(part) + QChar(0x200B);
    return text;
}

}  // namespace

bool AskUndo(QWidget* parent, const std::string& question, const std::string& folder) {
    QMessageBox box(QMessageBox::Question, Title(), Breakable(question, folder),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("UndoQuestion"));
    QPushButton* yes = box.addButton(QStringLiteral("はい(&Y)"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("いいえ(&N)"), QMessageBox::NoRole);
    yes->setObjectName(QStringLiteral("Yes"));
    no->setObjectName(QStringLiteral("No"));
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Compares the button itself, since exec() gives no standard button for custom ones. Esc
    // counts as a click on `no`, so it yields false.
    return box.clickedButton() == yes;
}

void ShowUndoReport(QWidget* parent, const std::string& message,
                    const std::vector<window_rules::UndoNote>& notes) {
    QDialog box(parent);
    box.setObjectName(QStringLiteral("UndoReport"));
    box.setWindowTitle(Title());
    auto* icon = new QLabel(&box);
    const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    icon->setPixmap(box.style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(size, size));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(QString::fromStdString(message), &box);
    text->setObjectName(QStringLiteral("Message"));
    // Each file on a line of its own, as the list shows it, the reason
    // under it: selectable, so that a name can be copied.
    QString lines;
    for (const window_rules::UndoNote& note : notes) {
        // A break goes before each entry but the first, so no empty line trails at the end.
        if (!lines.isEmpty()) lines += QLatin1Char('\n');
        lines += QString::fromStdString(window_rules::ShownPath(note.path)) +
                 QStringLiteral("\n    ") + QString::fromStdString(note.why);
    }
    auto* files = new QPlainTextEdit(lines, &box);
    files->setObjectName(QStringLiteral("Files"));
    files->setReadOnly(true);
    files->setLineWrapMode(QPlainTextEdit::NoWrap);
    files->setAccessibleName(QString::fromStdString(message));
    // As high as its lines, up to a dozen; more scroll.
    const QFontMetrics metrics(files->font());
    // Two lines a file, its path and its reason: 3 files give 6 lines, 7 would give 14 and are
    // held to 12.
    const int lineCount = std::min(2 * static_cast<int>(notes.size()), 12);
    // Frame and document margin count twice, for top and bottom.
    files->setFixedHeight(
        metrics.lineSpacing() * lineCount +
        2 * (files->frameWidth() + static_cast<int>(files->document()->documentMargin())) +
        metrics.descent());
    // With characters 7 pixels wide on average this is 560; with 9 it would be 720, so 640 holds.
    files->setMinimumWidth(std::min(metrics.averageCharWidth() * 80, 640));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);

    // `column` and `row` start without a parent; addLayout passes each on to the layout that `box`
    // owns.
    auto* column = new QVBoxLayout;
    column->addWidget(text);
    column->addWidget(files);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addLayout(column, 1);
    auto* layout = new QVBoxLayout(&box);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // Keeps the focus out of the text, so that the keyboard can close the box at once.
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    box.exec();
}
