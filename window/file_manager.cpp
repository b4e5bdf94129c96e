#include "window/file_manager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <utility>

#include "window/error_box.h"
#include "window/override_cursor.h"
#include "window_rules/captions.h"
#include "window_rules/path_text.h"

namespace {

constexpr const char* kService = "org.freedesktop.FileManager1";
constexpr const char* kDesktopEntry = "io.github.qdrfix.qdrfix.desktop";
// The bus itself answers at once; only a hung bus takes longer.
constexpr int kBusTimeoutMs = 2000;
constexpr int kXdgMimeTimeoutMs = 3000;

// Shown from the click until the desktop has answered, however that ends.
using Busy = std::shared_ptr<OverrideCursor>;

// A file manager owns the name now, or the bus can start one. Asking an
// unregistered name would only wait for the bus to give up.
bool FileManagerRegistered(const QDBusConnection& bus) {
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon == nullptr) return false;
    daemon->setTimeout(kBusTimeoutMs);
    const QString service = QString::fromLatin1(kService);
    const QDBusReply<bool> owned = daemon->isServiceRegistered(service);
    if (owned.isValid() && owned.value()) return true;
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

// No reply yet: the file manager may still be starting and show the file.
bool MayStillSucceed(const QDBusError& error) {
    switch (error.type()) {
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::Disconnected:
            return true;
        default:
            return false;
    }
}

void ShowNoOpener(QWidget* window, const std::string& folder) {
    ShowErrorBox(window, QString::fromUtf8(window_rules::kNoFolderOpenerMessage),
                 QString::fromStdString(window_rules::ShownPath(folder)));
}

// xdg-open says by its status whether anything could open the folder; Qt,
// which only starts it, would take a desktop with no handler for folders
// for success and show nothing at all. The process is nobody's child: a
// file manager that xdg-open runs in its place must outlive this window.
void OpenWithXdgOpen(QWidget* window, const QString& xdgOpen, const std::string& folder,
                     const QUrl& url) {
    auto* opener = new QProcess;
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(opener, &QProcess::finished, window,
                     [window, opener, folder](int status, QProcess::ExitStatus how) {
                         opener->deleteLater();
                         if (how != QProcess::NormalExit || status != 0)
                             RunGuarded(window, [&] { ShowNoOpener(window, folder); });
                     });
    QObject::connect(opener, &QProcess::errorOccurred, window,
                     [window, opener, folder](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart) return;
                         opener->deleteLater();
                         RunGuarded(window, [&] { ShowNoOpener(window, folder); });
                     });
    opener->start(xdgOpen, {QString::fromLatin1(url.toEncoded())});
}

void OpenFolderWith(QWidget* window, const std::string& folder, bool foldersOpenWithUs) {
    if (foldersOpenWithUs) return ShowNoOpener(window, folder);
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(window_rules::FileUri(folder)));
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty()) return OpenWithXdgOpen(window, xdgOpen, folder, url);
    if (!QDesktopServices::openUrl(url)) ShowNoOpener(window, folder);
}

// Where the desktop has made this program the default for folders (an old
// package, or a choice in a mimeapps.list), opening the folder would only
// start another window of ours on top of this one. The query runs beside
// the window, which stays responsive.
void OpenFolder(QWidget* window, const std::string& folder, Busy busy) {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) return OpenFolderWith(window, folder, false);
    auto* query = new QProcess(window);
    auto* limit = new QTimer(query);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, query, &QProcess::kill);
    // Either finished, or failed to start: Qt emits one of the two.
    auto decide = [window, query, folder, busy = std::move(busy)] {
        query->deleteLater();
        const bool ours = query->exitStatus() == QProcess::NormalExit &&
                          query->readAllStandardOutput().trimmed() == kDesktopEntry;
        RunGuarded(window, [&] { OpenFolderWith(window, folder, ours); });
    };
    QObject::connect(query, &QProcess::finished, window, decide);
    QObject::connect(query, &QProcess::errorOccurred, window,
                     [decide](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) decide();
                     });
    query->start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                           QStringLiteral("inode/directory")});
    limit->start(kXdgMimeTimeoutMs);
}

}  // namespace

void ShowInFileManager(QWidget* window, const std::string& file,
                       std::chrono::milliseconds answerWithin) {
    const std::string folder = file.substr(0, file.find_last_of('/') + 1);
    auto busy = std::make_shared<OverrideCursor>(Qt::BusyCursor);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !FileManagerRegistered(bus))
        return OpenFolder(window, folder, std::move(busy));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(kService), QStringLiteral("/org/freedesktop/FileManager1"),
        QString::fromLatin1(kService), QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(window_rules::FileUri(file))} << QString();
    // Asynchronous: a file manager that is slow to start does not freeze the
    // window.
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(call, static_cast<int>(answerWithin.count())), window);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, window,
                     [window, watcher, folder, busy] {
                         watcher->deleteLater();
                         // An answer that is an error means it was not shown;
                         // no answer may yet mean it will be.
                         if (watcher->isError() && !MayStillSucceed(watcher->error()))
                             RunGuarded(window, [&] { OpenFolder(window, folder, busy); });
                     });
}

void OpenInFileManager(QWidget* window, const std::string& folder) {
    OpenFolder(window, folder, std::make_shared<OverrideCursor>(Qt::BusyCursor));
}
