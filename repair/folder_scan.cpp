#include "repair/folder_scan.h"

#include <string_view>

#include "repair/error.h"
#include "repair/file_services.h"

namespace repair {

namespace files {

bool HasDataExtension(std::string_view name) {
    constexpr std::string_view kExtension = ".qdr";
    return name.size() >= kExtension.size() &&
           name.substr(name.size() - kExtension.size()) == kExtension;
}

}  // namespace files

namespace {

using files::Folder;
using files::Outcome;
using files::StatusAction;

// One folder of the walk: its listing and where its path ends.
struct Level {
    Folder folder;
    std::size_t pathLength;
};

// The walk keeps its levels on the heap, not the C stack, and at most a
// budget of them open: a deep tree costs memory for its path, nothing more.
class Walk {
public:
    Walk(const ScanOptions& options, std::vector<std::string>* badFiles, StatusAction action)
        : options_(options), badFiles_(badFiles), action_(action) {}

    void Run(const std::string& folder);

private:
    void Visit(Level& level, const files::Entry& entry);
    void Descend(Level& level, const files::Entry& entry);
    bool Ascend();
    bool SuspendOutermost();
    // The folder at `path` (as completed) cannot be read. Returns normally
    // when such folders are passed over.
    void Unreadable(const std::string& path, const Outcome& outcome) const;

    const ScanOptions& options_;
    std::vector<std::string>* badFiles_;  // null for the rewrite
    StatusAction action_;
    std::vector<Level> levels_;
    std::size_t openLevels_ = 0;
    std::size_t outermostOpen_ = 0;
    std::size_t budget_ = files::OpenFolderBudget();
    // The full path being built; one buffer for the whole walk.
    std::string path_;
    files::WrittenFolders written_;
};

void Walk::Unreadable(const std::string& path, const Outcome& outcome) const {
    if (!options_.failOnUnreadableFolder) return;
    throw Error(FolderOpenErrorMessage(path), path, outcome.cause, outcome.errorNumber);
}

// Lets go of the outermost open level to free a handle; the open levels are
// always the innermost ones.
bool Walk::SuspendOutermost() {
    if (openLevels_ <= 1) return false;
    files::Suspend(levels_[outermostOpen_].folder);
    ++outermostOpen_;
    --openLevels_;
    return true;
}

void Walk::Run(const std::string& folder) {
    std::string completed = folder;
    files::UseNativeSeparators(completed);
    if (completed.back() != files::kSeparator) completed.push_back(files::kSeparator);
    path_.reserve(completed.size() + 256);
    path_ = completed;
    // A name with a NUL cannot exist; cut at it, it would name another folder.
    Folder top;
    const Outcome opened = folder.find('\0') != std::string::npos
                               ? Outcome{false, Cause::System, 0}
                               : files::OpenTopFolder(folder, top);
    if (!opened.ok) return Unreadable(completed, opened);
    levels_.push_back({std::move(top), path_.size()});
    openLevels_ = 1;

    try {
        while (!levels_.empty()) {
            Level& level = levels_.back();
            files::Entry entry;
            Outcome listed;
            if (files::NextEntry(level.folder, options_.attributeMask, entry, listed)) {
                if (options_.progress != nullptr &&
                    options_.progress->cancel.load(std::memory_order_relaxed))
                    throw ScanCancelled();
                Visit(level, entry);
                continue;
            }
            if (!listed.ok) {
                path_.resize(level.pathLength);
                Unreadable(path_, listed);
            }
            if (!Ascend()) break;
        }
    } catch (...) {
        // What was written before the error stays written and goes to
        // storage; the error that stopped the scan is the one to report.
        levels_.clear();
        try {
            files::ConfirmWrites(written_, completed);
        } catch (const Error&) {
        }
        throw;
    }
    levels_.clear();
    files::ConfirmWrites(written_, completed);
}

void Walk::Visit(Level& level, const files::Entry& entry) {
    const std::uint16_t hiding = kHidden | kSystem | kVolumeLabel | kDirectory;
    if (entry.attributes & hiding & ~options_.attributeMask) return;

    if (options_.clearAttributes) files::ClearEntryAttributes(level.folder, entry);
    path_.resize(level.pathLength);
    path_.append(entry.name, entry.length);

    if (entry.attributes & kDirectory) {
        path_.push_back(files::kSeparator);
        if (options_.recurse && entry.realDirectory) Descend(level, entry);
        return;
    }
    if (!files::HasDataExtension(std::string_view(entry.name, entry.length))) return;
    for (;;) {
        try {
            const bool bad = files::CheckDataFile(level.folder, entry, path_, action_,
                                                  options_.clearAttributes, written_);
            if (bad && badFiles_ != nullptr) badFiles_->push_back(path_);
            if (ScanProgress* progress = options_.progress) {
                progress->examined.fetch_add(1, std::memory_order_relaxed);
                if (bad) progress->bad.fetch_add(1, std::memory_order_relaxed);
            }
            return;
        } catch (const Error& e) {
            if (!files::OutOfHandles(e.errorNumber()) || !SuspendOutermost()) throw;
        }
    }
}

void Walk::Descend(Level& level, const files::Entry& entry) {
    if (openLevels_ >= budget_) SuspendOutermost();
    Folder child;
    Outcome opened;
    while (!(opened = files::OpenSubFolder(level.folder, entry, child)).ok &&
           files::OutOfHandles(opened.errorNumber) && SuspendOutermost()) {
    }
    if (!opened.ok) return Unreadable(path_, opened);
    // `level` may move with the vector; it is not used after this.
    levels_.push_back({std::move(child), path_.size()});
    ++openLevels_;
}

// Leaves the innermost level, reopening its parent where it was suspended.
// False when the walk is over.
bool Walk::Ascend() {
    if (levels_.size() == 1) return false;
    Level& parent = levels_[levels_.size() - 2];
    if (files::IsSuspended(parent.folder)) {
        const Outcome resumed = files::Resume(parent.folder, levels_.back().folder);
        if (!resumed.ok) {
            path_.resize(parent.pathLength);
            Unreadable(path_, resumed);
            // Passed over: nothing above can be reached either.
            return false;
        }
        --outermostOpen_;
        ++openLevels_;
    }
    levels_.pop_back();
    --openLevels_;
    return true;
}

}  // namespace

void FindBadFiles(const std::string& folder, const ScanOptions& options,
                  std::vector<std::string>& badFiles, bool clearFirst) {
    if (folder.empty()) throw Error(kNoFolderMessage);
    if (clearFirst) badFiles.clear();
    Walk(options, &badFiles, StatusAction::Test).Run(folder);
}

void RewriteBadFiles(const std::string& folder, const ScanOptions& options) {
    if (folder.empty()) throw Error(kNoFolderMessage);
    Walk(options, nullptr, StatusAction::Reset).Run(folder);
}

}  // namespace repair
