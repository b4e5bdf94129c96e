// A rewrite with its journal: the journal says how it ended, and a run that
// wrote nothing leaves none.
#include <exception>

#include "repair/error.h"
#include "repair/journal/journal.h"

namespace repair {

void RewriteWithJournal(const std::string& folder, const ScanOptions& options,
                        const std::string& journalFolder, std::vector<std::string>* resetFiles,
                        std::string* journalPath) {
    // Refused before the Journal is made, so this error involves no journal.
    if (folder.empty()) throw Error(kNoFolderMessage);
    std::string flags;
    if (options.recurse) flags += "recursive";
    if (options.clearAttributes) flags += flags.empty() ? "clear-attributes" : " clear-attributes";
    Journal journal(journalFolder, {"rewrite", folder, flags, {}});
    // The caller's options are const, so the journal is attached to a copy, which must not outlive
    // it.
    ScanOptions journaled = options;
    journaled.journal = &journal;
    const auto end = [&](Journal::Ending ending, const std::string& message = {}) {
        // The path is handed out only when End returns true, and journalPath may be null.
        if (journal.End(ending, message) && journalPath != nullptr) *journalPath = journal.path();
    };
    try {
        RewriteBadFiles(folder, journaled, resetFiles);
    } catch (const ScanCancelled&) {
        // An Error from closing the journal is dropped here, so the caller gets the exception that
        // stopped the rewrite.
        try {
            end(Journal::Ending::Cancelled);
        } catch (const Error&) {
        }
        throw;
    } catch (const std::exception& e) {
        try {
            end(Journal::Ending::Failed, e.what());
        } catch (const Error&) {
        }
        throw;
    }
    // Outside the try, so an error from this call reaches the caller and is not noted as a failed
    // rewrite.
    end(Journal::Ending::Completed);
    PruneJournals(journalFolder, NowNanoseconds());
}

}  // namespace repair
