// Measures the window against its own scan: a detection of 100,000 bad files
// from Button1's click to the list painted, against the detect scan alone;
// and the program's start to the window shown, against a bare QWidget.
//
//   window_bench [--entries N] [--runs N]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "repair/walk/folder_scan.h"
#include "window/main_form.h"

// Compares by running the same program in two roles. For the start figures, TimeToShown spawns
// this program again with a --start-... argument; ShowAndExit in that child shows one window and
// prints the clock, and the parent subtracts its own earlier reading. For the detect figure, the
// form runs inside this process on a generated folder, and one click is timed against a direct
// call of the scan. The child flags are checked first in main, and the platform variable is set
// before the first spawn.
extern char** environ;

namespace {

// Child modes: start, show the window, wait until it is on screen, exit.
enum class StartMode { Form, Bare, Label };

int ShowAndExit(int argc, char** argv, StartMode mode) {
    QApplication app(argc, argv);
    // Declared after app so that it is destroyed first: a widget must not outlive its
    // QApplication.
    std::unique_ptr<QWidget> window;
    if (mode == StartMode::Form) {
        window = std::make_unique<TForm1>();
    } else {
        window = std::make_unique<QWidget>();
        window->resize(618, 301);
        // The same font and one line of text: what any window with text pays.
        if (mode == StartMode::Label) {
            window->setFont(WindowFont());
            // The window is the label's parent and deletes it.
            new QLabel(QStringLiteral("検索するqdrﾌｧｲﾙの有る ﾌｫﾙﾀﾞを入れて下さい。"), window.get());
        }
    }
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return 1;
    // The parent reads this clock too: teardown is not part of the start.
    std::printf("%.9f\n", bench::NowSeconds());
    // A pipe is block-buffered, so without this the number would leave only at exit, after the
    // teardown.
    std::fflush(stdout);
    return 0;
}

// Seconds from spawning the program to its window being on screen.
double TimeToShown(const char* self, const char* mode) {
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode), nullptr};
    pid_t pid;
    // Read before the spawn, so that creating the process and loading its libraries count.
    const double start = bench::NowSeconds();
    if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char text[64] = {};
    // Blocks until the child prints or ends. The parent's own write end has to be closed by now,
    // or a child that dies silently would never give end of file. The byte held back keeps the
    // text NUL-terminated for strtod.
    const ssize_t got = ::read(out[0], text, sizeof text - 1);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", self, mode);
        std::exit(1);
    }
    // A child printing 105.250000000 after a start at 105.0 gives 0.25 seconds.
    return std::strtod(text, nullptr) - start;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--start-form")
        return ShowAndExit(argc, argv, StartMode::Form);
    if (argc == 2 && std::string(argv[1]) == "--start-bare")
        return ShowAndExit(argc, argv, StartMode::Bare);
    if (argc == 2 && std::string(argv[1]) == "--start-label")
        return ShowAndExit(argc, argv, StartMode::Label);
    std::size_t entries = 100000;
    int runs = 11;
    // Words are taken in pairs: with "--entries 500 --runs", the last word has no value and is not
    // looked at.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--entries")
            entries = std::stoul(argv[i + 1]);
        else if (arg == "--runs")
            runs = std::atoi(argv[i + 1]);
    }
    // Has to precede both the spawns, which hand environ to the children, and the QApplication
    // below, which picks its platform when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    std::printf(
        "qdrfix window benchmark: platform %s, warm cache, median of %d alternating runs\n\n",
        qgetenv("QT_QPA_PLATFORM").constData(), runs);
    const auto noSetup = [] {};
    const auto startTimes = [&](const char* mode, const char* reference) {
        return bench::CompareMeasured(
            runs, [&] { return TimeToShown(argv[0], mode); },
            [&] { return TimeToShown(argv[0], reference); });
    };
    const bench::Comparison bare = startTimes("--start-form", "--start-bare");
    std::printf("start to shown:  qdrfix window %7.1f ms, bare QWidget %7.1f ms, ratio %.3fx\n",
                bare.a * 1e3, bare.b * 1e3, bare.ratio);
    const bench::Comparison label = startTimes("--start-form", "--start-label");
    std::printf(
        "start to shown:  qdrfix window %7.1f ms, QWidget with one Japanese QLabel "
        "%7.1f ms, ratio %.3fx\n",
        label.a * 1e3, label.b * 1e3, label.ratio);
    std::fflush(stdout);

    const std::string parent = bench::MakeTempParent();
    // Each entry must come out bad, as the row count is checked against entries below.
    const bench::BenchFolder folder = bench::MakeBenchFolder(parent, entries, 99, 1.0, 0.0);
    QApplication app(argc, argv);
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    // findChild goes by object name and gives null when none matches, so a rename in the form must
    // be repeated here.
    auto* edit = form.findChild<QLineEdit*>("Edit1");
    auto* detect = form.findChild<QPushButton*>("Button1");
    auto* list = form.findChild<QListView*>("ListBox1");
    edit->setText(QString::fromStdString(folder.path));

    std::vector<std::string> found;
    const auto scanAlone = [&] {
        repair::FindBadFiles(folder.path, repair::kWindowScan, found, true);
    };
    // repaint() paints at once, where update() would only queue it; the events still posted are
    // then handled inside the timed span.
    const auto clickAndPaint = [&] {
        QTest::mouseClick(detect, Qt::LeftButton);
        list->viewport()->repaint();
        QCoreApplication::processEvents();
    };
    // One untimed pass of each warms the cache and fills the list for the check that follows.
    scanAlone();
    clickAndPaint();
    if (list->model()->rowCount() != static_cast<int>(entries)) {
        std::fprintf(stderr, "the list shows %d of %zu\n", list->model()->rowCount(), entries);
        return 1;
    }
    const bench::Comparison d = bench::Compare(runs, noSetup, clickAndPaint, scanAlone);
    std::printf("detect %zu bad:  click to painted %8.1f ms, scan alone %8.1f ms, ratio %.3fx\n",
                entries, d.a * 1e3, d.b * 1e3, d.ratio);
    bench::RemoveTree(parent);
    return 0;
}
