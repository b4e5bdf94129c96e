#include "window/scan_progress_dialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "window_rules/accessible_text.h"
#include "window_rules/captions.h"

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

ScanProgressDialog::ScanProgressDialog(QWidget* parent, ScanKind kind, const QString& folder,
                                       repair::ScanProgress& progress)
    : QDialog(parent), progress_(progress), kind_(kind) {
    using namespace window_rules;
    setObjectName(QStringLiteral("ScanProgress"));
    setWindowTitle(Text(ProgressTitle(kind)));
    // Not modal: the window manager's close of the main window must reach
    // it, which Qt drops for a window that a modal dialog blocks. The main
    // window takes no input meanwhile all the same.
    setModal(false);

    auto* folderLabel = new QLabel(folder, this);
    folderLabel->setObjectName(QStringLiteral("Folder"));
    folderLabel->setWordWrap(true);
    folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    examined_ = new QLabel(this);
    examined_->setObjectName(QStringLiteral("Examined"));
    bad_ = new QLabel(this);
    bad_->setObjectName(QStringLiteral("Bad"));

    examinedCaption_ = Text(kExaminedLabel);
    badCaption_ = Text(CountLabel(kind));
    auto* form = new QFormLayout;
    form->addRow(Text(kFolderLabel), folderLabel);
    form->addRow(examinedCaption_, examined_);
    form->addRow(badCaption_, bad_);
    folderLabel->setAccessibleName(Text(kFolderLabel) + folder);

    auto* buttons = new QDialogButtonBox(this);
    cancel_ = buttons->addButton(Text(kCancelCaption), QDialogButtonBox::RejectRole);
    cancel_->setObjectName(QStringLiteral("Cancel"));
    // A stray Return must not stop a scan: only a click, Space, Esc or a close.
    cancel_->setAutoDefault(false);
    cancel_->setDefault(false);
    connect(buttons, &QDialogButtonBox::rejected, this, &ScanProgressDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(360);

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &ScanProgressDialog::refresh);
    timer_->start(100);
    refresh();
}

void ScanProgressDialog::refresh() {
    // Read out with their captions: a bare number says nothing.
    const auto show = [&](QLabel* label, const QString& caption, std::size_t count) {
        const QString text = QString::fromStdString(window_rules::CountText(count));
        if (label->text() == text) return;
        label->setText(text);
        label->setAccessibleName(caption + QLatin1Char(' ') + text);
    };
    // From the request until the scan has stopped, which on a slow share
    // takes a while, the title says that it is stopping.
    if (progress_.cancel.load() && windowTitle() != Text(window_rules::kStoppingCaption)) {
        setWindowTitle(Text(window_rules::kStoppingCaption));
        // Asked once; a second press would promise what the first already does.
        cancel_->setEnabled(false);
    }
    show(examined_, examinedCaption_, progress_.examined.load(std::memory_order_relaxed));
    // An undo finds nothing bad: it counts what it restored.
    show(bad_, badCaption_,
         (kind_ == ScanKind::Undo ? progress_.written : progress_.bad)
             .load(std::memory_order_relaxed));
    // The window as a whole tells both counts, and Qt says when they change.
    setAccessibleDescription(QString::fromStdString(window_rules::ProgressDescription(
        kind_, examined_->text().toStdString(), bad_->text().toStdString())));
}

// Cancel stays open until the scan has stopped; the runner closes it.
void ScanProgressDialog::reject() {
    progress_.cancel.store(true);
    refresh();
}

// 「中止」 has the focus from the start, and shows it.
void ScanProgressDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    cancel_->setFocus(Qt::TabFocusReason);
}

bool ScanProgressDialog::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // Qt clears the keyboard-focus flag as the window is activated: set it
    // again afterwards, so that the focus mark shows.
    if (event->type() == QEvent::WindowActivate)
        QTimer::singleShot(0, this, [this] {
            setAttribute(Qt::WA_KeyboardFocusChange);
            cancel_->update();
        });
    return handled;
}
