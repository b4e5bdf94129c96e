// The journal's writer: each record on storage before its write, each
// fact after it.
#include "repair/journal/journal.h"

#include <chrono>
#include <utility>

#include "repair/journal/journal_lines.h"
#include "repair/platform/journal_io.h"

#ifndef QDRFIX_VERSION
#define QDRFIX_VERSION "unknown"
#endif

namespace repair {

std::string DefaultJournalFolder() { return journal_io::DefaultFolder(); }

std::int64_t NowNanoseconds() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

Journal::Journal(const std::string& folder, const RunHeader& header) {
    if (folder.empty()) throw Error("変更記録を置くフォルダがわかりません", "", Cause::Journal, 0);
    const std::int64_t now = NowNanoseconds();
    int error = 0;
    std::string refusal;
    for (int attempt = 0; attempt < 100 && !handle_.valid(); ++attempt) {
        const std::string name = journal_lines::FileNameFor(now, attempt);
        path_ = folder;
        path_.append(1, journal_io::Separator()).append(name);
        bool nameTaken = false;
        handle_ = journal_io::CreateNew(folder, name, error, nameTaken, refusal);
        if (!handle_.valid() && !nameTaken) break;
    }
    if (!refusal.empty())
        throw Error("変更記録のフォルダ " + folder + " は使えません: " + refusal, folder,
                    Cause::UntrustedJournalFolder);
    if (!handle_.valid()) {
        // The file that stands where a folder must be, with the system's
        // code for that, rather than a journal not found.
        if (int notFolder = 0; error != 0) {
            const std::string inTheWay = journal_io::FileInTheWay(folder, notFolder);
            if (!inTheWay.empty())
                throw Error(JournalErrorMessage(path_), inTheWay, Cause::Journal, notFolder);
        }
        throw Error(JournalErrorMessage(path_), path_, Cause::Journal, error);
    }
    std::string text = std::string(journal_lines::kMagic) +
                       "\nversion " QDRFIX_VERSION "\ncommand " + header.command + "\nstarted " +
                       JournalTime(now) + "\nfolder " +
                       EscapeJournalText(journal_io::Absolute(header.folder)) + "\noptions " +
                       EscapeJournalText(header.options.empty() ? "-" : header.options) +
                       "\nuser " + EscapeJournalText(journal_io::UserName()) + "\nhost " +
                       EscapeJournalText(journal_io::HostName()) + "\n";
    // Device numbers hold only within one boot of one machine.
    if (const std::string boot = journal_io::BootId(); !boot.empty())
        text += "boot " + EscapeJournalText(boot) + "\n";
    if (!header.undoes.empty())
        text += "undoes " + EscapeJournalText(journal_io::Absolute(header.undoes)) + "\n";
    Append(text);
    // The new name must outlast a crash as well as its contents.
    journal_io::SyncFolder(folder);
}

Journal::~Journal() = default;

void Journal::Fail(int errorNumber) {
    broken_ = true;
    throw Error(JournalErrorMessage(path_), path_, Cause::Journal, errorNumber);
}

void Journal::Append(const std::string& text) {
    if (broken_) Fail(0);
    // Lines noted since go first, on storage with these.
    const std::string all = std::exchange(noted_, {}) + text;
    if (const int error = journal_io::AppendAndSync(handle_, all); error != 0) Fail(error);
}

void Journal::BeforeWrites(const std::vector<files::FileRecord>& files) {
    std::string text;
    std::vector<const files::FileRecord*> added;
    for (const files::FileRecord& file : files) {
        if (Holds(file)) continue;
        files::FileRecord absolute = file;
        // Undo may run from another working folder.
        absolute.path = journal_io::Absolute(file.path);
        text += journal_lines::FileLine(absolute);
        added.push_back(&file);
    }
    if (added.empty()) return;
    Append(text);
    for (const files::FileRecord* file : added) covered_[{file->device, file->file}] = *file;
}

bool Journal::Holds(const files::FileRecord& file) const {
    const auto known = covered_.find({file.device, file.file});
    return known != covered_.end() && journal_lines::SameState(known->second, file);
}

void Journal::AfterWrite(const files::FileRecord& file, std::optional<std::int64_t> modified) {
    noted_ += journal_lines::WroteLine(file, modified);
    ++written_;
}

void Journal::AtConfirmation() {
    if (!noted_.empty()) Append({});
}

void Journal::Finish(Ending ending, const std::string& message) {
    std::string line = "end ";
    switch (ending) {
        case Ending::Completed:
            line += "completed";
            break;
        case Ending::Cancelled:
            line += "cancelled";
            break;
        case Ending::Failed:
            line += "error " + EscapeJournalText(message);
            break;
    }
    // The facts first, on storage by themselves: no end line may stand
    // without every "wrote" line before it, however a crash cuts the file.
    AtConfirmation();
    Append(line + "\n");
}

bool Journal::End(Ending ending, const std::string& message) {
    if (written_ != 0) {
        Finish(ending, message);
        return true;
    }
    handle_ = journal_io::Handle();
    journal_io::Remove(path_);
    return false;
}

}  // namespace repair
