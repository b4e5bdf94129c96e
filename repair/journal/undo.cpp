// Undo, and a rewrite with its journal: what reads and writes data files on
// the journal's behalf, through the same file layer as every scan.
#include <exception>
#include <unordered_set>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"

namespace repair {

UndoReport UndoJournal(const std::string& path, Journal& own) {
    const JournalRun run = ReadJournal(path);
    UndoReport report;
    // A file noted twice was looked at again before its write: the last
    // line is the state it was written from.
    std::unordered_set<std::string> seen;
    for (auto it = run.files.rbegin(); it != run.files.rend(); ++it) {
        const files::FileRecord& was = *it;
        const std::string key =
            std::to_string(was.device) + ':' + std::to_string(was.file) + ':' + was.path;
        if (!seen.insert(key).second) continue;
        const auto leave = [&](const std::string& why) {
            report.leftAlone.emplace_back(was.path, why);
        };
        // Opened as the rewrite opens a data file: read-write, exclusive,
        // never through a link, only a regular file its owner may write.
        files::FileRecord now;
        files::DataFile file;
        try {
            files::SharedFolder folder;
            files::FileName name;
            files::NameAtPath(was.path, folder, name);
            files::FileRecord identity;
            file = files::OpenDataFile(folder, name, was.path, false, false, identity);
            now = files::RecordOf(file, identity, was.path, files::ReadStatusWord(file, was.path));
        } catch (const Error& e) {
            leave(e.cause() == Cause::Locked           ? "locked by another process"
                  : e.cause() == Cause::SymbolicLink   ? "now a symbolic link"
                  : e.cause() == Cause::NotRegularFile ? "no longer a regular file"
                  : e.cause() == Cause::TooShort       ? "now shorter than 110 bytes"
                  : e.cause() == Cause::ReadOnly       ? "now read-only"
                  : e.errorNumber() == 0               ? "cannot be opened"
                                         : "cannot be opened: " + SystemErrorText(e.errorNumber()));
            continue;
        }
        if (now.device != was.device || now.file != was.file) {
            leave("another file has this name now");
            continue;
        }
        if (now.size != was.size) {
            leave("its size changed from " + std::to_string(was.size) + " to " +
                  std::to_string(now.size) + " bytes");
            continue;
        }
        if (now.oldWord == was.oldWord) {
            ++report.alreadyAsBefore;
            continue;
        }
        if (now.oldWord != was.newWord) {
            leave("its status word is " + std::to_string(now.oldWord) + ", not " +
                  std::to_string(was.newWord) + " as written");
            continue;
        }
        now.newWord = was.oldWord;
        own.Cover(now);
        files::WriteStatusWord(file, was.path, was.oldWord);
        files::FlushAndClose(file, was.path);
        ++report.restored;
    }
    return report;
}

void RewriteWithJournal(const std::string& folder, const ScanOptions& options,
                        const std::string& journalFolder, std::vector<std::string>* resetFiles) {
    if (folder.empty()) throw Error(kNoFolderMessage);
    std::string flags;
    if (options.recurse) flags += "recursive";
    if (options.clearAttributes) flags += flags.empty() ? "clear-attributes" : " clear-attributes";
    Journal journal(journalFolder, {"rewrite", folder, flags});
    ScanOptions journaled = options;
    journaled.journal = &journal;
    try {
        RewriteBadFiles(folder, journaled, resetFiles);
    } catch (const ScanCancelled&) {
        try {
            journal.Finish(Journal::Ending::Cancelled);
        } catch (const Error&) {
        }
        throw;
    } catch (const std::exception& e) {
        try {
            journal.Finish(Journal::Ending::Failed, e.what());
        } catch (const Error&) {
        }
        throw;
    }
    journal.Finish(Journal::Ending::Completed);
    PruneJournals(journalFolder, NowNanoseconds());
}

}  // namespace repair
