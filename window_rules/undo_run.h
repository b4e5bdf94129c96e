#pragma once

// Taking back a rewrite the window made, as `qdrfix-cli undo` does: every
// check of the core's undo, and a journal of its own, so that the undo can
// itself be undone.

#include <string>
#include <vector>

#include "repair/journal/journal.h"
#include "repair/walk/folder_scan.h"

namespace window_rules {

// Undoes the run that `journal` records, keeping this undo's journal in
// `journalFolder`. The path of each file restored is appended to
// `restored`, also when it stops early. Throws what stops it (ScanCancelled
// once `progress.cancel` is set, repair::Error), the own journal ended to
// say so.
repair::UndoReport UndoRewrite(const std::string& journal, const std::string& journalFolder,
                               repair::ScanProgress& progress, std::vector<std::string>& restored);

// What undo left alone or was unsure of, one line of words per file.
struct UndoNote {
    std::string path;  // the file system's bytes
    std::string why;   // UTF-8
};
std::vector<UndoNote> UndoNotes(const repair::UndoReport& report);

}  // namespace window_rules
