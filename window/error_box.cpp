#include "window/error_box.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "window_rules/error_text.h"
#include "window_rules/path_text.h"

namespace {

// Paths in messages are the file system's bytes; show them as the list does,
// bytes that are not UTF-8 included.
QString FromCore(const std::string& text) {
    return QString::fromStdString(window_rules::ShownPath(text));
}

}  // namespace

void ShowErrorBox(QWidget* parent, const std::exception& error) {
    ShowErrorBox(parent, FromCore(error.what()), FromCore(window_rules::ErrorBoxDetail(error)));
}

void ShowErrorBox(QWidget* parent, const QString& message, const QString& detail) {
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    QMessageBox box(QMessageBox::Critical,
                    QString::fromStdString(window_rules::ErrorBoxTitle(program)),
                    QString::fromStdString(window_rules::ErrorBoxText(message.toStdString())),
                    QMessageBox::Ok, parent);
    if (!detail.isEmpty()) box.setInformativeText(detail);
    box.exec();
}
