#include "window/error_box.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>

#include "window_rules/error_text.h"

namespace {

// Paths in messages are the file system's bytes; show them as its names.
QString FromCore(const std::string& text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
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
