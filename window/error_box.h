#pragma once

#include <QObject>
#include <QString>
#include <exception>

class QWidget;

// The error box's text: the message, with "." added when its last character
// sorts after ".".
QString ErrorBoxText(const QString& message);
// The error box's title: the program file's name without its folder, cut at
// its first '.', every character after the first in lower case.
QString ErrorBoxTitle(const QString& programPath);

// Modal, critical icon, one OK button.
void ShowErrorBox(QWidget* parent, const QString& message);

// Runs an event handler; an error it raises is shown in the error box and
// goes no further, since exceptions must never cross Qt's event dispatch.
template <typename Handler>
void RunGuarded(QWidget* window, Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorBox(window, QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(window, QStringLiteral("予期しないエラー"));
    }
}

// Connects a control's signal to a handler that takes the sender, through
// RunGuarded.
template <typename Sender, typename Signal, typename Window>
void ConnectHandler(Sender* sender, Signal signal, Window* window,
                    void (Window::*handler)(QObject* sender)) {
    QObject::connect(sender, signal, window, [sender, window, handler] {
        RunGuarded(window, [&] { (window->*handler)(sender); });
    });
}
