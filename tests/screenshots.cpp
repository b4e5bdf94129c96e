// Makes the README's pictures: the window at start, after a detection, its
// error box and the progress window of a long scan. Run under a window
// manager, so that frames and titles show. Usage: window_screenshots FOLDER
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "tests/slow_read.h"
#include "tests/temp_folder.h"
#include "window/main_form.h"
#include "window/translations.h"

namespace {

// The window as the screen shows it, with the window manager's frame.
bool Save(QWidget* widget, const QString& path) {
    QApplication::processEvents();
    const QRect frame = widget->frameGeometry();
    const QPixmap shot =
        widget->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.save(path)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// Calls `take` on the next dialog (an error box, the progress window) once
// it has been shown a while.
void WhenDialogShows(QTimer& timer, const std::function<void(QWidget*)>& take) {
    QObject::connect(&timer, &QTimer::timeout, [&timer, take] {
        QWidget* dialog = QApplication::activeModalWidget();
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == QStringLiteral("ScanProgress") && window->isVisible())
                dialog = window;
        if (dialog == nullptr || !dialog->isVisible()) return;
        timer.stop();
        QTest::qWait(400);
        take(dialog);
    });
    timer.start(20);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // As a Japanese user sees Qt's own texts.
    LoadQtTranslations(&app, QLocale(QLocale::Japanese, QLocale::Japan));
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    testing_support::TempFolder folder;
    // The rewrites' journals stay with the pictures' files.
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(folder / "state"));
    const std::string data = folder / "VOMTAデータ";
    testing_support::MakeFolder(data);
    const char* names[] = {"測定_0001.qdr",         "測定_0002.qdr",  "測定_0003.qdr", "検査A.qdr",
                           "line-7_2026-11-30.qdr", "backup.qdr.bak", "readme.txt"};
    int n = 0;
    for (const char* name : names)
        testing_support::WriteDataFile(data + "/" + name, ++n % 2 ? 3 : 0);
    QDir::setCurrent(QString::fromStdString(data));

    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    QTest::qWait(500);  // let the tree load its first rows and the frame settle
    bool ok = Save(&form, out + "/start.png");

    auto* edit = form.findChild<QLineEdit*>("Edit1");
    auto* detect = form.findChild<QPushButton*>("Button1");
    edit->setText(QString::fromStdString(data));
    QTest::mouseClick(detect, Qt::LeftButton);
    QTest::qWait(100);
    ok = Save(&form, out + "/detected.png") && ok;

    const std::string big = folder / "ライン7";
    testing_support::MakeFolder(big);
    for (int i = 0; i < 400; ++i)
        testing_support::WriteDataFile(big + "/測定_" + std::to_string(1000 + i) + ".qdr",
                                       i % 3 ? 0 : 5);
    edit->setText(QString::fromStdString(big));
    testing_support::g_readDelayUs = 5000;
    QTimer progressTimer;
    WhenDialogShows(progressTimer, [&](QWidget* dialog) {
        ok = Save(dialog, out + "/progress.png") && ok;
        // Stopping: the window says so until the scan has stopped.
        testing_support::g_readDelayUs = 200000;
        static_cast<QDialog*>(dialog)->reject();
        QTest::qWait(150);
        ok = Save(dialog, out + "/stopping.png") && ok;
        testing_support::g_readDelayUs = 0;
    });
    QTest::mouseClick(detect, Qt::LeftButton);
    testing_support::g_readDelayUs = 0;

    // A long list has the room of a maximised window.
    QTest::mouseClick(detect, Qt::LeftButton);
    form.showMaximized();
    QTest::qWait(500);
    ok = Save(&form, out + "/maximized.png") && ok;
    form.showNormal();
    QTest::qWait(500);

    // A file too short to hold the word: its path and the reason on lines
    // of their own.
    testing_support::WriteDataFile(data + "/測定_0001.qdr", 0, 100);
    edit->setText(QString::fromStdString(data));
    QTimer errorTimer;
    WhenDialogShows(errorTimer, [&](QWidget* box) {
        ok = Save(box, out + "/error.png") && ok;
        static_cast<QMessageBox*>(box)->accept();
    });
    QTest::mouseClick(detect, Qt::LeftButton);

    // A rewrite says how many files it repaired; a detection that finds
    // nothing says so.
    auto* rewrite = form.findChild<QPushButton*>("Button2");
    const std::string line8 = folder / "ライン8";
    testing_support::MakeFolder(line8);
    for (const char* name : {"測定_0001.qdr", "測定_0002.qdr", "測定_0003.qdr"})
        testing_support::WriteDataFile(line8 + "/" + name, 4);
    edit->setText(QString::fromStdString(line8));
    QTest::mouseClick(detect, Qt::LeftButton);
    QTest::mouseClick(rewrite, Qt::LeftButton);
    QTest::qWait(100);
    ok = Save(&form, out + "/rewritten.png") && ok;
    QTest::mouseClick(detect, Qt::LeftButton);
    QTest::qWait(100);
    form.findChild<QWidget*>("ListBox1")->setFocus();
    QTest::qWait(100);
    ok = Save(&form, out + "/nothing.png") && ok;

    // Files passed over for their name's case are said under the rows.
    const std::string upper = line8 + "/測定_0004.QDR";
    testing_support::WriteDataFile(upper, 4);
    testing_support::WriteDataFile(line8 + "/測定_0002.qdr", 4);
    QTest::mouseClick(detect, Qt::LeftButton);
    QTest::qWait(100);
    ok = Save(&form, out + "/passed-over.png") && ok;
    std::remove(upper.c_str());
    testing_support::WriteDataFile(line8 + "/測定_0002.qdr", 0);

    // A folder put in the listed one's place is not rewritten.
    testing_support::WriteDataFile(line8 + "/測定_0001.qdr", 4);
    QTest::mouseClick(detect, Qt::LeftButton);
    const std::string other = folder / "ライン9";
    testing_support::MakeFolder(other);
    std::rename(line8.c_str(), (line8 + "-old").c_str());
    std::rename(other.c_str(), line8.c_str());
    QTimer changedTimer;
    WhenDialogShows(changedTimer, [&](QWidget* box) {
        ok = Save(box, out + "/changed.png") && ok;
        static_cast<QMessageBox*>(box)->accept();
    });
    QTest::mouseClick(rewrite, Qt::LeftButton);

    // A rewrite stopped by an error says what it did before it.
    const std::string line10 = folder / "ライン10";
    testing_support::MakeFolder(line10);
    for (const char* name : {"測定_0001.qdr", "測定_0002.qdr", "測定_0003.qdr"})
        testing_support::WriteDataFile(line10 + "/" + name, 4);
    edit->setText(QString::fromStdString(line10));
    QTest::mouseClick(detect, Qt::LeftButton);
    // The last file met is too short: the two before it are repaired.
    testing_support::WriteDataFile(
        line10 + "/" + testing_support::ListInReaddirOrder(line10).back(), 4, 100);
    QTimer partlyTimer;
    WhenDialogShows(partlyTimer, [&](QWidget* box) {
        ok = Save(box, out + "/partly.png") && ok;
        static_cast<QMessageBox*>(box)->accept();
    });
    QTest::mouseClick(rewrite, Qt::LeftButton);

    // A rewrite whose folder left the path box while it ran says what it did.
    edit->setText(QString::fromStdString(big));
    QTest::mouseClick(detect, Qt::LeftButton);
    testing_support::g_readDelayUs = 5000;
    QTimer leaveTimer;
    WhenDialogShows(leaveTimer, [&](QWidget*) {
        edit->setText(QString::fromStdString(data));
        testing_support::g_readDelayUs = 0;
    });
    QTimer elsewhereTimer;
    QObject::connect(&elsewhereTimer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        elsewhereTimer.stop();
        QTest::qWait(400);
        ok = Save(box, out + "/elsewhere.png") && ok;
        box->accept();
    });
    elsewhereTimer.start(20);
    QTest::mouseClick(rewrite, Qt::LeftButton);

    // Ctrl+Z after a rewrite asks first, then names what it left alone.
    const std::string line11 = folder / "ライン11";
    testing_support::MakeFolder(line11);
    for (const char* name : {"測定_0001.qdr", "測定_0002.qdr", "測定_0003.qdr"})
        testing_support::WriteDataFile(line11 + "/" + name, 4);
    edit->setText(QString::fromStdString(line11));
    QTest::mouseClick(detect, Qt::LeftButton);
    QTest::mouseClick(rewrite, Qt::LeftButton);
    testing_support::WriteDataFile(line11 + "/測定_0002.qdr", 9);
    QTimer undoTimer, reportTimer;
    WhenDialogShows(undoTimer, [&](QWidget* box) {
        ok = Save(box, out + "/undo.png") && ok;
        box->findChild<QPushButton*>(QStringLiteral("Yes"))->click();
        WhenDialogShows(reportTimer, [&](QWidget* report) {
            ok = Save(report, out + "/undo-report.png") && ok;
            static_cast<QDialog*>(report)->accept();
        });
    });
    form.activateWindow();
    QTest::qWait(300);
    QTest::keyClick(form.findChild<QWidget*>("ListBox1"), Qt::Key_Z, Qt::ControlModifier);
    QTest::qWait(100);
    ok = Save(&form, out + "/undone.png") && ok;

    // 「変更履歴」 on Ctrl+H, the rewrite just taken back selected: why it
    // cannot be taken back again shows under the list.
    QTimer historyTimer;
    WhenDialogShows(historyTimer, [&](QWidget* dialog) {
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Down);
        QTest::qWait(100);
        ok = Save(dialog, out + "/history.png") && ok;
        static_cast<QDialog*>(dialog)->reject();
    });
    form.activateWindow();
    QTest::qWait(300);
    QTest::keyClick(form.findChild<QWidget*>("ListBox1"), Qt::Key_H, Qt::ControlModifier);

    // The path box's own menu, in Japanese.
    QMenu* menu = edit->createStandardContextMenu();
    menu->popup(edit->mapToGlobal(QPoint(40, edit->height() / 2)));
    QTest::qWait(300);
    ok = Save(menu, out + "/menu.png") && ok;
    menu->close();
    delete menu;
    return ok ? 0 : 1;
}
