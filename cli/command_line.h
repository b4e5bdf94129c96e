#pragma once

// What qdrfix-cli was asked to do, read from its command line.

#include <string>
#include <vector>

#include "repair/file_values.h"

namespace cli {

enum class Command { Detect, Rewrite, Undo, ListJournals, ShowJournal };

struct Settings {
    Command command = Command::Detect;
    bool recursive = false;
    bool clearAttributes = false;
    bool nullTerminated = false;
    bool noJournal = false;
    bool utf8 = false;
    // List each file written, once confirmed (-v).
    bool verbose = false;
    // The progress line: forced on, or off; else where standard error is a
    // terminal.
    bool progress = false;
    bool noProgress = false;
    // Each given folder once, in the order given.
    std::vector<std::string> folders;
    // Their identities, where they could be opened: the folders a scan under
    // -r does not enter, as they are scanned by themselves.
    std::vector<repair::FolderId> given;
    // The journal to undo or show: its path.
    std::string journal;
    std::string journalFolder;  // where this run's journal goes, and where journals are looked for
    bool journalFolderGiven = false;
    std::string trustJournalOf;
};

// Reads the command line into `settings`. Returns -1 where the command is to
// run, else the status to end with at once (after help, the version, or a
// wrong command line, which it has printed).
int ReadCommandLine(int argc, char** argv, Settings& settings);

}  // namespace cli
