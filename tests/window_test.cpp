#include <gtest/gtest.h>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qwindowsysteminterface.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "tests/slow_read.h"
#include "tests/temp_folder.h"
#include "window/command_line.h"
#include "window/directory_outline.h"
#include "window/error_box.h"
#include "window/file_manager.h"
#include "window/main_form.h"
#include "window/result_list_view.h"
#include "window/translations.h"
#include "window_rules/captions.h"
#include "window_rules/error_text.h"
#include "window_rules/path_text.h"

// The tests' own session bus, so that no test talks to a desktop's.
QByteArray g_busAddress;
// Where the test bus looks for services it can start.
std::string g_busServices;

namespace {

using namespace testing_support;

const QString kStart = QStringLiteral("書替開始");
const QString kFinished = QStringLiteral("書替終了");

QString Q(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }
QString Q8(const std::string& text) { return QString::fromStdString(text); }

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

TEST_F(WindowTest, StartsIdleWithTheFolderTheTreeShows) {
    // The tree's folder, not the program's, which means nothing to a user.
    EXPECT_EQ(edit1->text(), QDir::currentPath() + "/");
    EXPECT_FALSE(button2->isVisible());
    EXPECT_EQ(button2->text(), kStart);
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("VOMTA でｴﾗｰの出るqdrﾌｧｲﾙの書替"));
    EXPECT_EQ(button1->text(), QStringLiteral("不良qdr検出"));
    // The tree opens on the current folder without reporting a change.
    EXPECT_EQ(Q(outline->directory()), QDir::currentPath());
    QApplication::setActiveWindow(form_.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    EXPECT_EQ(QApplication::focusWidget(), button1);
    // ... and shows it, once the window has settled.
    QTest::qWait(20);
    const QImage focused = button1->grab().toImage();
    edit1->setFocus();
    EXPECT_NE(button1->grab().toImage(), focused) << "no focus mark";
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

    // The second click of a double click on 「書替開始」 is no press of
    // 「書替終了」; one after the double-click time is.
    WriteDataFile(folder / "bad.qdr", 5);
    Click(button2);
    EXPECT_TRUE(form_->isVisible());
    QTest::qWait(QApplication::doubleClickInterval());
    // The finished button closes the window without scanning again.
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
    outline->setDirectory(folder / "Data");
    ASSERT_EQ(changes.size(), 1);
    // Exactly as stored: case is kept, no trailing '/'.
    EXPECT_EQ(edit1->text(), data);
    EXPECT_EQ(QDir::currentPath(), data);
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_FALSE(button2->isVisible());
    EXPECT_EQ(button2->text(), kStart);

    // The same folder again changes nothing.
    Click(button1);
    outline->setDirectory(folder / "Data");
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
    outline->setDirectory(folder.path());
    EXPECT_EQ(edit1->text(), Q(folder.path()));
    EXPECT_FALSE(button2->isVisible());
    EXPECT_EQ(button2->text(), kStart);
}

// A folder typed after a detection was never listed: it is not offered for
// the rewrite, after a rewrite either.
TEST_F(WindowTest, TypingAfterADetectionReturnsToIdle) {
    MakeFolder(folder / "a");
    MakeFolder(folder / "b");
    WriteDataFile(folder / "a/x.qdr", 3);
    WriteDataFile(folder / "b/y.qdr", 3);
    for (const bool rewriteFirst : {false, true}) {
        Type(Q(folder / "a"));
        Click(button1);
        ASSERT_TRUE(button2->isVisible());
        if (rewriteFirst) Click(button2);
        ASSERT_EQ(Items().size(), rewriteFirst ? 0 : 1);
        edit1->setFocus();
        QTest::keyClick(edit1, Qt::Key_End);
        QTest::keyClick(edit1, Qt::Key_Backspace);
        QTest::keyClicks(edit1, QStringLiteral("b"));
        EXPECT_FALSE(button2->isVisible());
        EXPECT_EQ(button2->text(), kStart);
        EXPECT_TRUE(Items().isEmpty());
        Click(button2);
        EXPECT_EQ(ReadWord(folder / "b/y.qdr"), 3);
    }
    // Detecting in the typed folder offers it again.
    Click(button1);
    EXPECT_EQ(Items(), QStringList{Q(folder / "b/y.qdr")});
    EXPECT_TRUE(button2->isVisible());
}

TEST_F(WindowTest, ErrorsAreShownAndLeaveTheStateAsItWas) {
    MakeFolder(folder / "broken");
    const std::string readOnly = folder / "broken/readonly.qdr";
    WriteDataFile(readOnly, 4);

    const auto expectBox = [&](const SeenBox& box, const QString& message, const QString& detail) {
        ASSERT_TRUE(box.seen) << message.toStdString();
        EXPECT_EQ(box.text, message);
        EXPECT_EQ(box.detail, detail);
        EXPECT_EQ(box.title, QString::fromStdString(window_rules::ErrorBoxTitle(
                                 QCoreApplication::applicationFilePath().toStdString())));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttonCount, 1);
    };

    // Each folder is listed first, then goes wrong, so that the rewrite meets
    // the error too.
    struct Case {
        std::string folder;
        std::function<void()> breakIt;
        QString message;
        QString detail;
    };
    const std::string shortFile = folder / "short/short.qdr";
    const std::string missing = folder / "missing";
    MakeFolder(folder / "short");
    WriteDataFile(shortFile, 5);
    MakeFolder(missing);
    WriteDataFile(missing + "/x.qdr", 5);
    const std::vector<Case> cases{
        {folder / "broken", [&] { ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0); },
         "ファイル " + Q(readOnly) + " は開けません.", "読み取り専用のファイルです"},
        {folder / "short", [&] { ASSERT_EQ(::truncate(shortFile.c_str(), 100), 0); },
         "ストリームからの読み込みエラー.",
         Q(shortFile) + "\n110 バイトより短く、状態を示す値がありません"},
        // A typo is not a clean folder.
        {missing,
         [&] {
             ASSERT_EQ(::unlink((missing + "/x.qdr").c_str()), 0);
             ASSERT_EQ(::rmdir(missing.c_str()), 0);
         },
         "フォルダ " + Q(missing) + "/ は開けません.", "見つかりません"},
    };
    ASSERT_EQ(::chmod(readOnly.c_str(), 0644), 0);
    for (const Case& c : cases) {
        Type(Q(c.folder));
        Click(button1);
        const QStringList before = Items();
        ASSERT_EQ(before.size(), 1);
        c.breakIt();
        for (QPushButton* button : {button1, button2}) {
            ErrorBoxWatcher watcher;
            Click(button);
            expectBox(watcher.seen(), c.message, c.detail);
            EXPECT_EQ(Items(), before);
            EXPECT_TRUE(button2->isVisible());
            EXPECT_EQ(button2->text(), kStart);
            EXPECT_TRUE(form_->isVisible());
        }
    }
    EXPECT_EQ(ReadWord(readOnly), 4);

    edit1->selectAll();
    QTest::keyClick(edit1, Qt::Key_Backspace);
    ErrorBoxWatcher watcher;
    Click(button1);
    expectBox(watcher.seen(), "フォルダが指定されていません.", "");
    EXPECT_FALSE(button2->isVisible());
}

// A long path in the error box breaks only after a '/', in the message as
// under it; the reason keeps a line of its own, whole; and the box, with
// every line of it, stays on the screen. ctest runs this at 1, 1.5 and 2
// times on screens of 1280 points.
TEST_F(WindowTest, ErrorBoxBreaksPathsAtSeparatorsOnly) {
    std::string path = "/srv";
    for (int i = 0; i < 8; ++i) path += "/データフォルダ" + std::to_string(i) + "_abcdefgh";
    struct Case {
        const char* name;
        repair::Error error;
        bool pathInMessage;
        QString reason;
    };
    const std::vector<Case> cases{
        {"path under the message",
         repair::Error(repair::kReadErrorMessage, path + "/short.qdr", repair::Cause::TooShort),
         false, QStringLiteral("110 バイトより短く、状態を示す値がありません")},
        {"path in the message",
         repair::Error(repair::OpenErrorMessage(path + "/readonly.qdr"), path + "/readonly.qdr",
                       repair::Cause::ReadOnly),
         true, QStringLiteral("読み取り専用のファイルです")},
        {"folder in the message",
         repair::Error(repair::FolderOpenErrorMessage(path + "/"), path + "/",
                       repair::Cause::System, ENOENT),
         true, QStringLiteral("見つかりません")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList textLines, detailLines;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            timer.stop();
            const QRect screen = box->screen()->availableGeometry();
            EXPECT_LE(box->frameGeometry().width(), screen.width());
            for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
                const auto* label = box->findChild<QLabel*>(name);
                ASSERT_NE(label, nullptr) << name;
                EXPECT_TRUE(box->rect().contains(label->geometry())) << name << " is cut";
                const QStringList lines = label->text().split('\n');
                (label->objectName() == "qt_msgbox_label" ? textLines : detailLines) = lines;
                for (const QString& line : lines)
                    EXPECT_LE(label->fontMetrics().horizontalAdvance(line),
                              label->contentsRect().width())
                        << line.toStdString() << " would wrap inside a word";
            }
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        timer.start(5);
        ShowErrorBox(form_.get(), c.error);
        ASSERT_FALSE(textLines.isEmpty());
        EXPECT_EQ(textLines.join(""),
                  Q8(window_rules::ErrorBoxText(window_rules::ShownPath(c.error.what()))));
        for (int i = 0; i + 1 < textLines.size(); ++i)
            EXPECT_TRUE(textLines[i].endsWith('/') || textLines[i].endsWith(' '))
                << textLines[i].toStdString();
        ASSERT_FALSE(detailLines.isEmpty());
        EXPECT_EQ(detailLines.back(), c.reason);
        detailLines.removeLast();
        if (c.pathInMessage) {
            EXPECT_GE(textLines.size(), 2) << "a path this long takes lines of its own";
            EXPECT_TRUE(detailLines.isEmpty());
            continue;
        }
        ASSERT_GE(detailLines.size(), 2) << "a path this long takes lines of its own";
        for (int i = 0; i + 1 < detailLines.size(); ++i)
            EXPECT_TRUE(detailLines[i].endsWith('/')) << i;
        EXPECT_EQ(detailLines.join(""), Q(c.error.path()));
    }
}

TEST_F(WindowTest, ARewriteThatCannotKeepItsJournalStopsBeforeAnyFile) {
    WriteDataFile(folder / "bad.qdr", 5);
    TempFolder state;
    WriteDataFile(state / "file", 0);
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state / "file"));
    Type(Q(folder.path()));
    Click(button1);  // only a folder that was listed is rewritten
    ErrorBoxWatcher watcher;
    Click(button2);
    qputenv("XDG_STATE_HOME", saved);
    const SeenBox& box = watcher.seen();
    ASSERT_TRUE(box.seen);
    EXPECT_TRUE(box.text.startsWith("変更記録 " + Q(state / "file/qdrfix/journal/")))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(" に書き込めません.")) << box.text.toStdString();
    // The file that stands where a folder must be is named.
    EXPECT_EQ(box.detail, Q(state / "file") +
                              "\n元に戻すための記録を保存できないため、書き換えを止めました（フォル"
                              "ダではありません）");
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 5);

    // With a journal to be had, the same click rewrites and keeps it.
    Click(button2);
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 0);
    ASSERT_FALSE(ListInReaddirOrder(saved.toStdString() + "/qdrfix/journal").empty());
}

std::string CurrentFolderBytes() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// The tests' current folder for one test; the previous one is given back
// however the test ends.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string& folder) { made = QDir::setCurrent(Q(folder)); }
    ~CurrentFolder() { QDir::setCurrent(saved_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;
    bool made = false;

private:
    const QString saved_ = QDir::currentPath();
};

// The tree as a person meets it: opened on the current folder, hidden
// folders left out, a click on a folder selects it.
TEST(FolderTree, OpensOnTheCurrentFolderAndFollowsClicks) {
    TempFolder folder;
    MakeFolder(folder / "Alpha");
    MakeFolder(folder / ".secret");
    MakeFolder(folder / "Beta");
    const CurrentFolder current(folder.path());
    ASSERT_TRUE(current.made);
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* tree = form.findChild<TDirectoryOutline*>("DirectoryOutline1");
    auto* edit = form.findChild<QLineEdit*>("Edit1");
    ASSERT_TRUE(tree->currentIndex().isValid());
    EXPECT_EQ(tree->directory(), folder.path());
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

// Nothing is watched: a folder is read again when it is opened again, and on
// F5, so a link mended or a folder made since shows.
TEST(FolderTree, ReadsAFolderAgainWhenOpenedAgainAndOnF5) {
    TempFolder folder;
    MakeFolder(folder / "P");
    // A link to a folder that is not there yet: P has no folders.
    ASSERT_EQ(::symlink("../target", (folder / "P/link").c_str()), 0);
    MakeFolder(folder / "Q");
    MakeFolder(folder / "Q/old");
    const CurrentFolder current(folder.path());
    ASSERT_TRUE(current.made);
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* tree = form.findChild<TDirectoryOutline*>("DirectoryOutline1");
    const QAbstractItemModel* model = tree->model();
    const QModelIndex top = tree->currentIndex();
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Right);
    const auto child = [&](const QModelIndex& parent, const QString& name) {
        for (int row = 0; row < model->rowCount(parent); ++row)
            if (model->index(row, 0, parent).data().toString() == name)
                return model->index(row, 0, parent);
        return QModelIndex();
    };
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return child(top, "P").isValid() && child(top, "Q").isValid(); }));
    const QPersistentModelIndex p = child(top, "P");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->hasChildren(p); }));

    MakeFolder(folder / "target");
    tree->setCurrentIndex(p);
    QTest::keyClick(tree, Qt::Key_F5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->hasChildren(p); }));

    const QPersistentModelIndex q = child(top, "Q");
    tree->expand(q);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(q) == 1; }));
    tree->collapse(q);
    MakeFolder(folder / "Q/new");
    tree->expand(q);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->rowCount(q) == 2; }));
}

// Watches for the scan's progress window: records the counts it shows and,
// once the count has moved on by `advance` files, does `act` to it once.
class ProgressWatcher {
public:
    using Act = std::function<void(QDialog*)>;
    ProgressWatcher(int advance, const Act& act) {
        QObject::connect(&timer_, &QTimer::timeout, [this, advance, act] {
            QDialog* dialog = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("ScanProgress") && w->isVisible())
                    dialog = qobject_cast<QDialog*>(w);
            if (dialog == nullptr) return;
            seen = true;
            const int examined =
                dialog->findChild<QLabel*>(QStringLiteral("Examined"))->text().remove(',').toInt();
            counts.push_back(examined);
            if (examined >= counts.front() + advance && !acted) {
                acted = true;
                act(dialog);
            }
        });
        timer_.start(20);
    }
    bool seen = false;
    bool acted = false;
    std::vector<int> counts;

private:
    QTimer timer_;
};

void PressCancel(QDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("Cancel")), Qt::LeftButton);
}

// As the window manager closes a window: through the platform, not
// QWidget::close().
void CloseFromFrame(QWidget* window) {
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle());
}

class SlowScan {
public:
    explicit SlowScan(int delayUs) { g_readDelayUs = delayUs; }
    ~SlowScan() { g_readDelayUs = 0; }
};

constexpr int kManyFiles = 1200;
std::string ManyName(int i) { return "f" + std::to_string(i) + ".qdr"; }

// A long scan shows its progress and can be stopped between files; a short
// one looks as it always did.
TEST_F(WindowTest, LongScanShowsProgressAndCancelKeepsTheState) {
    // Slow enough to watch even with many files in flight, as on a share.
    for (int i = 0; i < kManyFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    Type(Q(folder.path()));
    {
        ProgressWatcher watcher(1, PressCancel);
        Click(button1);
        EXPECT_FALSE(watcher.seen) << "a short scan shows no progress window";
    }
    const QStringList before = Items();
    ASSERT_EQ(before.size(), kManyFiles);

    SlowScan slow(20000);
    {
        ProgressWatcher watcher(40, PressCancel);
        Click(button1);
        ASSERT_TRUE(watcher.seen);
        EXPECT_TRUE(watcher.acted);
        EXPECT_LT(watcher.counts.front(), watcher.counts.back()) << "the count moves";
        // Cancelled: like an error without the box.
        EXPECT_EQ(Items(), before);
        EXPECT_TRUE(button2->isVisible());
        EXPECT_EQ(button2->text(), kStart);
    }
    {
        ProgressWatcher watcher(40, PressCancel);
        Click(button2);
        ASSERT_TRUE(watcher.acted);
        EXPECT_EQ(button2->text(), kStart) << "the user can click again";
        // The files repaired before the stop are no longer listed; the rest
        // are, in their order.
        QStringList stillBad;
        for (const QString& row : before)
            if (ReadWord(QFile::encodeName(row).toStdString()) != 0) stillBad << row;
        EXPECT_GE(before.size() - stillBad.size(), 40);
        EXPECT_LT(stillBad.size(), before.size());
        EXPECT_EQ(Items(), stillBad);
    }
}

// Closing the window from its frame once the progress window is up stops the
// scan, then closes, asking nothing.
TEST_F(WindowTest, ClosingDuringALongScanStopsItThenCloses) {
    for (int i = 0; i < kManyFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    Type(Q(folder.path()));
    SlowScan slow(20000);
    for (QPushButton* button : {button1, button2}) {
        if (button == button2) {
            form_->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
            g_readDelayUs = 0;
            Click(button1);
            g_readDelayUs = 20000;
        }
        ProgressWatcher watcher(10, [&](QDialog*) { CloseFromFrame(form_.get()); });
        Click(button);
        ASSERT_TRUE(watcher.acted);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, 2000));
        // Stopped, not finished: nothing new listed, not every file repaired.
        if (button == button1) {
            EXPECT_TRUE(Items().isEmpty());
        }
        int reset = 0;
        for (int i = 0; i < kManyFiles; ++i) reset += ReadWord(folder / ManyName(i)) == 0;
        EXPECT_LT(reset, kManyFiles);
    }
}

// Return, pressed once more than needed, neither stops a scan nor starts one.
TEST_F(WindowTest, ReturnDuringAScanDoesNotStopIt) {
    // Enough files that the scan is still listing them when stopped.
    constexpr int kFiles = kManyFiles;
    for (int i = 0; i < kFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    Type(Q(folder.path()));
    // A detection's reads overlap: slower, for it to last as long.
    std::optional<SlowScan> slow(20000);
    // As the window manager gives it: the progress window active, 「中止」
    // holding the focus.
    const auto pressReturn = [](QDialog* dialog) {
        QApplication::setActiveWindow(dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
        cancel->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), cancel);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Enter);
    };
    {
        ProgressWatcher watcher(5, pressReturn);
        button1->setFocus();
        QTest::keyClick(button1, Qt::Key_Return);
        ASSERT_TRUE(watcher.acted);
        EXPECT_EQ(Items().size(), kFiles);
    }
    {
        slow.emplace(2000);
        ProgressWatcher watcher(5, pressReturn);
        button2->setFocus();
        QTest::keyClick(button2, Qt::Key_Return);
        ASSERT_TRUE(watcher.acted);
        EXPECT_EQ(button2->text(), kFinished);
        for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadWord(folder / ManyName(i)), 0) << i;
    }
    // Esc still stops one.
    slow.emplace(20000);
    for (int i = 0; i < kFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    ProgressWatcher watcher(
        1, [](QDialog* dialog) { QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape); });
    Click(button1);
    ASSERT_TRUE(watcher.acted);
    EXPECT_TRUE(Items().isEmpty()) << "the stopped detection left the list as it was";
}

// Input during a scan goes nowhere: not even the keyboard focus moves.
TEST_F(WindowTest, AClickDuringAScanMovesNoFocus) {
    for (int i = 0; i < kManyFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    Type(Q(folder.path()));
    SlowScan slow(20000);
    QApplication::setActiveWindow(form_.get());
    button1->setFocus();
    // Before the progress window is up, and while it is.
    bool clicked = false;
    const auto clickThePathBox = [&] {
        const QPoint at = edit1->mapTo(form_.get(), edit1->rect().center());
        QTest::mouseClick(form_->windowHandle(), Qt::LeftButton, {}, at);
        clicked = true;
    };
    QTimer::singleShot(window_rules::kProgressDelayMs / 3, clickThePathBox);
    ProgressWatcher watcher(1, [&](QDialog* dialog) {
        clickThePathBox();
        PressCancel(dialog);
    });
    Click(button1);
    ASSERT_TRUE(watcher.acted);
    ASSERT_TRUE(clicked);
    EXPECT_NE(edit1, form_->focusWidget());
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

    EXPECT_TRUE(Drop(edit1, QUrl::fromLocalFile(Q(folder / "dropped"))));
    EXPECT_EQ(edit1->text(), Q(folder / "dropped"));
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_FALSE(button2->isVisible());
    // The tree shows the dropped folder too, so that choosing it there
    // changes nothing.
    EXPECT_EQ(outline->directory(), folder / "dropped");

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

// `qdrfix FOLDER` from the shell's folder: the folder named is the folder
// scanned, though the tree then moves the current folder into it and a
// folder of the same name lies there.
TEST_F(WindowTest, AFolderGivenRelativeIsTheFolderScanned) {
    const std::string data = folder / "data";
    for (const std::string& made : {data, data + "/nest", data + "/nest/nest"}) MakeFolder(made);
    WriteDataFile(data + "/nest/a.qdr", 4);
    WriteDataFile(data + "/nest/nest/b.qdr", 4);
    WriteDataFile(data + "/c.qdr", 4);
    struct Case {
        std::string from, given, named, listed;
    };
    const Case cases[] = {
        {data, "nest", data + "/nest", data + "/nest/a.qdr"},
        {data + "/nest/nest", "../..", data, data + "/c.qdr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const CurrentFolder current(c.from);
        ASSERT_TRUE(current.made);
        form_->UseFolder(c.given);
        EXPECT_EQ(edit1->text(), Q(c.named));
        EXPECT_EQ(outline->directory(), c.named);
        Click(button1);
        EXPECT_EQ(Items(), QStringList{Q(c.listed)});
        Click(button2);
        EXPECT_EQ(button2->text(), kFinished);
        EXPECT_EQ(ReadWord(c.listed), 0);
    }
    // Only the folders named were written.
    EXPECT_EQ(ReadWord(data + "/nest/nest/b.qdr"), 4);
}

// A folder whose name is not UTF-8 is shown in the tree, can be given,
// dropped, picked in the tree and typed as shown, and is scanned by its
// bytes.
TEST_F(WindowTest, AFolderOfAnyBytesCanBeUsed) {
    const std::string odd = folder / "dir_\xe9<";
    MakeFolder(odd);
    WriteDataFile(odd + "/x.qdr", 6);
    const QString shown = Q(folder.path()) + "/dir_<E9><3C>";

    // In the tree, by its bytes.
    const CurrentFolder current(folder.path());
    ASSERT_TRUE(current.made);
    form_->UseFolder(folder.path());
    const QAbstractItemModel* model = outline->model();
    const QModelIndex top = outline->currentIndex();
    outline->expand(top);
    QModelIndex row;
    for (int i = 0; i < model->rowCount(top); ++i)
        if (model->index(i, 0, top).data().toString() == "dir_<E9><3C>")
            row = model->index(i, 0, top);
    ASSERT_TRUE(row.isValid());
    outline->setCurrentIndex(row);
    EXPECT_EQ(edit1->text(), shown);
    EXPECT_EQ(CurrentFolderBytes(), odd);

    // Given, dropped or typed back as shown: its bytes are scanned.
    const auto given = [&] { form_->UseFolder(odd); };
    const auto dropped = [&] {
        const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(window_rules::FileUri(odd)));
        EXPECT_TRUE(Drop(listBox1, url));
    };
    const auto typed = [&] { Type(shown); };
    struct Way {
        std::function<void()> name;
        bool treeFollows;
    };
    for (const Way& way : {Way{given, true}, Way{dropped, true}, Way{typed, false}}) {
        outline->setDirectory("/");
        way.name();
        EXPECT_EQ(edit1->text(), shown);
        EXPECT_EQ(outline->directory(), way.treeFollows ? odd : "/");
        Click(button1);
        EXPECT_EQ(Items(), QStringList{shown + "/x.qdr"});
    }
    Click(button2);
    EXPECT_EQ(ReadWord(odd + "/x.qdr"), 0);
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

// A name that is not UTF-8, or that holds a newline, shows as one distinct
// row; a copy carries the exact names as URIs beside the rows' text.
TEST_F(WindowTest, NamesOfAnyBytesAreShownAndCopiedExactly) {
    const std::vector<std::string> files{folder / "caf\xe9.qdr", folder / "two\nlines.qdr",
                                         folder / "two\\x0Alines.qdr"};
    for (const std::string& file : files) WriteDataFile(file, 9);
    Type(Q(folder.path()));
    Click(button1);
    QStringList shown = Items();
    shown.sort();
    const QString base = Q(folder.path()) + "/";
    EXPECT_EQ(shown, (QStringList{base + "caf<E9>.qdr", base + "two<0A>lines.qdr",
                                  base + "two\\x0Alines.qdr"}));

    listBox1->setFocus();
    listBox1->selectAll();
    QTest::keySequence(listBox1, QKeySequence::Copy);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // As text, each path as a shell takes it back byte for byte; as URIs,
    // for file managers, Nautilus and Nemo in GNOME's own format.
    QByteArray text, uris, gnome = "copy";
    for (int row = 0; row < Items().size(); ++row) {
        const auto file = *std::find_if(files.begin(), files.end(), [&](const std::string& f) {
            return Q8(window_rules::ShownPath(f)) == Items()[row];
        });
        text += (row == 0 ? "" : "\n") + QByteArray::fromStdString(window_rules::ShellQuoted(file));
        uris += QByteArray::fromStdString(window_rules::FileUri(file)) + "\r\n";
        gnome += "\n" + QByteArray::fromStdString(window_rules::FileUri(file));
    }
    EXPECT_EQ(copied->text().toUtf8(), text);
    EXPECT_EQ(copied->data("text/uri-list"), uris);
    EXPECT_EQ(copied->data("x-special/gnome-copied-files"), gnome);
    // What the shell makes of the text is the files themselves.
    QProcess shell;
    shell.start(
        QStringLiteral("/bin/bash"),
        {QStringLiteral("-c"), QStringLiteral("for f in ") + copied->text().replace('\n', ' ') +
                                   QStringLiteral("; do test -f \"$f\" || exit 1; done")});
    ASSERT_TRUE(shell.waitForFinished(5000));
    EXPECT_EQ(shell.exitCode(), 0) << copied->text().toStdString();
}

// What a screen reader meets: a frame, a tree without an English column
// header, and counts read with their captions.
TEST_F(WindowTest, AssistiveTechnologiesMeetAFrameAndLabelledCounts) {
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form_.get())->role(), QAccessible::Window);

    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(outline);
    ASSERT_NE(tree, nullptr);
    QStringList headers;
    for (int i = 0; i < std::min(tree->childCount(), 50); ++i) {
        QAccessibleInterface* child = tree->child(i);
        if (child != nullptr && child->role() == QAccessible::ColumnHeader)
            headers << child->text(QAccessible::Name);
    }
    EXPECT_EQ(headers, QStringList{QStringLiteral("フォルダ")});

    repair::ScanProgress progress;
    progress.examined = 1234;
    progress.bad = 5;
    ScanProgressDialog dialog(form_.get(), ScanKind::Rewrite, QStringLiteral("/srv/data"),
                              progress);
    const auto nameOf = [&](const char* label) {
        return QAccessible::queryAccessibleInterface(dialog.findChild<QLabel*>(label))
            ->text(QAccessible::Name);
    };
    // Grouped as the list's counts are, whatever the locale.
    EXPECT_EQ(nameOf("Examined"), Q8(window_rules::kExaminedLabel) + " 1,234");
    EXPECT_EQ(nameOf("Bad"), Q8(window_rules::kRewrittenLabel) + " 5");
}

QAccessibleInterface* Accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}
void PressThroughAccessibility(QPushButton* button) {
    Accessible(button)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Whatever changes the path box (here an assistive technology, which Qt
// passes through setText) returns to the start: a folder never listed is
// never rewritten.
TEST_F(WindowTest, TextSetFromOutsideReturnsToTheStart) {
    MakeFolder(folder / "line1");
    MakeFolder(folder / "line2");
    WriteDataFile(folder / "line1/a.qdr", 3);
    WriteDataFile(folder / "line2/b.qdr", 3);
    Type(Q(folder / "line1"));
    Click(button1);
    ASSERT_TRUE(button2->isVisible());
    QAccessibleEditableTextInterface* text = Accessible(edit1)->editableTextInterface();
    ASSERT_NE(text, nullptr);
    text->replaceText(0, static_cast<int>(edit1->text().size()), Q(folder / "line2"));
    ASSERT_EQ(edit1->text(), Q(folder / "line2"));
    EXPECT_FALSE(button2->isVisible());
    EXPECT_TRUE(Items().isEmpty());
    PressThroughAccessibility(button2);
    EXPECT_EQ(ReadWord(folder / "line2/b.qdr"), 3);
    EXPECT_EQ(ReadWord(folder / "line1/a.qdr"), 3);
}

// During a scan no press, from any source, starts a second one inside it.
TEST_F(WindowTest, APressDuringAScanStartsNothing) {
    for (int i = 0; i < kManyFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    Type(Q(folder.path()));
    Click(button1);
    ASSERT_EQ(Items().size(), kManyFiles);
    SlowScan slow(20000);
    ProgressWatcher watcher(10, [&](QDialog* dialog) {
        PressThroughAccessibility(button2);
        PressThroughAccessibility(button1);
        PressCancel(dialog);
    });
    Click(button1);
    ASSERT_TRUE(watcher.acted);
    for (int i = 0; i < kManyFiles; ++i) ASSERT_EQ(ReadWord(folder / ManyName(i)), 7) << i;
    EXPECT_EQ(Items().size(), kManyFiles);
    EXPECT_EQ(button2->text(), kStart);
}

// A rewrite touches only the folder that was listed: another folder put in
// its place since is left alone, and the window says why.
TEST_F(WindowTest, AFolderSwappedSinceItWasListedIsNotRewritten) {
    MakeFolder(folder / "line1");
    MakeFolder(folder / "other");
    WriteDataFile(folder / "line1/listed.qdr", 3);
    WriteDataFile(folder / "other/never.qdr", 3);
    Type(Q(folder / "line1"));
    Click(button1);
    ASSERT_EQ(Items().size(), 1);
    ASSERT_EQ(std::rename((folder / "line1").c_str(), (folder / "away").c_str()), 0);
    ASSERT_EQ(std::rename((folder / "other").c_str(), (folder / "line1").c_str()), 0);
    ErrorBoxWatcher boxes;
    Click(button2);
    ASSERT_TRUE(boxes.seen().seen);
    EXPECT_EQ(boxes.seen().text,
              Q8(window_rules::ErrorBoxText(repair::FolderChangedMessage(folder / "line1"))));
    EXPECT_EQ(boxes.seen().detail, "") << "the message says it all";
    EXPECT_EQ(ReadWord(folder / "line1/never.qdr"), 3);
    EXPECT_EQ(ReadWord(folder / "away/listed.qdr"), 3);
    EXPECT_FALSE(button2->isVisible());
    EXPECT_TRUE(Items().isEmpty());
}

// A rewrite that stops on an error keeps listing only what is still bad.
TEST_F(WindowTest, ARewriteStoppedByAnErrorListsOnlyWhatIsStillBad) {
    for (const char* name : {"a.qdr", "b.qdr", "c.qdr"}) WriteDataFile(folder / name, 6);
    Type(Q(folder.path()));
    Click(button1);
    const QStringList listed = Items();
    ASSERT_EQ(listed.size(), 3);
    // The last file met is made read-only: the two before it are repaired.
    const std::string last = QFile::encodeName(listed.back()).toStdString();
    ASSERT_EQ(::chmod(last.c_str(), 0444), 0);
    ErrorBoxWatcher boxes;
    Click(button2);
    EXPECT_TRUE(boxes.seen().seen);
    // Under the reason, what was done before the error.
    EXPECT_EQ(boxes.seen().detail,
              QStringLiteral("読み取り専用のファイルです\n"
                             "この前に 2 件の不良qdrファイルを書き替えました"));
    EXPECT_EQ(Items(), QStringList{listed.back()});
    EXPECT_EQ(button2->text(), kStart);
    ::chmod(last.c_str(), 0644);
}

// A rewrite whose folder has left the path box while it ran still says what
// it did, in a box that informs, and the window starts again.
TEST_F(WindowTest, ARewriteOvertakenByThePathBoxSaysHowManyItRepaired) {
    for (int i = 0; i < kManyFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    MakeFolder(folder / "other");
    Type(Q(folder.path()));
    Click(button1);
    ASSERT_EQ(Items().size(), kManyFiles);
    SlowScan slow(2000);
    ProgressWatcher watcher(10, [&](QDialog*) {
        Accessible(edit1)->editableTextInterface()->replaceText(
            0, static_cast<int>(edit1->text().size()), Q(folder / "other"));
    });
    ErrorBoxWatcher boxes;
    Click(button2);
    ASSERT_TRUE(watcher.acted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.seen().seen; }, 5000));
    EXPECT_EQ(boxes.seen().icon, QMessageBox::Information);
    static_assert(kManyFiles == 1200);
    EXPECT_EQ(boxes.seen().text,
              "フォルダ " + Q(folder.path()) + " の 1,200 件の不良qdrファイルを書き替えました");
    EXPECT_EQ(boxes.seen().detail, "");
    for (int i = 0; i < kManyFiles; ++i) ASSERT_EQ(ReadWord(folder / ManyName(i)), 0) << i;
    EXPECT_FALSE(button2->isVisible());
    EXPECT_TRUE(Items().isEmpty());
    EXPECT_EQ(edit1->text(), Q(folder / "other"));
}

// A folder given to detect at start is listed once the window shows, and
// nothing is rewritten until 「書替開始」.
TEST_F(WindowTest, AFolderGivenToDetectIsListedAtOnce) {
    WriteDataFile(folder / "bad.qdr", 6);
    form_->UseFolder(folder.path());
    form_->DetectOnceShown();
    EXPECT_TRUE(Items().isEmpty()) << "before the window has come up";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Items().size() == 1; }, 5000));
    EXPECT_EQ(Items().front(), Q(folder / "bad.qdr"));
    EXPECT_TRUE(button2->isVisible());
    EXPECT_EQ(button2->text(), Q8(window_rules::kStartCaption));
    EXPECT_EQ(ReadWord(folder / "bad.qdr"), 6);
}

// An empty list says what it means: nothing bad, or how many were repaired.
TEST_F(WindowTest, AnEmptyListSaysWhy) {
    auto* list = dynamic_cast<ResultListView*>(listBox1);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->placeholderText().isEmpty()) << "nothing done yet";
    WriteDataFile(folder / "good.qdr", 0);
    Type(Q(folder.path()));
    Click(button1);
    EXPECT_EQ(list->placeholderText(), QStringLiteral("不良qdrファイルはありません"));
    // Names in another case are passed over, and the list says so.
    WriteDataFile(folder / "UPPER.QDR", 4);
    Click(button1);
    EXPECT_EQ(list->placeholderText(),
              QStringLiteral("不良qdrファイルはありません\n"
                             "大文字の拡張子 (.QDR など) のファイル 1 件は対象外です"));
    // With rows, the same words go on a line under them, which the list makes room for.
    auto* note = form_->findChild<QLabel*>("ListNote");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isHidden());
    const QRect listPlace = list->geometry();
    WriteDataFile(folder / "a.qdr", 4);
    WriteDataFile(folder / "b.qdr", 4);
    Click(button1);
    ASSERT_EQ(Items().size(), 2);
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(),
              QStringLiteral("大文字の拡張子 (.QDR など) のファイル 1 件は対象外です"));
    EXPECT_EQ(list->geometry().bottom(), note->geometry().top() - 1);
    EXPECT_EQ(note->geometry().bottom(), listPlace.bottom());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Description),
              QStringLiteral("2 件の不良qdrファイル\n") + note->text());
    ASSERT_TRUE(QFile::remove(Q(folder / "UPPER.QDR")));
    Click(button1);
    EXPECT_TRUE(note->isHidden());
    EXPECT_EQ(list->geometry(), listPlace);
    Click(button2);
    EXPECT_EQ(list->placeholderText(),
              QStringLiteral("2 件の不良qdrファイルを書き替えました (Ctrl+Z で元に戻せます)"));
    // Drawn by the list itself, not as a row.
    EXPECT_TRUE(Items().isEmpty());
    // An empty list that has the focus shows it, as a list with rows does.
    edit1->setFocus();
    QApplication::processEvents();
    const QImage unfocused = list->viewport()->grab().toImage();
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 2000));
    QApplication::processEvents();
    EXPECT_NE(list->viewport()->grab().toImage(), unfocused) << "no focus mark";
}

// What assistive technologies are told, kept while a test runs.
std::vector<std::pair<QObject*, QAccessible::Event>> g_accessibleEvents;
void KeepAccessibleEvent(QAccessibleEvent* event) {
    g_accessibleEvents.emplace_back(event->object(), event->type());
}
// Qt passes events on only while a platform's assistive technology listens,
// which the offscreen platform never says: say it for it.
class AccessibleEvents {
public:
    AccessibleEvents()
        : platform_(QGuiApplicationPrivate::platformIntegration()->accessibility()),
          wasActive_(QAccessible::isActive()) {
        g_accessibleEvents.clear();
        previous_ = QAccessible::installUpdateHandler(&KeepAccessibleEvent);
        if (platform_ != nullptr) platform_->setActive(true);
    }
    ~AccessibleEvents() {
        QAccessible::installUpdateHandler(previous_);
        if (platform_ != nullptr) platform_->setActive(wasActive_);
    }
    AccessibleEvents(const AccessibleEvents&) = delete;
    AccessibleEvents& operator=(const AccessibleEvents&) = delete;
    // Whether `object` said its description changed since the last call.
    bool DescriptionChanged(QObject* object) {
        const bool said = std::count(g_accessibleEvents.begin(), g_accessibleEvents.end(),
                                     std::pair{object, QAccessible::DescriptionChanged}) > 0;
        g_accessibleEvents.clear();
        return said;
    }

private:
    QPlatformAccessibility* platform_;
    QAccessible::UpdateHandler previous_ = nullptr;
    bool wasActive_;
};

// What the list draws in words, and how many rows it holds, a screen reader
// reads as its description, and hears of each change.
// Acts on the modal boxes the window opens next, in turn, as a user would,
// and records each one's name and text.
class ModalBoxes {
public:
    using Act = std::function<void(QWidget*)>;
    explicit ModalBoxes(std::vector<Act> acts) : acts_(std::move(acts)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* box = QApplication::activeModalWidget();
            // Keys reach its shortcuts once it is the active window.
            if (box == nullptr || !box->isVisible() || box == last_ ||
                QApplication::activeWindow() != box)
                return;
            last_ = box;
            auto* message = qobject_cast<QMessageBox*>(box);
            auto* label = box->findChild<QLabel*>(QStringLiteral("Message"));
            auto* files = box->findChild<QPlainTextEdit*>(QStringLiteral("Files"));
            QString text = message != nullptr ? message->text()
                           : label != nullptr ? label->text()
                                              : QString();
            if (files != nullptr) text += QLatin1Char('\n') + files->toPlainText();
            seen.push_back({box->objectName(), text.remove(QChar(0x200B))});
            const std::size_t next = seen.size() - 1;
            if (next < acts_.size()) acts_[next](box);
            if (seen.size() >= acts_.size()) timer_.stop();
        });
        timer_.start(5);
    }
    std::vector<std::pair<QString, QString>> seen;

private:
    std::vector<Act> acts_;
    QTimer timer_;
    QWidget* last_ = nullptr;
};

// A key to the box, where its focus is.
void PressKey(QWidget* box, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = box->focusWidget();
    QTest::keyClick(focus != nullptr ? focus : box, key, modifiers);
}

// Ctrl+Z to `widget`, its window active, as a window manager makes it again
// once a box has closed.
void PressCtrlZ(QWidget* widget) {
    QApplication::setActiveWindow(widget->window());
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget->window()));
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Z, Qt::ControlModifier);
}

QAction* UndoEntry(QListView* list) {
    for (QAction* action : list->actions())
        if (action->text() == QStringLiteral("元に戻す")) return action;
    return nullptr;
}

// Ctrl+Z, or 「元に戻す」 on the list's menu, takes the last rewrite back
// once asked, and the window is as it was before the rewrite.
TEST_F(WindowTest, UndoTakesTheRewriteBackByKeyboard) {
    WriteDataFile(folder / "a.qdr", 4);
    WriteDataFile(folder / "b.qdr", 6);
    Type(Q(folder.path()));
    QAction* undo = UndoEntry(listBox1);
    ASSERT_NE(undo, nullptr);
    EXPECT_EQ(listBox1->contextMenuPolicy(), Qt::ActionsContextMenu);
    Click(button1);
    const QStringList bad = Items();
    ASSERT_EQ(bad.size(), 2);
    EXPECT_FALSE(undo->isEnabled()) << "nothing rewritten yet";
    {
        // A box would open within the key's handling: none does.
        ModalBoxes boxes({[](QWidget* box) { static_cast<QDialog*>(box)->reject(); }});
        PressCtrlZ(listBox1);
        EXPECT_TRUE(boxes.seen.empty());
    }
    Click(button2);
    EXPECT_EQ(dynamic_cast<ResultListView*>(listBox1)->placeholderText(),
              QStringLiteral("2 件の不良qdrファイルを書き替えました (Ctrl+Z で元に戻せます)"));
    EXPECT_TRUE(undo->isEnabled());
    const QString question =
        Q(folder.path()) + QStringLiteral(" の 2 件を書き替える前に戻しますか?");
    {
        // Return takes the default, 「いいえ」: nothing changes.
        ModalBoxes boxes({[](QWidget* box) { PressKey(box, Qt::Key_Return); }});
        PressCtrlZ(listBox1);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].second, question);
        EXPECT_EQ(ReadWord(folder / "a.qdr"), 0);
        EXPECT_EQ(button2->text(), kFinished);
        EXPECT_TRUE(undo->isEnabled());
    }
    {
        // From a button too; Alt+Y is 「はい」.
        ModalBoxes boxes({[](QWidget* box) { PressKey(box, Qt::Key_Y, Qt::AltModifier); }});
        PressCtrlZ(button1);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(ReadWord(folder / "a.qdr"), 4);
        EXPECT_EQ(ReadWord(folder / "b.qdr"), 6);
        EXPECT_EQ(Items(), bad);
        EXPECT_EQ(button2->text(), kStart);
        EXPECT_FALSE(undo->isEnabled());
    }
    // A wrong undo is repaired again with one press, and undone from the menu.
    Click(button2);
    EXPECT_EQ(ReadWord(folder / "a.qdr"), 0);
    ModalBoxes boxes({[](QWidget* box) {
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("Yes")), Qt::LeftButton);
    }});
    undo->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(ReadWord(folder / "b.qdr"), 6);
    EXPECT_EQ(Items(), bad);
}

// 「変更履歴」, from Ctrl+H or the list's menu: a row for each run kept, a
// journal refused says why it cannot be taken back, and a run is taken back
// from there by keyboard, through the same question, its row then marked.
TEST_F(WindowTest, HistoryTakesARunBackByKeyboard) {
    const std::string journals = repair::DefaultJournalFolder();
    std::filesystem::remove_all(journals);
    WriteDataFile(folder / "a.qdr", 4);
    WriteDataFile(folder / "b.qdr", 6);
    Type(Q(folder.path()));
    Click(button1);
    const QStringList bad = Items();
    Click(button2);
    ASSERT_EQ(ReadWord(folder / "a.qdr"), 0);
    // Others may write it: refused, and listed last, by the time in its
    // name, a minute ago (young enough that no pruning takes it).
    const std::time_t minuteAgo = std::time(nullptr) - 60;
    std::tm utc{};
    ::gmtime_r(&minuteAgo, &utc);
    char name[64];
    std::strftime(name, sizeof name, "%Y%m%dT%H%M%S.000000000Z.journal", &utc);
    const std::string shared = journals + "/" + name;
    std::ofstream(shared) << "qdrfix journal 1\ncommand rewrite\n";
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);

    bool entry = false;
    for (QAction* action : listBox1->actions())
        entry = entry || (action->text() == QStringLiteral("変更履歴") &&
                          action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_H));
    EXPECT_TRUE(entry) << "on the list's menu, with its key";

    QTreeWidget* runs = nullptr;
    QPushButton* undo = nullptr;
    QLabel* why = nullptr;
    const auto cell = [&](int row, int column) { return runs->topLevelItem(row)->text(column); };
    const auto focused = [](QWidget* dialog) {
        return dialog->focusWidget() != nullptr ? dialog->focusWidget()->objectName() : QString();
    };
    ModalBoxes boxes(
        {[&](QWidget* dialog) {
             // Out of the box watcher's turn, so that it sees the question.
             QTimer::singleShot(0, dialog, [&, dialog] {
                 // A failed assertion must not leave the dialog waiting.
                 struct CloseAtEnd {
                     QWidget* dialog;
                     ~CloseAtEnd() {
                         if (dialog->isVisible()) static_cast<QDialog*>(dialog)->reject();
                     }
                 } const closeAtEnd{dialog};
                 runs = dialog->findChild<QTreeWidget*>(QStringLiteral("Runs"));
                 undo = dialog->findChild<QPushButton*>(QStringLiteral("Undo"));
                 why = dialog->findChild<QLabel*>(QStringLiteral("Why"));
                 ASSERT_TRUE(runs && undo && why);
                 EXPECT_EQ(Accessible(runs)->text(QAccessible::Name),
                           QStringLiteral("変更履歴の一覧"));
                 QStringList names;
                 for (auto* button : dialog->findChildren<QPushButton*>())
                     names << Accessible(button)->text(QAccessible::Name);
                 EXPECT_EQ(names, (QStringList{"元に戻す", "フォルダを開く", "閉じる"}));
                 ASSERT_EQ(runs->topLevelItemCount(), 2);
                 EXPECT_EQ(cell(0, 1), QStringLiteral("書替"));
                 EXPECT_EQ(cell(0, 2), Q(folder.path()));
                 EXPECT_EQ(cell(0, 3), QStringLiteral("2"));
                 EXPECT_EQ(cell(0, 4), QStringLiteral("完了"));
                 EXPECT_EQ(cell(1, 2), QString::fromLatin1(name));
                 EXPECT_EQ(focused(dialog), QStringLiteral("Runs"));
                 EXPECT_TRUE(undo->isEnabled());
                 // The arrow keys select; the refused row says why.
                 PressKey(dialog, Qt::Key_Down);
                 EXPECT_FALSE(undo->isEnabled());
                 const QString refused = QStringLiteral(
                     "この変更記録は使えません: "
                     "変更記録またはそのフォルダに、他の人も書き込めます");
                 EXPECT_EQ(why->text(), refused);
                 EXPECT_EQ(Accessible(undo)->text(QAccessible::Description), refused);
                 PressKey(dialog, Qt::Key_Up);
                 EXPECT_TRUE(undo->isEnabled());
                 EXPECT_TRUE(why->text().isEmpty());
                 PressKey(dialog, Qt::Key_Tab);
                 EXPECT_EQ(focused(dialog), QStringLiteral("Undo"));
                 PressKey(dialog, Qt::Key_Tab);
                 EXPECT_EQ(focused(dialog), QStringLiteral("OpenFolder"));
                 PressKey(dialog, Qt::Key_Tab);
                 EXPECT_EQ(focused(dialog), QStringLiteral("Close"));
                 runs->setFocus();
                 // Return on the row asks, then takes it back.
                 PressKey(dialog, Qt::Key_Return);
                 ASSERT_EQ(runs->topLevelItemCount(), 3) << "the undo's own";
                 EXPECT_EQ(cell(0, 1), QStringLiteral("元に戻す"));
                 EXPECT_EQ(cell(1, 5), QStringLiteral("元に戻した"));
                 EXPECT_EQ(runs->currentItem(), runs->topLevelItem(1));
                 EXPECT_FALSE(undo->isEnabled());
                 EXPECT_EQ(why->text(), QStringLiteral("すでに元に戻しました"));
                 PressKey(dialog, Qt::Key_Escape);
                 EXPECT_FALSE(dialog->isVisible()) << "Esc closes";
             });
         },
         [](QWidget* box) { PressKey(box, Qt::Key_Y, Qt::AltModifier); }});
    QApplication::setActiveWindow(form_.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    edit1->setFocus();
    QTest::keyClick(edit1, Qt::Key_H, Qt::ControlModifier);
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[0].first, QStringLiteral("History"));
    EXPECT_EQ(boxes.seen[1].second,
              Q(folder.path()) + QStringLiteral(" の 2 件を書き替える前に戻しますか?"));
    EXPECT_EQ(ReadBytes(folder / "a.qdr"), [] {
        TempFolder again;
        WriteDataFile(again / "a.qdr", 4);
        return ReadBytes(again / "a.qdr");
    }());
    EXPECT_EQ(ReadWord(folder / "b.qdr"), 6);
    // The folder listed: the window is as after Ctrl+Z.
    EXPECT_EQ(Items(), bad);
    EXPECT_EQ(button2->text(), kStart);
    EXPECT_EQ(edit1->text(), Q(folder.path())) << "Ctrl+H typed nothing";
}

// Files undo left alone are named in one box, each with why, and are not
// listed as bad; 中止 stops an undo as it stops a scan.
TEST_F(WindowTest, UndoReportsWhatItLeftAloneAndStopsOnCancel) {
    WriteDataFile(folder / "a.qdr", 4);
    WriteDataFile(folder / "b.qdr", 6);
    Type(Q(folder.path()));
    Click(button1);
    Click(button2);
    WriteDataFile(folder / "a.qdr", 9);
    ModalBoxes boxes({[](QWidget* box) { PressKey(box, Qt::Key_Y, Qt::AltModifier); },
                      [](QWidget* box) { PressKey(box, Qt::Key_Return); }});
    PressCtrlZ(listBox1);
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].first, QStringLiteral("UndoReport"));
    EXPECT_EQ(boxes.seen[1].second,
              QStringLiteral("1 件のファイルは元に戻しませんでした\n") + Q(folder / "a.qdr") +
                  QStringLiteral("\n    状態を示す値が、書き込んだ 0 ではなく 9 です"))
        << boxes.seen[1].second.toStdString();
    EXPECT_EQ(Items(), QStringList{Q(folder / "b.qdr")});
    EXPECT_EQ(ReadWord(folder / "a.qdr"), 9);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // A long undo, stopped with 中止 once under way: what it restored is
    // listed, the rest stays repaired.
    for (int i = 0; i < kManyFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    Click(button1);
    Click(button2);
    SlowScan slow(20000);
    ModalBoxes yes({[](QWidget* box) { PressKey(box, Qt::Key_Y, Qt::AltModifier); }});
    ProgressWatcher watcher(40, [](QDialog* dialog) { PressKey(dialog, Qt::Key_Escape); });
    PressCtrlZ(listBox1);
    ASSERT_TRUE(watcher.acted);
    QStringList restored;
    for (int i = 0; i < kManyFiles; ++i)
        if (ReadWord(folder / ManyName(i)) == 7) restored << Q(folder / ManyName(i));
    EXPECT_GE(restored.size(), 40);
    EXPECT_LT(restored.size(), kManyFiles);
    QStringList listed = Items();
    listed.sort();
    restored.sort();
    EXPECT_EQ(listed, restored);
    EXPECT_EQ(button2->text(), kStart);
}

TEST_F(WindowTest, AssistiveTechnologiesReadAndHearTheResult) {
    AccessibleEvents events;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(listBox1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("不良qdrファイルの一覧"));
    EXPECT_EQ(list->text(QAccessible::Description), QString());
    WriteDataFile(folder / "a.qdr", 4);
    WriteDataFile(folder / "b.qdr", 2);
    WriteDataFile(folder / "c.qdr", 0);
    Type(Q(folder.path()));
    const std::pair<QPushButton*, QString> steps[] = {
        {button1, QStringLiteral("2 件の不良qdrファイル")},
        {button2, QStringLiteral("2 件の不良qdrファイルを書き替えました (Ctrl+Z で元に戻せます)")},
        {button1, QStringLiteral("不良qdrファイルはありません")},
    };
    for (const auto& [button, said] : steps) {
        SCOPED_TRACE(said.toStdString());
        Click(button);
        EXPECT_EQ(list->text(QAccessible::Description), said);
        EXPECT_TRUE(events.DescriptionChanged(listBox1));
    }
    // Back to the start, the list says nothing again.
    Type(Q(folder / "elsewhere"));
    EXPECT_EQ(list->text(QAccessible::Description), QString());
    EXPECT_TRUE(events.DescriptionChanged(listBox1));

    // The progress window tells its counts with their captions, and their changes.
    repair::ScanProgress progress;
    progress.examined = 1234;
    progress.bad = 5;
    ScanProgressDialog dialog(form_.get(), ScanKind::Detect, QStringLiteral("/srv/data"), progress);
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&dialog);
    EXPECT_EQ(window->text(QAccessible::Description), Q8(window_rules::kExaminedLabel) + " " +
                                                          QLocale().toString(1234) + "、" +
                                                          Q8(window_rules::kBadFoundLabel) + " 5");
    EXPECT_TRUE(events.DescriptionChanged(&dialog));
    progress.bad = 6;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->text(QAccessible::Description).endsWith(QStringLiteral(" 6")); }));
    EXPECT_TRUE(events.DescriptionChanged(&dialog));
}

// Beyond the design's size the list takes the width, the list and the tree
// the height, and the buttons keep their distance from the right edge; the
// window is never smaller than the design.
TEST_F(WindowTest, TheListAndTheTreeGrowWithTheWindow) {
    const QSize design(610, 274);
    EXPECT_EQ(form_->minimumSize(), design);
    ASSERT_NE(form_->windowHandle(), nullptr);
    EXPECT_EQ(form_->windowHandle()->minimumSize(), design);
    struct Expected {
        QWidget* control;
        QRect place;
        bool movesRight, growsWide, growsTall;
    };
    const Expected controls[] = {
        {form_->findChild<QWidget*>("Label1"), {24, 8, 248, 12}, false, false, false},
        {button1, {392, 16, 97, 25}, true, false, false},
        {edit1, {16, 24, 361, 20}, false, true, false},
        {listBox1, {200, 48, 401, 217}, false, true, true},
        {outline, {16, 48, 177, 217}, false, false, true},
        {button2, {504, 16, 99, 25}, true, false, false},
    };
    for (const double factor : {1.0, 1.5, 2.0, 1.0}) {
        SCOPED_TRACE(factor);
        const QSize size = design * factor;
        form_->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form_->size() == size; }));
        const int wider = size.width() - design.width();
        const int taller = size.height() - design.height();
        for (const Expected& at : controls) {
            SCOPED_TRACE(at.control->objectName().toStdString());
            const QRect place = at.place;
            EXPECT_EQ(at.control->geometry(),
                      QRect(place.left() + (at.movesRight ? wider : 0), place.top(),
                            place.width() + (at.growsWide ? wider : 0),
                            place.height() + (at.growsTall ? taller : 0)));
        }
    }
    form_->resize(300, 100);
    QApplication::processEvents();
    EXPECT_EQ(form_->size(), design);
}

// Esc stops a scan wherever the focus is, and the progress window says it
// is stopping until it has.
TEST_F(WindowTest, EscStopsAScanFromTheMainWindowToo) {
    for (int i = 0; i < kManyFiles; ++i) WriteDataFile(folder / ManyName(i), 7);
    Type(Q(folder.path()));
    SlowScan slow(20000);
    QString title;
    bool cancelEnabled = true;
    ProgressWatcher watcher(5, [&](QDialog* dialog) {
        QTest::keyClick(form_.get(), Qt::Key_Escape);
        QTest::qWait(150);
        title = dialog->windowTitle();
        // Stopping already: 「中止」 offers nothing more.
        cancelEnabled = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"))->isEnabled();
    });
    Click(button2);  // hidden: nothing
    Click(button1);
    ASSERT_TRUE(watcher.acted);
    EXPECT_EQ(title, QStringLiteral("中止しています…"));
    EXPECT_FALSE(cancelEnabled);
    EXPECT_TRUE(Items().isEmpty());
}

// Qt's own texts, such as the path box's menu, are in the user's language:
// Japanese for a Japanese locale.
TEST_F(WindowTest, QtsOwnTextsFollowTheUsersLanguage) {
    QTranslator* japanese =
        LoadQtTranslations(form_.get(), QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_NE(japanese, nullptr) << "Qt's Japanese translations are missing";
    const std::unique_ptr<QMenu> menu(edit1->createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) texts << action->text();
    // Each as Qt's Japanese catalogue words it, its shortcut after a tab.
    ASSERT_GE(texts.size(), 7);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("元に戻す(&U)"))) << texts[0].toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("貼り付け(&P)")).size() == 1);
    EXPECT_TRUE(texts.filter(QStringLiteral("すべてを選択")).size() == 1);
    EXPECT_TRUE(texts.filter(QStringLiteral("Undo")).isEmpty());
    QCoreApplication::removeTranslator(japanese);
    delete japanese;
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
    EXPECT_FALSE(ParseCommandLine({"qdrfix", "/srv/data"}, version).detect);
    // A file manager's action: detect at once.
    struct Detect {
        QStringList arguments;
        int exitStatus;  // -1: the window opens
        bool detect;
    };
    for (const Detect& d : std::vector<Detect>{
             {{"qdrfix", "--detect", "/srv/data"}, -1, true},
             {{"qdrfix", "--detect=/srv/data"}, -1, true},
             {{"qdrfix", "--detect"}, 2, false},
             {{"qdrfix", "--detect", "/srv/data", "/srv/other"}, 2, false},
             {{"qdrfix", "--detect", "/srv/data", "--detect", "/srv/other"}, 2, false},
         }) {
        SCOPED_TRACE(d.arguments.join(' ').toStdString());
        line = ParseCommandLine(d.arguments, version);
        EXPECT_EQ(line.exitNow ? line.exitStatus : -1, d.exitStatus);
        EXPECT_EQ(line.detect, d.detect);
        EXPECT_EQ(line.folder, d.detect ? QStringLiteral("/srv/data") : QString());
    }

    // Qt's own options are Qt's, in either form.
    line = ParseCommandLine({"qdrfix", "-platform", "offscreen", "-display", ":1", "-style",
                             "Fusion", "--reverse", "/srv/data"},
                            version);
    EXPECT_FALSE(line.exitNow) << line.output.toStdString();
    EXPECT_EQ(line.folder, QStringLiteral("/srv/data"));

    // The real program, without a display.
    // In the table's order, which reads best; a few bytes do not matter here.
    // NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
    struct Run {
        QStringList arguments;
        int status;
        QString out;  // how standard output starts
        QStringList alsoInOut;
        bool oneLineOnError;
    };
    const Run runs[] = {
        {{"--help"}, 0, "Usage: qdrfix", {}, false},
        {{"--version"}, 0, "qdrfix ", {}, false},
        {{"-platform", "offscreen", "-style", "Fusion", "--version"}, 0, "qdrfix ", {}, false},
        {{"--help-all"}, 0, "Usage: qdrfix", {"--platform <", "--display <", "--style <"}, false},
        {{"/srv/data"}, 2, "", {}, true},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.arguments.join(' ').toStdString());
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QDRFIX_WINDOW), run.arguments);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), run.status);
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        EXPECT_TRUE(run.out.isEmpty() ? out.isEmpty() : out.startsWith(run.out))
            << out.toStdString();
        for (const QString& text : run.alsoInOut)
            EXPECT_TRUE(out.contains(text)) << text.toStdString();
        if (run.oneLineOnError) {
            const QString error = QString::fromLocal8Bit(program.readAllStandardError());
            EXPECT_TRUE(error.startsWith("qdrfix: ")) << error.toStdString();
            EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
        }
    }
}

TEST_F(WindowTest, UseFolderStartsIdleWithThatFolder) {
    WriteDataFile(folder / "bad.qdr", 3);
    Type(Q(folder.path()));
    Click(button1);
    form_->UseFolder("/srv/given");
    EXPECT_EQ(edit1->text(), QStringLiteral("/srv/given"));
    EXPECT_FALSE(button2->isVisible());
    EXPECT_TRUE(Items().isEmpty());
    // A folder that is there (as given at start) is shown in the tree too,
    // and the path box keeps its text as given.
    MakeFolder(folder / "given");
    form_->UseFolder(folder / "given/");
    EXPECT_EQ(outline->directory(), folder / "given");
    EXPECT_EQ(edit1->text(), Q(folder / "given") + "/");
}

}  // namespace

// The desktop's file-manager interface, as a file manager offers it; one
// that is still starting answers only when told to.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;
    bool answerLater = false;
    QDBusMessage unanswered;

    void AnswerOn(QDBusConnection& bus) const { bus.send(unanswered.createReply()); }

public slots:
    void ShowItems(const QStringList& uris, const QString&) {
        shown << uris;
        if (!answerLater) return;
        setDelayedReply(true);
        unanswered = message();
    }
};

class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

namespace {

// 「フォルダを開く」 shows the file in the file manager, selected; without one,
// the desktop opens its folder; where nothing can, or only this program
// would, a box says so.
TEST_F(WindowTest, OpenFolderShowsTheFileInTheFileManager) {
    ASSERT_FALSE(g_busAddress.isEmpty()) << "no dbus-daemon";
    const std::string file = folder / "b\xff\n.qdr";
    WriteDataFile(file, 3);
    Type(Q(folder.path()));
    Click(button1);
    ASSERT_EQ(Items().size(), 1);
    listBox1->setCurrentIndex(listBox1->model()->index(0, 0));
    QAction* openFolder = nullptr;
    for (QAction* action : listBox1->actions())
        if (action->text() == Q8(window_rules::kOpenFolderCaption)) openFolder = action;
    ASSERT_NE(openFolder, nullptr);

    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    const QString path = QStringLiteral("/org/freedesktop/FileManager1");
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromUtf8(g_busAddress), "file-manager");
        FakeFileManager manager;
        ASSERT_TRUE(bus.registerObject(path, &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(service));
        openFolder->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 5000));
        EXPECT_EQ(manager.shown, QStringList{Q8(window_rules::FileUri(file))});
        bus.unregisterService(service);
        bus.unregisterObject(path);
        QDBusConnection::disconnectFromBus("file-manager");
    }
    const QByteArray folderUri =
        QByteArray::fromStdString(window_rules::FileUri(folder.path() + "/"));
    {
        UrlCatcher desktop;
        QDesktopServices::setUrlHandler("file", &desktop, "open");
        openFolder->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, 5000));
        QDesktopServices::unsetUrlHandler("file");
        ASSERT_EQ(desktop.urls.size(), 1);
        EXPECT_EQ(desktop.urls.front().toEncoded(), folderUri);
    }
    // No way to open a folder, or only this program's desktop entry.
    const QByteArray savedPath = qgetenv("PATH");
    TempFolder bin;
    const std::string xdgMime = bin / "xdg-mime";
    for (const bool usAsOpener : {false, true}) {
        SCOPED_TRACE(usAsOpener);
        UrlCatcher desktop;
        if (usAsOpener) {
            QFile script(Q(xdgMime));
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\necho io.github.qdrfix.qdrfix.desktop\n");
            script.close();
            ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
            QDesktopServices::setUrlHandler("file", &desktop, "open");
        }
        qputenv("PATH", QByteArray::fromStdString(bin.path()));
        ErrorBoxWatcher watcher;
        openFolder->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.seen().seen; }, 5000));
        qputenv("PATH", savedPath);
        QDesktopServices::unsetUrlHandler("file");
        EXPECT_EQ(watcher.seen().text, Q8(window_rules::kNoFolderOpenerMessage) + ".");
        EXPECT_EQ(watcher.seen().detail, Q8(window_rules::ShownPath(folder.path() + "/")));
        EXPECT_TRUE(desktop.urls.isEmpty());
    }
    // xdg-open, which opens the folder or says by its status that nothing
    // could: a desktop with no program for folders.
    const auto script = [](const std::string& path, const std::string& body) {
        QFile file(Q(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString("#!/bin/sh\n" + body));
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    };
    script(xdgMime, "echo pcmanfm.desktop\n");
    const std::string given = bin / "given";
    for (const int status : {0, 3, 4}) {
        SCOPED_TRACE(status);
        QFile::remove(Q(given));
        script(bin / "xdg-open",
               "printf %s \"$1\" > '" + given + "'\nexit " + std::to_string(status) + "\n");
        qputenv("PATH", QByteArray::fromStdString(bin.path()) + ":/bin:/usr/bin");
        ErrorBoxWatcher watcher;
        openFolder->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(Q(given)); }, 5000));
        if (status != 0) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.seen().seen; }, 5000));
            EXPECT_EQ(watcher.seen().text, Q8(window_rules::kNoFolderOpenerMessage) + ".");
        } else {
            QTest::qWait(200);
            EXPECT_FALSE(watcher.seen().seen);
        }
        qputenv("PATH", savedPath);
        QFile opened(Q(given));
        ASSERT_TRUE(opened.open(QIODevice::ReadOnly));
        EXPECT_EQ(opened.readAll(), folderUri);
    }
}

bool Busy() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::BusyCursor;
}

// The file manager is asked only where one is registered, and its folder
// is opened instead only when it has answered that it cannot show the file:
// one that answers late must not leave two windows open. The cursor is busy
// until the desktop has answered.
TEST_F(WindowTest, OpenFolderAsksTheFileManagerOnlyWhereOneIsRegistered) {
    ASSERT_FALSE(g_busAddress.isEmpty()) << "no dbus-daemon";
    const std::string file = folder / "a.qdr";
    const QByteArray folderUri =
        QByteArray::fromStdString(window_rules::FileUri(folder.path() + "/"));
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    const QString path = QStringLiteral("/org/freedesktop/FileManager1");
    UrlCatcher desktop;
    QDesktopServices::setUrlHandler("file", &desktop, "open");
    {
        SCOPED_TRACE("registered, answers after the call has timed out");
        QDBusConnection bus =
            QDBusConnection::connectToBus(QString::fromUtf8(g_busAddress), "slow-manager");
        FakeFileManager manager;
        manager.answerLater = true;
        ASSERT_TRUE(bus.registerObject(path, &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(service));
        ErrorBoxWatcher boxes;
        ShowInFileManager(form_.get(), file, std::chrono::milliseconds(200));
        EXPECT_TRUE(Busy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.shown.isEmpty(); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([] { return !Busy(); }, 5000));
        manager.AnswerOn(bus);
        QTest::qWait(100);
        EXPECT_TRUE(desktop.urls.isEmpty());
        EXPECT_FALSE(boxes.seen().seen);
        bus.unregisterService(service);
        bus.unregisterObject(path);
        QDBusConnection::disconnectFromBus("slow-manager");
    }
    {
        SCOPED_TRACE("startable by the bus, but its program is gone");
        const std::string serviceFile = g_busServices + "/org.freedesktop.FileManager1.service";
        QFile entry(QString::fromStdString(serviceFile));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(
            "[D-BUS Service]\nName=org.freedesktop.FileManager1\n"
            "Exec=/nonexistent/file-manager\n");
        entry.close();
        QDBusConnection::sessionBus().interface()->call(QStringLiteral("ReloadConfig"));
        ASSERT_TRUE(
            QDBusConnection::sessionBus().interface()->activatableServiceNames().value().contains(
                service));
        ShowInFileManager(form_.get(), file);
        EXPECT_TRUE(Busy());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, 5000));
        EXPECT_FALSE(Busy());
        ASSERT_EQ(desktop.urls.size(), 1);
        EXPECT_EQ(desktop.urls.front().toEncoded(), folderUri);
        desktop.urls.clear();
        entry.remove();
        QDBusConnection::sessionBus().interface()->call(QStringLiteral("ReloadConfig"));
    }
    {
        SCOPED_TRACE("none: the folder is opened without asking the bus to wait");
        ShowInFileManager(form_.get(), file);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, 5000));
        EXPECT_FALSE(Busy());
        ASSERT_EQ(desktop.urls.size(), 1);
        EXPECT_EQ(desktop.urls.front().toEncoded(), folderUri);
    }
    QDesktopServices::unsetUrlHandler("file");
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The rewrites' journals go to a folder of the tests' own, not the user's.
    const testing_support::TempFolder state;
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state.path()));
    QApplication app(argc, argv);
    // A bus of the tests' own, which can start only the services they put
    // in its folder.
    const testing_support::TempFolder bus;
    g_busServices = bus / "services";
    QDir().mkpath(QString::fromStdString(g_busServices));
    QFile config(QString::fromStdString(bus / "bus.conf"));
    if (!config.open(QIODevice::WriteOnly)) return 1;
    config.write(QByteArray::fromStdString(
        "<busconfig><type>session</type><auth>EXTERNAL</auth><listen>unix:tmpdir=" + bus.path() +
        "</listen><servicedir>" + g_busServices +
        "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/>"
        "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>"));
    config.close();
    QProcess busDaemon;
    busDaemon.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config.fileName(),
                     QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (busDaemon.waitForStarted(5000) && busDaemon.waitForReadyRead(5000)) {
        g_busAddress = busDaemon.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", g_busAddress);
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    busDaemon.kill();
    busDaemon.waitForFinished();
    return status;
}

#include "window_test.moc"
