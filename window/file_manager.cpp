#include "window/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#include "window/error_box.h"
#include "window_rules/captions.h"
#include "window_rules/path_text.h"

namespace {

constexpr int kFileManagerTimeoutMs = 5000;
constexpr const char* kDesktopEntry = "io.github.qdrfix.qdrfix.desktop";

// Where the desktop has made this program the default for folders (an old
// package, or a choice in a mimeapps.list), opening the folder would only
// start another window of ours on top of this one.
bool FoldersOpenWithUs() {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) return false;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("inode/directory")});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished();
        return false;
    }
    return query.readAllStandardOutput().trimmed() == kDesktopEntry;
}

void OpenFolder(QWidget* window, const std::string& folder) {
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(window_rules::FileUri(folder)));
    if (!FoldersOpenWithUs() && QDesktopServices::openUrl(url)) return;
    ShowErrorBox(window, QString::fromUtf8(window_rules::kNoFolderOpenerMessage),
                 QString::fromStdString(window_rules::ShownPath(folder)));
}

}  // namespace

void ShowInFileManager(QWidget* window, const std::string& file) {
    const std::string folder = file.substr(0, file.find_last_of('/') + 1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return OpenFolder(window, folder);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QString::fromLatin1(window_rules::FileUri(file))} << QString();
    // Asynchronous: a file manager that is slow to start does not freeze the
    // window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kFileManagerTimeoutMs), window);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, window,
                     [window, watcher, folder] {
                         watcher->deleteLater();
                         if (watcher->isError())
                             RunGuarded(window, [&] { OpenFolder(window, folder); });
                     });
}
