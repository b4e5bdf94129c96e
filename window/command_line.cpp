/*
 * Turns the program's arguments into a CommandLine: either a text with a status, 2 for a refused
 * command and 0 for help or version, or the folder to start with and whether to detect at once.
 * The toolkit's own options are registered too, so that they and their values are recognized, but
 * their values are not used here. Nothing is printed and the process is not ended; that is left to
 * the caller.
 */
#include "window/command_line.h"

#include <QCommandLineParser>

namespace {

// The options that QApplication takes out of the command line itself; known
// here so that they are not refused, and listed by --help-all.
struct QtOption {
    const char* name;
    const char* valueName;  // empty for a flag
    const char* description;
};
constexpr QtOption kQtOptions[] = {
    {"platform", "platformName[:options]", "QPA plugin (xcb, wayland, offscreen, ...)."},
    {"platformpluginpath", "path", "Path to the platform plugins."},
    {"platformtheme", "theme", "Platform theme."},
    {"plugin", "plugin", "Additional plugins to load, can be specified multiple times."},
    {"qwindowgeometry", "geometry",
     "Window geometry for the main window, using the X11-syntax, like 100x100+50+50."},
    {"qwindowicon", "icon", "Default window icon."},
    {"qwindowtitle", "title", "Title of the first window."},
    {"reverse", "", "Sets the application's layout direction to right-to-left."},
    {"session", "session", "Restores the application from an earlier session."},
    {"display", "display", "Display name, overrides $DISPLAY (X11)."},
    {"name", "name", "Instance name according to ICCCM 4.1.2.5 (X11)."},
    {"nograb", "", "Disable mouse grabbing (useful in debuggers) (X11)."},
    {"dograb", "", "Force mouse grabbing (even when running in a debugger) (X11)."},
    {"visual", "id", "ID of the X11 Visual to use."},
    {"geometry", "geometry", "Alias for --qwindowgeometry."},
    {"icon", "icon", "Alias for --qwindowicon."},
    {"title", "title", "Alias for --qwindowtitle."},
    {"style", "style", "Sets the application GUI style (Fusion, Windows, ...)."},
    {"stylesheet", "stylesheet", "Sets the application style sheet."},
    {"widgetcount", "", "Prints the number of widgets left undestroyed at exit."},
    {"qmljsdebugger", "options", "Activates the QML/JS debugger."},
};

// Hidden options are still parsed, so `shown` affects just the help text.
void AddQtOptions(QCommandLineParser& parser, bool shown) {
    for (const QtOption& qt : kQtOptions) {
        // An empty value name makes a flag, which leaves the next word alone. Otherwise that word
        // is the option's value: in `-platform offscreen DIR`, `offscreen` goes with the option
        // and DIR alone counts as a folder.
        QCommandLineOption option(QString::fromLatin1(qt.name), QString::fromLatin1(qt.description),
                                  QString::fromLatin1(qt.valueName));
        if (!shown) option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments, const QString& version) {
    QCommandLineParser parser;
    // Qt's own options are words after one dash: -platform, -style.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Find and repair broken VOMTA .qdr data files in a window."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption detect(
        QStringLiteral("detect"),
        QStringLiteral("Put FOLDER in the path box and detect its bad files at once; nothing is "
                       "rewritten until 「書替開始」 is pressed."),
        QStringLiteral("FOLDER"));
    parser.addOption(detect);
    parser.addPositionalArgument(QStringLiteral("FOLDER"),
                                 QStringLiteral("The folder to put in the path box at start."),
                                 QStringLiteral("[FOLDER]"));
    // Looked up in the raw list because the options' visibility is settled when they are added,
    // before anything is parsed.
    const bool helpAll = arguments.contains(QStringLiteral("--help-all"));
    AddQtOptions(parser, helpAll);
    CommandLine result;
    // Unlike process(), parse() reports an error by its return value instead of exiting. It skips
    // the first argument, so `arguments` must begin with the program's name. The order of the
    // branches matters: help and version win over a surplus folder, but not over an unknown
    // option.
    if (!parser.parse(arguments)) {
        result = {true, 2, QStringLiteral("qdrfix: ") + parser.errorText() + QLatin1Char('\n'), {}};
    } else if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot name the program.
        QString text = parser.helpText();
        text.replace(QStringLiteral("<executable_name>"), QStringLiteral("qdrfix"));
        result = {true, 0, text, {}};
    } else if (parser.isSet(versionOption)) {
        result = {true, 0, QStringLiteral("qdrfix ") + version + QLatin1Char('\n'), {}};
    } else if (parser.positionalArguments().size() + (parser.isSet(detect) ? 1 : 0) > 1 ||
               parser.values(detect).size() > 1) {
        result = {true, 2, QStringLiteral("qdrfix: one folder at most\n"), {}};
    } else if (parser.isSet(detect)) {
        result.folder = parser.value(detect);
        result.detect = true;
    } else if (!parser.positionalArguments().isEmpty()) {
        // Without `--detect` the folder is just filled in, and `detect` keeps its default. With no
        // folder at all the result stays as it was constructed.
        result.folder = parser.positionalArguments().front();
    }
    return result;
}
