// Makes the README's pictures: the window at start, after a detection, and
// its error box. Usage: window_screenshots OUTPUT_FOLDER
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "tests/temp_folder.h"
#include "window/main_form.h"

namespace {

bool Save(QWidget* widget, const QString& path) {
    if (widget->grab().save(path)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    testing_support::TempFolder folder;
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
    QTest::qWait(300);  // let the tree load its first rows
    bool ok = Save(&form, out + "/start.png");

    auto* edit = form.findChild<QLineEdit*>("Edit1");
    auto* detect = form.findChild<QPushButton*>("Button1");
    edit->setText(QString::fromStdString(data));
    QTest::mouseClick(detect, Qt::LeftButton);
    QTest::qWait(100);
    ok = Save(&form, out + "/detected.png") && ok;

    const std::string locked = data + "/測定_0001.qdr";
    ::chmod(locked.c_str(), 0444);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        timer.stop();
        QTest::qWait(50);
        ok = Save(box, out + "/error.png") && ok;
        box->accept();
    });
    timer.start(20);
    QTest::mouseClick(detect, Qt::LeftButton);
    return ok ? 0 : 1;
}
