#pragma once

#include <QString>
#include <functional>

#include "repair/walk/folder_scan.h"
#include "window/scan_progress_dialog.h"

class QWidget;

// Runs `scan` on a thread of its own and returns when it has finished or
// stopped, rethrowing its error here. Meanwhile `window` repaints but takes
// no input; after a short while a modal progress window shows the counts of
// `progress` and can cancel it.
void RunScanInBackground(QWidget* window, ScanKind kind, const QString& folder,
                         repair::ScanProgress& progress, const std::function<void()>& scan);
