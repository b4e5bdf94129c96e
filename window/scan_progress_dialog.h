#pragma once

#include <QDialog>

#include "repair/walk/folder_scan.h"
#include "window_rules/workflow.h"

class QLabel;
class QPushButton;
class QTimer;

using ScanKind = window_rules::ScanKind;

// The small modal window of a scan that takes a while: the folder, the files
// examined and the bad ones so far, and a cancel button. Closing it cancels.
class ScanProgressDialog : public QDialog {
    Q_OBJECT

public:
    ScanProgressDialog(QWidget* parent, ScanKind kind, const QString& folder,
                       repair::ScanProgress& progress);

    void reject() override;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    repair::ScanProgress& progress_;
    ScanKind kind_;
    QPushButton* cancel_;
    QLabel* examined_;
    QLabel* bad_;
    QString examinedCaption_;
    QString badCaption_;
    QTimer* timer_;
};
