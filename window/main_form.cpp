#include "window/main_form.h"

#include <sys/stat.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "repair/journal/journal.h"
#include "repair/walk/folder_scan.h"
#include "ui_main_form.h"
#include "window/error_box.h"
#include "window/file_manager.h"
#include "window/folder_model.h"
#include "window/history_dialog.h"
#include "window/item_height_delegate.h"
#include "window/result_list_model.h"
#include "window/scan_runner.h"
#include "window/undo_boxes.h"
#include "window_rules/accessible_text.h"
#include "window_rules/captions.h"
#include "window_rules/form_layout.h"
#include "window_rules/path_text.h"
#include "window_rules/workflow.h"

namespace {

const QString kFontFamily = QStringLiteral("ＭＳ Ｐゴシック");
constexpr int kFontPixels = 12;
// The original window's client area, which holds every control.
constexpr QSize kMinimumClient(window_rules::kFormWidth, window_rules::kFormHeight);
constexpr QSize kOuterSize(618, 301);
constexpr QPoint kPosition(200, 111);

// The window is a frame to assistive technologies, as any top-level window.
QAccessibleInterface* FormAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("TForm1") && object != nullptr && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// The folder that a drop names, as bytes: a local folder itself, or a local
// file's folder. Empty for anything else.
std::string DroppedFolder(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls() || mime->urls().isEmpty()) return {};
    const QUrl url = mime->urls().front();
    if (!url.isLocalFile()) return {};
    // From the URL's own escapes: a name need not be UTF-8.
    std::string path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    if (S_ISDIR(st.st_mode)) return path;
    const std::size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return {};
    return cut == 0 ? "/" : path.substr(0, cut);
}

}  // namespace

QString Shown(const std::string& bytes) {
    return QString::fromStdString(window_rules::ShownPath(bytes));
}

QFont WindowFont() {
    // Metric-compatible fonts that Debian ships.
    QFont::insertSubstitutions(
        kFontFamily,
        {QStringLiteral("IPAPGothic"), QStringLiteral("IPAexGothic"), QStringLiteral("IPAGothic")});
    // Asking for a family that is not installed makes Qt query fontconfig for
    // fallbacks, a few milliseconds at every start; name the substitute
    // directly when the family itself is missing.
    QString family = kFontFamily;
    if (!QFontDatabase::hasFamily(family)) {
        for (const QString& substitute : QFont::substitutes(family)) {
            if (QFontDatabase::hasFamily(substitute)) {
                family = substitute;
                break;
            }
        }
    }
    QFont font(family);
    font.setPixelSize(kFontPixels);
    return font;
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      ui_(std::make_unique<Ui::TForm1>()),
      results_(new ResultListModel(this)),
      resultDelegate_(nullptr) {
    Q_INIT_RESOURCE(window);
    static const bool accessibleFactory = [] {
        QAccessible::installFactory(FormAccessible);
        return true;
    }();
    (void)accessibleFactory;
    // Before the controls exist, so that none of them lays out text in
    // another font first. (A form cannot give a size in pixels.)
    setFont(WindowFont());
    ui_->setupUi(this);
    // The design holds every control; smaller would cut some off.
    setMinimumSize(kMinimumClient);
    move(kPosition);
    QIcon icon;
    for (const int size : {16, 32, 48})
        icon.addFile(QStringLiteral(":/icons/qdrfix-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);

    SetUpList();

    // A drop anywhere names the folder, the path box included.
    setAcceptDrops(true);
    ui_->Edit1->setAcceptDrops(false);

    // Return presses a focused button, though neither is a default button.
    ui_->Button1->installEventFilter(this);
    ui_->Button2->installEventFilter(this);

    ui_->Label1->setBuddy(ui_->Edit1);
    ui_->Edit1->setAccessibleName(QStringLiteral("検索するフォルダ"));
    ui_->DirectoryOutline1->setAccessibleName(QStringLiteral("フォルダの一覧"));
    // An aside under the rows, drawn as the empty list's words are.
    ui_->ListNote->setForegroundRole(QPalette::PlaceholderText);

    ConnectHandler(ui_->DirectoryOutline1, &TDirectoryOutline::change, this,
                   &TForm1::DirectoryOutline1Change);
    ConnectHandler(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    ConnectHandler(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    // Any change, however made: typing, paste, a drop, the tree, an
    // assistive technology.
    connect(ui_->Edit1, &QLineEdit::textChanged, this, [this] { workflow_.PathBoxChanged(); });

    RunGuarded(this, [this] { FormCreate(this); });
    ui_->Button1->setFocus();
}

TForm1::~TForm1() = default;

bool TForm1::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
        case QEvent::Show:
            // A reparenting window manager adds its frame after the show, and
            // the window need not move then: look again when it is first
            // exposed.
            if (QWindow* handle = windowHandle(); handle != nullptr && !placed_)
                handle->installEventFilter(this);
            [[fallthrough]];
        case QEvent::Resize:
            PlaceControls();
            [[fallthrough]];
        case QEvent::Move:
            if (!placed_ && isVisible()) PlaceOnScreen();
            break;
        case QEvent::WindowActivate:
            // The first focus is the keyboard's, so Button1 shows its mark
            // (Qt clears the flag when the window is first activated).
            if (!activatedOnce_) {
                activatedOnce_ = true;
                // After Qt has finished activating the window.
                QTimer::singleShot(0, this, [this] {
                    setAttribute(Qt::WA_KeyboardFocusChange);
                    if (QWidget* focus = focusWidget()) focus->update();
                });
            }
            break;
        default:
            break;
    }
    return handled;
}

// Keeps the outer size once the window manager has told the frame, without
// giving the controls less room than they were laid out for, and keeps the
// window on the screen.
void TForm1::PlaceOnScreen() {
    const QSize frame = frameGeometry().size() - size();
    const bool frameKnown = frame.width() > 0 || frame.height() > 0;
    if (frameKnown) {
        placed_ = true;
        resize((kOuterSize - frame).expandedTo(kMinimumClient));
    }
    if (screen() == nullptr) return;
    const QRect available = screen()->availableGeometry();
    const QRect outer = frameGeometry();
    const int x =
        std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width()));
    const int y =
        std::max(available.top(), std::min(outer.top(), available.bottom() + 1 - outer.height()));
    if (x != outer.left() || y != outer.top()) move(x, y);
}

void TForm1::PlaceControls() {
    using window_rules::FormControl;
    const std::pair<QWidget*, FormControl> controls[] = {
        {ui_->Label1, FormControl::Label1},
        {ui_->Button1, FormControl::Button1},
        {ui_->Edit1, FormControl::Edit1},
        {ui_->ListBox1, FormControl::ListBox1},
        {ui_->DirectoryOutline1, FormControl::DirectoryOutline1},
        {ui_->Button2, FormControl::Button2},
        {ui_->ListNote, FormControl::ListNote},
    };
    const bool noteShown = !ui_->ListNote->isHidden();
    for (const auto& [widget, control] : controls) {
        const window_rules::ControlPlace at =
            window_rules::PlaceOf(control, width(), height(), 96, noteShown);
        widget->setGeometry(at.left, at.top, at.width, at.height);
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && event->type() == QEvent::Expose) {
        if (!windowHandle()->isExposed()) return false;
        watched->removeEventFilter(this);
        // Out of the expose, which must not move or resize the window.
        QTimer::singleShot(0, this, [this] {
            if (!placed_ && isVisible()) PlaceOnScreen();
        });
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button != nullptr && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Stop the scan between files first; the close comes when it has.
    if (!workflow_.CloseRequested()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFolder(event->mimeData()).empty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::string folder = DroppedFolder(event->mimeData());
    if (folder.empty()) return;
    event->acceptProposedAction();
    UseFolder(folder);
}

void TForm1::UseFolder(const std::string& path) {
    // Absolute before the tree moves the current folder, so that the path
    // box names the folder meant, not one of that name inside it.
    const std::string folder = window_rules::AbsoluteFolder(path, CurrentFolder());
    ui_->Edit1->setText(Shown(folder));
    // The same text again changes nothing, and so says nothing.
    workflow_.PathBoxChanged();
    // The tree follows, where it shows that folder, without its own report
    // taking the path box's text.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    followingPathBox_ = true;
    ui_->DirectoryOutline1->setDirectory(folder);
    followingPathBox_ = false;
}

void TForm1::DetectOnceShown() {
    QTimer::singleShot(0, this, [this] { RunGuarded(this, [this] { Button1Click(this); }); });
}

void TForm1::FormCreate(QObject*) {
    // The folder the tree opens on: the program's own folder would mean
    // nothing to a user here.
    std::string folder = CurrentFolder();
    if (!folder.ends_with('/')) folder += '/';
    ui_->Edit1->setText(Shown(folder));
}

void TForm1::DirectoryOutline1Change(QObject*) {
    if (followingPathBox_) return;
    UseFolder(ui_->DirectoryOutline1->directory());
}

void TForm1::Button1Click(QObject*) { workflow_.Detect(); }

void TForm1::Button2Click(QObject*) { workflow_.PressButton2(); }

// The box shows a name that is not UTF-8 with <NN>; the scan takes its bytes.
std::string TForm1::PathBoxText() const {
    return window_rules::PathOfShown(ui_->Edit1->text().toStdString());
}

void TForm1::ShowButton2(bool visible, const char* caption) {
    ui_->Button2->setText(QString::fromUtf8(caption));
    ui_->Button2->setVisible(visible);
    // Shown last of every change of state.
    undo_->setEnabled(workflow_.undoable());
}

// Where the workflow's boxes and progress go: over the history, where an
// undo comes from there, else over the window.
QWidget* TForm1::Front() {
    QWidget* modal = QApplication::activeModalWidget();
    return modal != nullptr ? modal : this;
}

void TForm1::RunScan(ScanKind kind, const std::string& folder, repair::ScanProgress& progress,
                     const std::function<void()>& scan) {
    RunScanInBackground(Front(), kind, Shown(folder), progress, scan);
}

void TForm1::ShowError(const std::exception& error, const std::string& outcome) {
    ShowErrorBox(Front(), error, QString::fromStdString(outcome));
}

void TForm1::ShowInformation(const std::string& message, const std::string& folder) {
    ShowInformationBox(Front(), message, folder);
}

bool TForm1::ConfirmUndo(const std::string& question, const std::string& folder) {
    return AskUndo(Front(), question, folder);
}

void TForm1::ShowUndoReport(const std::string& message,
                            const std::vector<window_rules::UndoNote>& notes) {
    ::ShowUndoReport(Front(), message, notes);
}

void TForm1::ShowRuns() {
    ShowHistory(this, repair::DefaultJournalFolder(),
                [this](const window_rules::HistoryRow& run) { workflow_.UndoRun(run); });
}

void TForm1::CloseWindow() { close(); }

std::chrono::milliseconds TForm1::DoubleClickTime() const {
    return std::chrono::milliseconds(QApplication::doubleClickInterval());
}
