#include <QApplication>
#include <QFile>
#include <cstdio>

#include "window/command_line.h"
#include "window/main_form.h"

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
    const CommandLine commandLine = ParseCommandLine(arguments, QStringLiteral(QDRFIX_VERSION));
    if (commandLine.exitNow) {
        std::fputs(commandLine.output.toLocal8Bit().constData(),
                   commandLine.exitStatus == 0 ? stdout : stderr);
        return commandLine.exitStatus;
    }

    QApplication app(argc, argv);
    TForm1 form1;
    if (!commandLine.folder.isEmpty()) form1.UseFolder(commandLine.folder);
    form1.show();
    return app.exec();
}
