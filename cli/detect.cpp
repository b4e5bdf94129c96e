#include <cstddef>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/progress_line.h"

namespace cli {

int Detect(const Settings& settings, const repair::ScanOptions& options) {
    bool foundBad = false;
    std::vector<std::string> badFiles;
    ProgressLine line(*options.progress, Counting::Detect, ProgressShown(settings));
    for (const std::string& folder : settings.folders) {
        // Each folder's own finds only, so that nothing is printed twice.
        badFiles.clear();
        try {
            repair::FindBadFiles(folder, options, badFiles, true);
        } catch (const std::exception& e) {
            PrintPaths(settings, badFiles);  // what was found before the error stays listed
            FlushOutput();
            PrintError(e);
            return FailedStatus(e);
        }
        PrintPaths(settings, badFiles);
        foundBad = foundBad || !badFiles.empty();
    }
    if (!FlushOutput()) return kFailed;
    if (const std::size_t passedOver = options.progress->otherCase.load(); passedOver > 0)
        PrintPassedOver(passedOver);
    return foundBad ? kFoundBad : kClean;
}

}  // namespace cli
