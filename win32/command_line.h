#pragma once

#include <string>
#include <vector>

// What qdrfix.exe's command line asks for: `qdrfix.exe [FOLDER]`,
// `qdrfix.exe --detect FOLDER`, or help,
// or the version.
struct CommandLine {
    bool exitNow = false;  // --help, --version or a wrong command line
    int exitStatus = 0;
    std::wstring output;  // what to tell the user before ending
    std::wstring folder;  // for the path box; empty: the program's folder
    // --detect FOLDER: detect at once, as 「不良qdr検出」 does; a rewrite
    // still waits for 「書替開始」.
    bool detect = false;
};

// `arguments` without the program's own name.
CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments,
                             const std::wstring& version);

// Writes `text` where the user who started the program reads it: the
// standard stream when it leads somewhere, else the console of the parent
// process, else a message box.
void Tell(const std::wstring& text, bool isError);
