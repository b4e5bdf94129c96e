#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>

#include "tests/slow_read.h"
#include "tests/temp_folder.h"
#include "window/command_line.h"
#include "window/directory_outline.h"
#include "window/error_box.h"
#include "window/main_form.h"
#include "window_rules/error_text.h"

namespace {

using namespace testing_support;

const QString kStart = QStringLiteral("書替開始");
const QString kFinished = QStringLiteral("書替終了");

QString Q(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

struct SeenBox {
    bool seen = false;
    QString text;
    QString detail;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
};

// Watches for the next modal error box, records it and presses its OK.
class ErrorBoxWatcher {
public:
    ErrorBoxWatcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            timer_.stop();
            seen_ = {true,
                     box->text(),
                     box->informativeText(),
                     box->windowTitle(),
                     box->icon(),
                     static_cast<int>(box->buttons().size())};
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        timer_.start(5);
    }
    const SeenBox& seen() const { return seen_; }

private:
    QTimer timer_;
    SeenBox seen_;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCurrent_ = QDir::currentPath();
        form_ = std::make_unique<TForm1>();
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        button1 = form_->findChild<QPushButton*>("Button1");
        button2 = form_->findChild<QPushButton*>("Button2");
        edit1 = form_->findChild<QLineEdit*>("Edit1");
        listBox1 = form_->findChild<QListView*>("ListBox1");
        outline = form_->findChild<TDirectoryOutline*>("DirectoryOutline1");
        ASSERT_TRUE(button1 && button2 && edit1 && listBox1 && outline);
    }
    void TearDown() override {
        form_.reset();
        QDir::setCurrent(savedCurrent_);
    }

    QStringList Items() const {
        QStringList items;
        const auto* model = listBox1->model();
        for (int row = 0; row < model->rowCount(); ++row)
            items << model->index(row, 0).data().toString();
        return items;
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // What a person would type; keyClicks cannot send non-Latin-1 text.
    void Type(const QString& text) {
        edit1->clear();
        QTest::sendKeyEvent(QTest::KeyAction::Click, edit1, Qt::Key_unknown, text, Qt::NoModifier);
    }

    std::unique_ptr<TForm1> form_;
    QPushButton* button1 = nullptr;
    QPushButton* button2 = nullptr;
    QLineEdit* edit1 = nullptr;
    QListView* listBox1 = nullptr;
    TDirectoryOutline* outline = nullptr;
    TempFolder folder;

private:
    QString savedCurrent_;
};

TEST_F(WindowTest, StartsIdleWithTheProgramsFolder) {
    EXPECT_EQ(edit1->text(), QCoreApplication::applicationDirPath() + "/");
    EXPECT_FALSE(button2->isVisible());
    EXPECT_EQ(button2->text(), kStart);
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("VOMTA でｴﾗｰの出るqdrﾌｧｲﾙの書替"));
    EXPECT_EQ(button1->text(), QStringLiteral("不良qdr検出"));
    // The tree opens on the current folder without reporting a change.
    EXPECT_EQ(outline->directory(), QDir::currentPath());
    QApplication::setActiveWindow(form_.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    EXPECT_EQ(QApplication::focusWidget(), button1);
    // Tab order, once Button2 shows: Button1, Edit1, ListBox1, the tree, Button2.
    Type(Q(folder.path()));
    Click(button1);
    button1->setFocus();
    for (QWidget* next : std::vector<QWidget*>{edit1, listBox1, outline, button2, button1}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    // The window stays on the screen, whatever the screen's size.
    EXPECT_TRUE(form_->screen()->availableGeometry().contains(form_->frameGeometry()));
    // The client area holds every control.
    for (QWidget* child : form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(form_->rect().contains(child->geometry())) << child->objectName().toStdString();
}

TEST_F(WindowTest, DetectThenRewriteThenFinish) {
    WriteDataFile(folder / "bad.qdr", 5);
    WriteDataFile(folder / "good.qdr", 1);
    WriteDataFile(folder / "other.txt", 5);
    Type(Q(folder.path()));

    Click(button1);
    EXPECT_EQ(Items(), QStringList{Q(folder / "bad.qdr")});
    EXPECT_TRUE(button2->isVisible());
    EXPECT_EQ(button2->text(), kStart);

    Click(button2);
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);
    EXPECT_EQ(ReadWord(folder / "other.txt"), 5);
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_EQ(button2->text(), kFinished);

    // Detect again after the rewrite: nothing is bad now.
    Click(button1);
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_EQ(button2->text(), kStart);
    Click(button2);
    EXPECT_EQ(button2->text(), kFinished);

    // The finished button closes the window without scanning again.
    WriteDataFile(folder / "bad.qdr", 5);
    Click(button2);
    EXPECT_FALSE(form_->isVisible());
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 5);
}

TEST_F(WindowTest, DetectionWithNothingBadStillOffersTheRewrite) {
    WriteDataFile(folder / "good.qdr", 0);
    Type(Q(folder.path()));
    Click(button1);
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_TRUE(button2->isVisible());
    EXPECT_EQ(button2->text(), kStart);
}

TEST_F(WindowTest, SelectingAFolderReturnsToIdle) {
    MakeFolder(folder / "Data");
    WriteDataFile(folder / "Data/Bad.qdr", 9);
    const QString data = Q(folder / "Data");

    Type(data);
    Click(button1);
    ASSERT_EQ(Items().size(), 1);

    QSignalSpy changes(outline, &TDirectoryOutline::change);
    outline->setDirectory(data);
    ASSERT_EQ(changes.size(), 1);
    // Exactly as stored: case is kept, no trailing '/'.
    EXPECT_EQ(edit1->text(), data);
    EXPECT_EQ(QDir::currentPath(), data);
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_FALSE(button2->isVisible());
    EXPECT_EQ(button2->text(), kStart);

    // The same folder again changes nothing.
    Click(button1);
    outline->setDirectory(data);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(Items(), QStringList{data + "/Bad.qdr"});
    EXPECT_TRUE(button2->isVisible());

    // A relative path is taken from the selected folder; the selection after
    // a rewrite resets the caption too.
    Type(QStringLiteral("."));
    Click(button1);
    EXPECT_EQ(Items(), QStringList{"./Bad.qdr"});
    Click(button2);
    EXPECT_EQ(ReadWord(folder / "Data/Bad.qdr"), 0);
    EXPECT_EQ(button2->text(), kFinished);
    outline->setDirectory(Q(folder.path()));
    EXPECT_EQ(edit1->text(), Q(folder.path()));
    EXPECT_FALSE(button2->isVisible());
    EXPECT_EQ(button2->text(), kStart);
}

TEST_F(WindowTest, RewriteTakesThePathBoxAsItIsThen) {
    MakeFolder(folder / "a");
    MakeFolder(folder / "b");
    WriteDataFile(folder / "a/x.qdr", 3);
    WriteDataFile(folder / "b/y.qdr", 3);
    Type(Q(folder / "a"));
    Click(button1);
    Type(Q(folder / "b"));
    Click(button2);
    EXPECT_EQ(ReadWord(folder / "a/x.qdr"), 3);
    EXPECT_EQ(ReadWord(folder / "b/y.qdr"), 0);
}

TEST_F(WindowTest, ErrorsAreShownAndLeaveTheStateAsItWas) {
    MakeFolder(folder / "fine");
    WriteDataFile(folder / "fine/bad.qdr", 4);
    MakeFolder(folder / "broken");
    const std::string readOnly = folder / "broken/readonly.qdr";
    WriteDataFile(readOnly, 4);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);

    Type(Q(folder / "fine"));
    Click(button1);
    const QStringList before = Items();
    ASSERT_EQ(before.size(), 1);

    struct Case {
        std::string folder;
        QPushButton* button;
        QString message;
        QString detail;
    };
    const std::string shortFolder = folder / "short";
    MakeFolder(shortFolder);
    WriteDataFile(shortFolder + "/short.qdr", 0, 100);
    const QString shortDetail =
        Q(shortFolder + "/short.qdr") + "：110 バイトより短く、状態を示す値がありません";
    const std::string missing = folder / "missing";
    const std::vector<Case> cases{
        {folder / "broken", button1, "ファイル " + Q(readOnly) + " は開けません.",
         "読み取り専用のファイルです"},
        {folder / "broken", button2, "ファイル " + Q(readOnly) + " は開けません.",
         "読み取り専用のファイルです"},
        {shortFolder, button1, "ストリームからの読み込みエラー.", shortDetail},
        {shortFolder, button2, "ストリームからの読み込みエラー.", shortDetail},
        {"", button1, "フォルダが指定されていません.", ""},
        {"", button2, "フォルダが指定されていません.", ""},
        // A typo is not a clean folder.
        {missing, button1, "フォルダ " + Q(missing) + "/ は開けません.", "見つかりません"},
        {missing, button2, "フォルダ " + Q(missing) + "/ は開けません.", "見つかりません"},
    };
    for (const Case& c : cases) {
        Type(Q(c.folder));
        ErrorBoxWatcher watcher;
        Click(c.button);
        const SeenBox& box = watcher.seen();
        ASSERT_TRUE(box.seen) << c.message.toStdString();
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.detail, c.detail);
        EXPECT_EQ(box.title, QString::fromStdString(window_rules::ErrorBoxTitle(
                                 QCoreApplication::applicationFilePath().toStdString())));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttonCount, 1);
        EXPECT_EQ(Items(), before);
        EXPECT_TRUE(button2->isVisible());
        EXPECT_EQ(button2->text(), kStart);
        EXPECT_TRUE(form_->isVisible());
    }
    EXPECT_EQ(ReadWord(readOnly), 4);
}

TEST_F(WindowTest, ARewriteThatCannotKeepItsJournalStopsBeforeAnyFile) {
    WriteDataFile(folder / "bad.qdr", 5);
    TempFolder state;
    WriteDataFile(state / "file", 0);
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state / "file"));
    Type(Q(folder.path()));
    ErrorBoxWatcher watcher;
    Click(button2);
    qputenv("XDG_STATE_HOME", saved);
    const SeenBox& box = watcher.seen();
    ASSERT_TRUE(box.seen);
    EXPECT_TRUE(box.text.startsWith("変更記録 " + Q(state / "file/qdrfix/journal/")))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(" に書き込めません.")) << box.text.toStdString();
    EXPECT_EQ(
        box.detail,
        "元に戻すための記録を保存できないため、書き換えを止めました（フォルダではありません）");
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 5);

    // With a journal to be had, the same click rewrites and keeps it.
    Click(button2);
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);
    ASSERT_FALSE(ListInReaddirOrder(saved.toStdString() + "/qdrfix/journal").empty());
}

// The tree as a person meets it: opened on the current folder, hidden
// folders left out, a click on a folder selects it.
TEST(FolderTree, OpensOnTheCurrentFolderAndFollowsClicks) {
    TempFolder folder;
    MakeFolder(folder / "Alpha");
    MakeFolder(folder / ".secret");
    MakeFolder(folder / "Beta");
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(Q(folder.path())));
    {
        TForm1 form;
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        auto* tree = form.findChild<TDirectoryOutline*>("DirectoryOutline1");
        auto* edit = form.findChild<QLineEdit*>("Edit1");
        ASSERT_TRUE(tree->currentIndex().isValid());
        EXPECT_EQ(tree->directory(), Q(folder.path()));
        // Loading goes on in the background; the selection stays in view.
        QTest::qWait(300);
        const QRect shown = tree->visualRect(tree->currentIndex());
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_TRUE(shown.top() >= 0 && shown.bottom() < tree->viewport()->height());

        // Opened from the keyboard, the folder shows its sub-folders but not
        // the hidden one.
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Right);
        const QAbstractItemModel* model = tree->model();
        const auto rows = [&] { return model->rowCount(tree->currentIndex()); };
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows() >= 2; }));
        QTest::qWait(100);
        QStringList names;
        QModelIndex beta;
        for (int row = 0; row < rows(); ++row) {
            const QModelIndex child = model->index(row, 0, tree->currentIndex());
            names << child.data().toString();
            if (names.back() == "Beta") beta = child;
        }
        names.sort();
        EXPECT_EQ(names, (QStringList{"Alpha", "Beta"}));

        tree->scrollTo(beta);
        const QRect row = tree->visualRect(beta);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          QPoint(row.left() + 20, row.center().y()));
        EXPECT_EQ(edit->text(), Q(folder / "Beta"));
        EXPECT_EQ(QDir::currentPath(), Q(folder / "Beta"));
    }
    QDir::setCurrent(saved);
}

// Watches for the scan's progress window: records the counts it shows and,
// once the count has moved on by `advance` files, presses 「中止」 (or closes
// the main window, with `closeInstead`).
class ProgressWatcher {
public:
    explicit ProgressWatcher(int advance, QWidget* closeInstead = nullptr) {
        QObject::connect(&timer_, &QTimer::timeout, [this, advance, closeInstead] {
            auto* dialog = qApp->findChild<QDialog*>(QStringLiteral("ScanProgress"));
            if (dialog == nullptr) {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (w->objectName() == QStringLiteral("ScanProgress") && w->isVisible())
                        dialog = qobject_cast<QDialog*>(w);
            }
            if (dialog == nullptr || !dialog->isVisible()) return;
            seen = true;
            const int examined =
                dialog->findChild<QLabel*>(QStringLiteral("Examined"))->text().toInt();
            counts.push_back(examined);
            if (examined >= counts.front() + advance && !pressed) {
                pressed = true;
                if (closeInstead != nullptr)
                    closeInstead->close();
                else
                    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Cancel")),
                                      Qt::LeftButton);
            }
        });
        timer_.start(20);
    }
    bool seen = false;
    bool pressed = false;
    std::vector<int> counts;

private:
    QTimer timer_;
};

class SlowScan {
public:
    explicit SlowScan(int delayUs) { g_readDelayUs = delayUs; }
    ~SlowScan() { g_readDelayUs = 0; }
};

// A long scan shows its progress and can be stopped between files; a short
// one looks as it always did.
TEST_F(WindowTest, LongScanShowsProgressAndCancelKeepsTheState) {
    // Slow enough to watch even with many files in flight, as on a share.
    constexpr int kFiles = 1200;
    for (int i = 0; i < kFiles; ++i) WriteDataFile(folder / ("f" + std::to_string(i) + ".qdr"), 7);
    MakeFolder(folder / "other");
    WriteDataFile(folder / "other/bad.qdr", 7);
    Type(Q(folder / "other"));
    {
        ProgressWatcher watcher(1);
        Click(button1);
        EXPECT_FALSE(watcher.seen) << "a short scan shows no progress window";
    }
    const QStringList before = Items();
    ASSERT_EQ(before.size(), 1);
    Type(Q(folder.path()));

    SlowScan slow(20000);
    {
        ProgressWatcher watcher(40);
        Click(button1);
        ASSERT_TRUE(watcher.seen);
        EXPECT_TRUE(watcher.pressed);
        EXPECT_LT(watcher.counts.front(), watcher.counts.back()) << "the count moves";
        // Cancelled: like an error without the box.
        EXPECT_EQ(Items(), before);
        EXPECT_TRUE(button2->isVisible());
        EXPECT_EQ(button2->text(), kStart);
    }
    {
        ProgressWatcher watcher(40);
        Click(button2);
        ASSERT_TRUE(watcher.pressed);
        int reset = 0;
        for (int i = 0; i < kFiles; ++i)
            reset += ReadWord(folder / ("f" + std::to_string(i) + ".qdr")) == 0;
        EXPECT_GE(reset, 40);
        EXPECT_LT(reset, kFiles);
        EXPECT_EQ(button2->text(), kStart) << "the user can click again";
        EXPECT_EQ(Items(), before);
    }
    {
        // Closing the window stops the scan, then closes, asking nothing.
        ProgressWatcher watcher(20, form_.get());
        Click(button1);
        ASSERT_TRUE(watcher.pressed);
        QTest::qWait(50);
        EXPECT_FALSE(form_->isVisible());
        EXPECT_EQ(Items(), before);
    }
}

QMimeData* UrlData(const QUrl& url) {
    auto* mime = new QMimeData;
    mime->setUrls({url});
    return mime;
}

// Returns whether the window took the drop.
bool Drop(QWidget* target, const QUrl& url) {
    std::unique_ptr<QMimeData> mime(UrlData(url));
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

TEST_F(WindowTest, DroppingAFolderOrFileNamesTheFolder) {
    MakeFolder(folder / "dropped");
    WriteDataFile(folder / "dropped/x.qdr", 3);
    WriteDataFile(folder / "bad.qdr", 3);
    Type(Q(folder.path()));
    Click(button1);
    const QString treeBefore = outline->directory();

    EXPECT_TRUE(Drop(edit1, QUrl::fromLocalFile(Q(folder / "dropped"))));
    EXPECT_EQ(edit1->text(), Q(folder / "dropped"));
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_FALSE(button2->isVisible());
    EXPECT_EQ(outline->directory(), treeBefore);

    Type(QStringLiteral("typed"));
    EXPECT_TRUE(Drop(listBox1, QUrl::fromLocalFile(Q(folder / "dropped/x.qdr"))));
    EXPECT_EQ(edit1->text(), Q(folder / "dropped"));

    for (const QUrl& refused : {QUrl(QStringLiteral("https://example.com/data/")),
                                QUrl::fromLocalFile(Q(folder / "missing"))}) {
        Type(QStringLiteral("kept"));
        EXPECT_FALSE(Drop(edit1, refused)) << refused.toString().toStdString();
        EXPECT_EQ(edit1->text(), QStringLiteral("kept"));
    }
}

TEST_F(WindowTest, ResultsAreWholeScrollableAndCopyable) {
    const std::string deep = folder / std::string(120, 'x');
    MakeFolder(deep);
    for (const char* name : {"a.qdr", "b.qdr", "c.qdr"}) WriteDataFile(deep + "/" + name, 9);
    Type(Q(deep));
    Click(button1);
    ASSERT_EQ(Items().size(), 3);
    QApplication::processEvents();
    EXPECT_EQ(listBox1->textElideMode(), Qt::ElideNone);
    EXPECT_GT(listBox1->horizontalScrollBar()->maximum(), 0) << "rows wider than the list";
    const QModelIndex first = listBox1->model()->index(0, 0);
    EXPECT_EQ(first.data(Qt::ToolTipRole).toString(), first.data().toString());

    listBox1->setFocus();
    listBox1->selectionModel()->select(listBox1->model()->index(2, 0), QItemSelectionModel::Select);
    listBox1->selectionModel()->select(first, QItemSelectionModel::Select);
    QTest::keySequence(listBox1, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), Items()[0] + "\n" + Items()[2]);
}

TEST_F(WindowTest, ReturnPressesAFocusedButtonButNotThePathBox) {
    WriteDataFile(folder / "bad.qdr", 3);
    Type(Q(folder.path()));
    QTest::keyClick(edit1, Qt::Key_Return);
    EXPECT_FALSE(button2->isVisible());
    button1->setFocus();
    QTest::keyClick(button1, Qt::Key_Return);
    EXPECT_TRUE(button2->isVisible());
    EXPECT_EQ(Items().size(), 1);
    button2->setFocus();
    QTest::keyClick(button2, Qt::Key_Enter);
    EXPECT_EQ(button2->text(), kFinished);
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);
}

TEST(CommandLine, FolderHelpAndVersion) {
    const QString version = QStringLiteral("9.8.7");
    CommandLine line = ParseCommandLine({"qdrfix", "/srv/data"}, version);
    EXPECT_FALSE(line.exitNow);
    EXPECT_EQ(line.folder, QStringLiteral("/srv/data"));
    EXPECT_TRUE(ParseCommandLine({"qdrfix"}, version).folder.isEmpty());
    line = ParseCommandLine({"qdrfix", "a", "b"}, version);
    EXPECT_TRUE(line.exitNow);
    EXPECT_EQ(line.exitStatus, 2);

    // The real program, without a display.
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("--version")}) {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QDRFIX_WINDOW), {option});
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(option == "--help" ? "Usage: qdrfix" : "qdrfix "))
            << out.toStdString();
    }
}

TEST_F(WindowTest, UseFolderStartsIdleWithThatFolder) {
    WriteDataFile(folder / "bad.qdr", 3);
    Type(Q(folder.path()));
    Click(button1);
    form_->UseFolder(QStringLiteral("/srv/given"));
    EXPECT_EQ(edit1->text(), QStringLiteral("/srv/given"));
    EXPECT_FALSE(button2->isVisible());
    EXPECT_TRUE(Items().isEmpty());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The rewrites' journals go to a folder of the tests' own, not the user's.
    const testing_support::TempFolder state;
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state.path()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
