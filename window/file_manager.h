#pragma once

#include <chrono>
#include <string>

class QWidget;

// Shows a listed file in the desktop's file manager, selected, through its
// D-Bus interface where a file manager has registered it; otherwise opens
// the file's folder as the desktop opens folders, unless that would start
// this program again. Says so in an error box when nothing can. Returns at
// once, with a busy cursor until the desktop has answered; the answer comes
// later, on `window`'s thread. A file manager that has not answered within
// `answerWithin` may still show the file, so nothing else is opened then.
void ShowInFileManager(QWidget* window, const std::string& file,
                       std::chrono::milliseconds answerWithin = std::chrono::seconds(25));

// Opens `folder` itself as the desktop opens folders, unless that would
// start this program again; says so in an error box when nothing can.
void OpenInFileManager(QWidget* window, const std::string& folder);
