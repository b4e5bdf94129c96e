#include "window/scan_progress_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "window_rules/captions.h"

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

ScanProgressDialog::ScanProgressDialog(QWidget* parent, ScanKind kind, const QString& folder,
                                       repair::ScanProgress& progress)
    : QDialog(parent), progress_(progress) {
    using namespace window_rules;
    setObjectName(QStringLiteral("ScanProgress"));
    setWindowTitle(Text(kind == ScanKind::Detect ? kDetectingTitle : kRewritingTitle));
    setModal(true);

    auto* folderLabel = new QLabel(folder, this);
    folderLabel->setObjectName(QStringLiteral("Folder"));
    folderLabel->setWordWrap(true);
    folderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    examined_ = new QLabel(this);
    examined_->setObjectName(QStringLiteral("Examined"));
    bad_ = new QLabel(this);
    bad_->setObjectName(QStringLiteral("Bad"));

    auto* form = new QFormLayout;
    form->addRow(Text(kFolderLabel), folderLabel);
    form->addRow(Text(kExaminedLabel), examined_);
    form->addRow(Text(kind == ScanKind::Detect ? kBadFoundLabel : kRewrittenLabel), bad_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(Text(kCancelCaption), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Cancel"));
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
    const QLocale locale;
    examined_->setText(locale.toString(
        static_cast<qulonglong>(progress_.examined.load(std::memory_order_relaxed))));
    bad_->setText(
        locale.toString(static_cast<qulonglong>(progress_.bad.load(std::memory_order_relaxed))));
}

// Cancel stays open until the scan has stopped; the runner closes it.
void ScanProgressDialog::reject() { progress_.cancel.store(true); }
