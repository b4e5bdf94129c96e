#pragma once

#include <string>

class QWidget;

// Shows a listed file in the desktop's file manager, selected, through its
// D-Bus interface; where there is none, opens the file's folder as the
// desktop opens folders, unless that would start this program again. Says
// so in an error box when nothing can. Returns at once: the answer comes
// later, on `window`'s thread.
void ShowInFileManager(QWidget* window, const std::string& file);
