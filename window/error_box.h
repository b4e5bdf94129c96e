#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <string>

#include "repair/walk/folder_scan.h"

class QWidget;

// Modal, critical icon, one OK button; the title and text follow the rules
// that every window shares. Under the text, the file the message does not
// name, broken into lines only after a '/', then the reason on a line of its
// own, the box wide enough to keep it whole.
// `outcome`, where given, is a last line: what became of the files.
void ShowErrorBox(QWidget* parent, const std::exception& error, const QString& outcome = {});
void ShowErrorBox(QWidget* parent, const QString& message, const QString& path = {},
                  const QString& reason = {});
// The same box with the information icon: `message` (UTF-8) names `folder`
// (the file system's bytes) and is broken only after a '/' in it.
void ShowInformationBox(QWidget* parent, const std::string& message, const std::string& folder);

// Runs an event handler; an error it raises is shown in the error box and
// goes no further, since exceptions must never cross Qt's event dispatch.
template <typename Handler>
void RunGuarded(QWidget* window, Handler&& handler) noexcept {
    try {
        handler();
    } catch (const repair::ScanCancelled&) {
        // Stopped by the user, who needs no box to say so.
    } catch (const std::exception& e) {
        ShowErrorBox(window, e);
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
