#pragma once

// qdrfix-cli's commands. Each returns the program's exit status.

#include "cli/command_line.h"
#include "repair/walk/folder_scan.h"

namespace cli {

// Lists the bad files of each folder on standard output.
int Detect(const Settings& settings, const repair::ScanOptions& options);
// Resets the bad files of each folder, with a journal unless told not to.
int Rewrite(const Settings& settings, const repair::ScanOptions& options);
// Puts back what a rewrite's journal says it wrote.
int Undo(const Settings& settings, repair::ScanProgress& progress);
// The runs whose journals are kept, oldest first.
int ListRuns(const Settings& settings);
// What the run of one journal changed, file by file.
int ShowRun(const Settings& settings);

}  // namespace cli
