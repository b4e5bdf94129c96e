#include "window/main_form.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QStringListModel>

#include "repair/folder_scan.h"
#include "ui_main_form.h"
#include "window/error_box.h"
#include "window/item_height_delegate.h"

namespace {

const QString kStartCaption = QStringLiteral("書替開始");
const QString kFinishedCaption = QStringLiteral("書替終了");
const QString kFontFamily = QStringLiteral("ＭＳ Ｐゴシック");
constexpr int kFontPixels = 12;
constexpr int kListItemHeight = 12;
// The original window's client area, which holds every control.
constexpr QSize kMinimumClient(610, 274);
constexpr QSize kOuterSize(618, 301);
constexpr QPoint kPosition(200, 111);

// The window does not respond while a scan runs; say so with the cursor.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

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
    : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), results_(new QStringListModel(this)) {
    Q_INIT_RESOURCE(window);
    // Before the controls exist, so that none of them lays out text in
    // another font first. (A form cannot give a size in pixels.)
    setFont(WindowFont());
    ui_->setupUi(this);
    move(kPosition);

    ui_->ListBox1->setModel(results_);
    ui_->ListBox1->setItemDelegate(new ItemHeightDelegate(kListItemHeight, ui_->ListBox1));

    ConnectHandler(ui_->DirectoryOutline1, &TDirectoryOutline::change, this,
                   &TForm1::DirectoryOutline1Change);
    ConnectHandler(ui_->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    ConnectHandler(ui_->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);

    RunGuarded(this, [this] { FormCreate(this); });
    ui_->Button1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (placed_) return;
    placed_ = true;
    // Keep the outer size where the window manager's frame allows it, but
    // never give the controls less room than they were laid out for.
    const QSize frame = frameGeometry().size() - size();
    if (frame.width() > 0 || frame.height() > 0)
        resize((kOuterSize - frame).expandedTo(kMinimumClient));
}

void TForm1::FormCreate(QObject*) {
    // The real executable's folder, symlinks resolved, never cut short.
    QString folder = QCoreApplication::applicationDirPath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    ui_->Edit1->setText(folder);
}

void TForm1::DirectoryOutline1Change(QObject*) {
    ui_->Edit1->setText(ui_->DirectoryOutline1->directory());
    results_->setStringList({});
    ui_->Button2->setText(kStartCaption);
    ui_->Button2->hide();
}

std::string TForm1::FolderText() const {
    return QFile::encodeName(ui_->Edit1->text()).toStdString();
}

void TForm1::Button1Click(QObject*) {
    std::vector<std::string> badFiles;
    {
        BusyCursor busy;
        repair::FindBadFiles(FolderText(), repair::kWindowScan, badFiles, true);
    }
    QStringList items;
    items.reserve(static_cast<qsizetype>(badFiles.size()));
    for (const std::string& path : badFiles)
        items.append(QFile::decodeName(QByteArray::fromStdString(path)));
    results_->setStringList(items);
    ui_->Button2->show();
    ui_->Button2->setText(kStartCaption);
}

void TForm1::Button2Click(QObject*) {
    const QString caption = ui_->Button2->text();
    if (caption == kFinishedCaption) {
        close();
        return;
    }
    if (caption == kStartCaption) {
        {
            BusyCursor busy;
            repair::RewriteBadFiles(FolderText(), repair::kWindowScan);
        }
        results_->setStringList({});
        ui_->Button2->setText(kFinishedCaption);
    }
}
