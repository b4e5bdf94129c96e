#pragma once

#include <QString>
#include <QStringList>

// What the window's command line asks for. Parsed before any window exists,
// so that --help and --version work without a display.
struct CommandLine {
    bool exitNow = false;  // --help, --version or a wrong command line
    int exitStatus = 0;
    QString output;  // for standard output, or for standard error when status != 0
    QString folder;  // for the path box; empty: the program's folder
    // --detect FOLDER: detect at once, as 「不良qdr検出」 does; a rewrite
    // still waits for 「書替開始」.
    bool detect = false;
};

CommandLine ParseCommandLine(const QStringList& arguments, const QString& version);
