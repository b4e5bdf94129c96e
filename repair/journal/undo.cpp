// Undo, and a rewrite with its journal: what reads and writes data files on
// the journal's behalf, through the same file layer as every scan.
#include <exception>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "repair/data_file/status_word.h"
#include "repair/data_file/write_path.h"
#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"
#include "repair/platform/journal_io.h"

namespace repair {
namespace {

using Why = UndoReason::Kind;

// A folder reached on the way to a file, kept for the next file, which is
// most often in the same folder or below it.
struct ReachedFolder {
    std::string text;  // its path, ending in the separator
    files::Folder folder;
};

// Opens the data file at `path` as a rewrite of `top` would reach it now:
// from `top` down, one name at a time, never through a link, so it must lie
// inside `top`, at any depth. Returns why not where it may not be opened;
// throws repair::Error for what the open itself refuses.
std::optional<UndoReason> OpenInFolder(const std::string& top, const std::string& path,
                                       ReachedFolder& reached, files::SharedFolder& shared,
                                       files::DataFile& file, files::FileRecord& identity) {
    constexpr char kSeparator = files::kSeparator;
    std::string prefix = top;
    if (prefix.empty() || prefix.back() != kSeparator) prefix.push_back(kSeparator);
    if (top.empty() || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return UndoReason{.kind = Why::OutsideFolder, .text = top};
    // Each name as a listing gives it: no empty, "." or ".." step, and on
    // Windows nothing that a path would read as a stream or a pattern.
    std::vector<std::string> names;
    for (std::size_t at = prefix.size(); at <= path.size();) {
        std::size_t end = path.find(kSeparator, at);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(at, end - at);
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos ||
            (kSeparator == '\\' && name.find_first_of(":*?/") != std::string::npos))
            return UndoReason{.kind = Why::NotPlainPath, .text = top};
        names.push_back(std::move(name));
        at = end + 1;
    }
    if (!HasDataExtension(names.back())) return UndoReason{.kind = Why::NotDataFile};

    // Go on from the folder reached last where the path runs through it.
    std::size_t step = 0;
    std::string text = prefix;
    if (!reached.text.empty() && path.compare(0, reached.text.size(), reached.text) == 0) {
        text = reached.text;
        for (std::size_t at = prefix.size(); at < text.size(); at = text.find(kSeparator, at) + 1)
            ++step;
    } else {
        reached = {};
        files::Folder opened;
        if (const files::Outcome o = files::OpenTopFolder(top, opened); !o.ok)
            return UndoReason{
                .kind = Why::FolderNotOpened, .errorNumber = o.errorNumber, .text = top};
        reached.folder = std::move(opened);
        reached.text = prefix;
    }
    files::SavedEntry saved{};
    files::Entry entry;
    for (; step + 1 < names.size(); ++step) {
        text += names[step] + kSeparator;
        const files::Outcome found = files::LookUp(reached.folder, names[step], saved);
        if (found.ok) files::DescribeSaved(reached.folder, saved, entry);
        if (!found.ok || !entry.realDirectory) {
            reached = {};
            if (!found.ok)
                return UndoReason{
                    .kind = Why::FolderNotOpened, .errorNumber = found.errorNumber, .text = text};
            return UndoReason{.kind = Why::FolderNotFolder, .text = text};
        }
        files::Folder child;
        if (const files::Outcome o = files::OpenSubFolder(reached.folder, entry, child); !o.ok) {
            reached = {};
            return UndoReason{
                .kind = Why::FolderNotOpened, .errorNumber = o.errorNumber, .text = text};
        }
        reached.folder = std::move(child);
        reached.text = text;
    }
    if (const files::Outcome found = files::LookUp(reached.folder, names.back(), saved); !found.ok)
        throw Error(OpenErrorMessage(path), path, found.cause, found.errorNumber);
    files::DescribeSaved(reached.folder, saved, entry);
    shared = files::ShareFolder(reached.folder);
    file = files::OpenDataFile(shared, files::NameOf(entry), path, false, false, identity);
    return std::nullopt;
}

// Why nothing may be opened with the rights of the journal's owner, or none.
std::optional<UndoReason> RightsRefused(journal_io::RightsRefusal refusal,
                                        const journal_io::UserRights& owner) {
    switch (refusal) {
        case journal_io::RightsRefusal::None:
            break;
        case journal_io::RightsRefusal::UnknownUser:
            return UndoReason{.kind = Why::UnknownOwner, .text = std::to_string(owner.user)};
        case journal_io::RightsRefusal::NotTaken:
            return UndoReason{.kind = Why::OwnerRightsNotTaken, .text = owner.name};
        case journal_io::RightsRefusal::NotHere:
            return UndoReason{.kind = Why::OtherUsersRightsNotHere};
    }
    return std::nullopt;
}

// Whether the journal was written where device numbers, and the times a
// mount gives, mean what they mean here: this machine, since its last boot.
// A file is then on the mount that wrote where its device is the same.
bool SameMachine(const JournalRun& run) {
    return run.host == journal_io::HostName() && run.boot == journal_io::BootId();
}

// Each client of a share has a device number of its own for it: there, the
// server's identity of the file is what must match.
bool SameFile(const files::FileRecord& a, const files::FileRecord& b) {
    return a.serverId && b.serverId ? *a.serverId == *b.serverId
                                    : a.device == b.device && a.file == b.file;
}

// Why the file now is not the file that was written, or none.
std::optional<UndoReason> Changed(const files::FileRecord& was, const files::FileRecord& now,
                                  bool sameMount) {
    if (!SameFile(was, now)) return UndoReason{.kind = Why::AnotherFile};
    // Where the journal kept them, a new file in the same inode differs here.
    // Only as the same mount saw them: an SMB server may make a birth time
    // up from times that change, and each client asks it at another moment
    // (NFS's handle already holds the inode's generation).
    if (sameMount && ((was.born && now.born != was.born) ||
                      (was.generation && now.generation != was.generation)))
        return UndoReason{.kind = Why::AnotherFileSameInode};
    if (now.size != was.size)
        return UndoReason{.kind = Why::SizeChanged, .was = was.size, .now = now.size};
    return std::nullopt;
}

// Whether anything beyond device, inode and size tells the file written
// from a new file that took its inode since.
bool TellsNewFileApart(const files::FileRecord& was, bool sameMount) {
    return files::kFileIdsOutliveFiles || was.written ||
           (was.serverId && was.serverId->front() == 'h') ||
           (sameMount && (was.born || was.generation));
}

// What the runs after `run` that kept their journals beside its own wrote,
// or may have written where they were killed, by file as SameFile matches
// them: the journal of the first. Journals that cannot be read are passed
// over: they could only make undo leave more alone.
class LaterWrites {
public:
    explicit LaterWrites(const JournalRun& run) {
        const std::size_t slash = run.path.rfind(journal_io::Separator());
        if (slash == std::string::npos) return;
        for (const std::string& path : ListJournals(run.path.substr(0, slash))) {
            if (path <= run.path) continue;
            try {
                const JournalRun next = ReadJournal(path, run.user);
                journals_.push_back(path);
                for (const files::FileRecord& file : next.files)
                    if (file.wrote || next.ending.empty()) Add(file, journals_.size() - 1);
            } catch (const Error&) {
            }
        }
    }

    // The journal of the first later run that wrote `file`, or null.
    const std::string* Of(const files::FileRecord& file) const {
        if (file.serverId)
            if (const auto found = byServer_.find(*file.serverId); found != byServer_.end())
                return &journals_[found->second];
        const auto found = byInode_.find({file.device, file.file});
        // Where both have a server's identity, only that may match.
        if (found == byInode_.end() || (file.serverId && found->second.second)) return nullptr;
        return &journals_[found->second.first];
    }

private:
    void Add(const files::FileRecord& file, std::size_t journal) {
        if (file.serverId) byServer_.emplace(*file.serverId, journal);
        byInode_.emplace(std::make_pair(file.device, file.file),
                         std::make_pair(journal, file.serverId.has_value()));
    }

    std::vector<std::string> journals_;
    std::map<std::string, std::size_t> byServer_;
    // The journal, and whether that line had a server's identity.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<std::size_t, bool>> byInode_;
};

}  // namespace

RunHeader UndoHeader(const JournalRun& run) { return {"undo", run.folder, "-", run.path}; }

UndoReport UndoJournal(const JournalRun& run, Journal* own, ScanProgress* progress,
                       std::vector<std::string>* restoredFiles) {
    UndoReport report;
    // A file noted twice was looked at again before its write: its last
    // line is the state it was written from, whatever path that line gives.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> last;
    for (std::size_t i = 0; i < run.files.size(); ++i)
        last[{run.files[i].device, run.files[i].file}] = i;
    // A run that ended noted every write it made; a killed one may have
    // made a last few it could not note.
    const bool ended = !run.ending.empty();
    const LaterWrites later(run);
    const bool sameMachine = SameMachine(run);
    Writes writes{run.folder, own, nullptr, {}};
    ReachedFolder reached;
    const journal_io::UserRights owner = journal_io::RightsOf(run.owner);
    if (progress != nullptr) progress->SetFolder(run.folder);
    try {
        for (std::size_t i = 0; i < run.files.size(); ++i) {
            const files::FileRecord& was = run.files[i];
            if (last[{was.device, was.file}] != i) continue;
            if (progress != nullptr) {
                if (progress->cancel.load()) throw ScanCancelled();
                progress->examined.fetch_add(1, std::memory_order_relaxed);
            }
            if (ended && !was.wrote) {
                ++report.notWritten;
                continue;
            }
            const auto leave = [&](UndoReason why) {
                report.leftAlone.emplace_back(was.path, std::move(why));
            };
            files::FileRecord now, identity;
            files::SharedFolder shared;
            files::DataFile file;
            try {
                std::optional<UndoReason> why;
                {
                    // Trust is the journal owner's: its opens are that user's.
                    const journal_io::WithRights rights(owner);
                    why = RightsRefused(rights.refusal(), owner);
                    if (!why)
                        why = OpenInFolder(run.folder, was.path, reached, shared, file, identity);
                }
                if (why) {
                    leave(std::move(*why));
                    continue;
                }
                now = files::RecordOf(file, shared, identity, was.path,
                                      files::ReadStatusWord(file, was.path));
            } catch (const Error& e) {
                leave({.kind = Why::NotOpened, .cause = e.cause(), .errorNumber = e.errorNumber()});
                continue;
            }
            const bool sameMount = sameMachine && now.device == was.device;
            if (std::optional<UndoReason> why = Changed(was, now, sameMount)) {
                leave(std::move(*why));
                continue;
            }
            if (now.oldWord == was.oldWord) {
                ++report.alreadyAsBefore;
                continue;
            }
            if (now.oldWord != was.newWord) {
                leave({.kind = Why::WordNotAsWritten, .was = was.newWord, .now = now.oldWord});
                continue;
            }
            if (const std::string* next = later.Of(was)) {
                leave({.kind = Why::LaterRun, .text = *next});
                continue;
            }
            // Where the journal noted it: written again since, maybe as a new
            // file in the same inode.
            if (was.written && now.modified != *was.written) {
                leave({.kind = Why::ModifiedSince});
                continue;
            }
            if (!files::RestoreDataFile(file, shared, now, was.oldWord, identity, writes)) {
                leave({.kind = Why::WordChangedDuringUndo});
                continue;
            }
            ++report.restored;
            if (progress != nullptr) progress->written.fetch_add(1, std::memory_order_relaxed);
            if (restoredFiles != nullptr) restoredFiles->push_back(was.path);
            if (!was.wrote)
                report.unsure.emplace_back(was.path, UndoReason{.kind = Why::KilledBeforeNoted});
            else if (!TellsNewFileApart(was, sameMount))
                report.unsure.emplace_back(was.path, UndoReason{.kind = Why::OnlyDeviceInodeSize});
        }
    } catch (...) {
        // What was written is confirmed whatever stopped the undo; a failed
        // confirmation is the error that counts.
        files::ConfirmAll(writes);
        throw;
    }
    files::ConfirmAll(writes);
    return report;
}

}  // namespace repair
