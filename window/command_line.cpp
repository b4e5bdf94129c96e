#include "window/command_line.h"

#include <QCommandLineParser>

CommandLine ParseCommandLine(const QStringList& arguments, const QString& version) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Find and repair broken VOMTA .qdr data files in a window."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("The folder to put in the path box at start."),
                                 QStringLiteral("[FOLDER]"));
    CommandLine result;
    if (!parser.parse(arguments)) {
        result = {true, 2, QStringLiteral("qdrfix: ") + parser.errorText() + QLatin1Char('\n'), {}};
    } else if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot name the program.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("qdrfix"));
        result = {true, 0, text, {}};
    } else if (parser.isSet(versionOption)) {
        result = {true, 0, QStringLiteral("qdrfix ") + version + QLatin1Char('\n'), {}};
    } else if (parser.positionalArguments().size() > 1) {
        result = {true, 2, QStringLiteral("qdrfix: one folder at most\n"), {}};
    } else if (!parser.positionalArguments().isEmpty()) {
        result.folder = parser.positionalArguments().front();
    }
    return result;
}
