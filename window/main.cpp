#include <QApplication>
#include <QFile>
#include <QList>
#include <QLocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "repair/walk/folder_scan.h"
#include "window/command_line.h"
#include "window/main_form.h"
#include "window/translations.h"
#include "window_rules/path_text.h"

namespace {

// What Qt says while it starts: kept back, so that a display that cannot be
// reached ends the program with one clear line instead of an abort.
QtMessageHandler g_qtHandler = nullptr;
QList<std::pair<QtMsgType, std::pair<QString, QString>>> g_startMessages;

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        g_startMessages.append({type, {QString::fromUtf8(context.category), message}});
        return;
    }
    QString why = QStringLiteral("no display could be reached");
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        why = QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    else if (!g_startMessages.isEmpty())
        why = g_startMessages.front().second.second;
    std::fprintf(stderr, "qdrfix: cannot open the window: %s\n", why.toLocal8Bit().constData());
    std::_Exit(2);
}

}  // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    // Read as the path box shows them, so that a folder's bytes come back
    // whole from its <NN>.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromStdString(window_rules::ShownPath(argv[i]));
    const CommandLine commandLine = ParseCommandLine(arguments, QStringLiteral(QDRFIX_VERSION));
    if (commandLine.exitNow) {
        std::fputs(commandLine.output.toLocal8Bit().constData(),
                   commandLine.exitStatus == 0 ? stdout : stderr);
        return commandLine.exitStatus;
    }

    // A journal grown past RLIMIT_FSIZE is a failed write, said in the
    // window, never a silent death.
    std::signal(SIGXFSZ, SIG_IGN);
    repair::RaiseHandleLimit();
    g_qtHandler = qInstallMessageHandler(WhileStarting);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_qtHandler);
    for (const auto& [type, text] : g_startMessages) {
        const QByteArray category = text.first.toUtf8();
        const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        qt_message_output(type, context, text.second);
    }
    g_startMessages.clear();
    // The window's own texts are Japanese; Qt's follow the user's language.
    LoadQtTranslations(&app, QLocale::system());

    TForm1 form1;
    if (!commandLine.folder.isEmpty())
        form1.UseFolder(window_rules::PathOfShown(commandLine.folder.toStdString()));
    form1.show();
    if (commandLine.detect) form1.DetectOnceShown();
    return app.exec();
}
