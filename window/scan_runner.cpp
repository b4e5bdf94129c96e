#include "window/scan_runner.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <exception>
#include <thread>

#include "window/override_cursor.h"
#include "window_rules/captions.h"

namespace {

// Swallows what the user does to the window while a scan runs, so that no
// click is queued up for afterwards; painting goes on.
class InputBlocker : public QObject {
public:
    InputBlocker(QWidget* window, repair::ScanProgress& progress)
        : window_(window), progress_(progress) {
        qApp->installEventFilter(this);
    }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Esc stops the scan wherever the focus is in the program.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            progress_.cancel.store(true);
            return true;
        }
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Wheel:
            case QEvent::DragEnter:
            case QEvent::Drop:
            case QEvent::ContextMenu: {
                // Taken at the window itself, before Qt hands a click on to
                // a control and moves the keyboard focus there.
                if (watched == window_->windowHandle()) return true;
                auto* widget = qobject_cast<QWidget*>(watched);
                return widget != nullptr && widget->window() == window_;
            }
            default:
                return false;
        }
    }

private:
    QWidget* window_;
    repair::ScanProgress& progress_;
};

}  // namespace

void RunScanInBackground(QWidget* window, ScanKind kind, const QString& folder,
                         repair::ScanProgress& progress, const std::function<void()>& scan) {
    QEventLoop loop;
    std::atomic<bool> finished{false};
    std::exception_ptr error;
    InputBlocker blocker(window, progress);
    OverrideCursor busy(Qt::WaitCursor);

    struct StopOnExit {
        repair::ScanProgress& progress;
        ~StopOnExit() { progress.cancel.store(true); }
    };
    std::jthread worker([&] {
        try {
            scan();
        } catch (...) {
            error = std::current_exception();
        }
        finished.store(true);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Gone before the worker: on any way out, even an exception here, the
    // scan is told to stop, then waited for, before what it uses goes.
    const StopOnExit stopOnExit{progress};

    // A scan that ends soon looks as if it had run here.
    QTimer::singleShot(window_rules::kProgressDelayMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!finished.load()) {
        busy.end();
        ScanProgressDialog dialog(window, kind, folder, progress);
        dialog.show();
        while (!finished.load()) loop.exec();
    }
    worker.join();
    if (error) std::rethrow_exception(error);
}
