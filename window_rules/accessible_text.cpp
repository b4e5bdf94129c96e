/*
 * Joins captions and counts into sentences to be read out, and picks the captions that depend on
 * the kind of scan. ProgressDescription takes its second caption from CountLabel.
 */
#include "window_rules/accessible_text.h"

#include "window_rules/captions.h"

namespace window_rules {

std::string ResultListDescription(std::size_t rows, const std::string& emptyText,
                                  const std::string& note) {
    if (rows == 0) return emptyText;
    // 1234 rows with no note give "1,234 件の不良qdrファイル", without a line break after it.
    return CountText(rows) + " 件の不良qdrファイル" + (note.empty() ? "" : "\n" + note);
}

const char* ProgressTitle(ScanKind kind) {
    switch (kind) {
        case ScanKind::Detect:
            return kDetectingTitle;
        case ScanKind::Rewrite:
            return kRewritingTitle;
        case ScanKind::Undo:
            return kUndoingTitle;
    }
    // Reached only by a value outside the three kinds; without a default, compilers can warn of an
    // unhandled one.
    return "";
}

const char* CountLabel(ScanKind kind) {
    switch (kind) {
        case ScanKind::Detect:
            return kBadFoundLabel;
        case ScanKind::Rewrite:
            return kRewrittenLabel;
        case ScanKind::Undo:
            return kRestoredLabel;
    }
    return "";
}

std::string ProgressDescription(ScanKind kind, const std::string& examined,
                                const std::string& bad) {
    return std::string(kExaminedLabel) + " " + examined + "、" + CountLabel(kind) + " " + bad;
}

}  // namespace window_rules
