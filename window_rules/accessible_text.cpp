#include "window_rules/accessible_text.h"

#include "window_rules/captions.h"

namespace window_rules {

std::string ResultListDescription(std::size_t rows, const std::string& emptyText) {
    if (rows == 0) return emptyText;
    return std::to_string(rows) + " 件の不良qdrファイル";
}

std::string ProgressDescription(ScanKind kind, const std::string& examined,
                                const std::string& bad) {
    return std::string(kExaminedLabel) + " " + examined + "、" +
           (kind == ScanKind::Detect ? kBadFoundLabel : kRewrittenLabel) + " " + bad;
}

}  // namespace window_rules
