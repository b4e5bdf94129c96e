#include "repair/walk/folder_scan.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "repair/data_file/status_word.h"
#include "repair/error.h"
#include "repair/platform/file_services.h"
#include "repair/walk/in_order.h"
#include "repair/walk/listing.h"

namespace repair {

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
// The data files it meets are taken in listing order by `InOrder`.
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
    // Says which folder is being read, where a display asks.
    void ShowFolder(std::size_t pathLength);
    // Opens a folder with `open`; where handles run out, frees one and tries
    // again while that can help.
    template <typename Open>
    Outcome WithHandles(Open open);
    // The folder at `path` (as completed) cannot be read. Returns normally
    // when such folders are passed over.
    void Unreadable(const std::string& path, const Outcome& outcome);

    const ScanOptions& options_;
    std::vector<std::string>* badFiles_;  // the bad files, or those reset; may be null
    StatusAction action_;
    std::vector<Level> levels_;
    std::size_t openLevels_ = 0;
    std::size_t outermostOpen_ = 0;
    std::size_t budget_ = files::OpenFolderBudget();
    // The full path being built; one buffer for the whole walk.
    std::string path_;
    std::optional<InOrder> files_;
    // A failure is known: nothing more is handed out.
    bool stopHandingOut_ = false;
};

void Walk::ShowFolder(std::size_t pathLength) {
    if (options_.progress != nullptr)
        options_.progress->SetFolder(std::string_view(path_).substr(0, pathLength));
}

void Walk::Unreadable(const std::string& path, const Outcome& outcome) {
    if (!options_.failOnUnreadableFolder) return;
    Error error(FolderOpenErrorMessage(path), path, outcome.cause, outcome.errorNumber);
    // Its turn comes after the files in flight before it.
    files_->TakeAll();
    throw error;
}

// Lets go of the outermost open level to free a handle; the open levels are
// always the innermost ones. One with files in flight stays open.
bool Walk::SuspendOutermost() {
    if (openLevels_ <= 1 || files_->InFlight(outermostOpen_) > 0) return false;
    files::Suspend(levels_[outermostOpen_].folder, options_.attributeMask);
    ++outermostOpen_;
    --openLevels_;
    return true;
}

template <typename Open>
Outcome Walk::WithHandles(Open open) {
    FilePipeline::Hold hold;
    for (;;) {
        const Outcome outcome = open();
        if (outcome.ok || !files::OutOfHandles(outcome.errorNumber) || !files_->FreeHandles(hold))
            return outcome;
    }
}

void Walk::Run(const std::string& folder) {
    std::string completed = folder;
    files::UseNativeSeparators(completed);
    if (completed.back() != files::kSeparator) completed.push_back(files::kSeparator);
    path_.reserve(completed.size() + 256);
    path_ = completed;
    files_.emplace(options_, action_, badFiles_, completed, [this] { return SuspendOutermost(); });
    // A name with a NUL cannot exist; cut at it, it would name another folder.
    Folder top;
    const Outcome opened = folder.find('\0') != std::string::npos
                               ? Outcome{false, Cause::System, 0}
                               : files::OpenTopFolder(folder, top);
    if (!opened.ok) {
        // A file given as the folder is named as given, not as a folder.
        std::string given = folder;
        files::UseNativeSeparators(given);
        return Unreadable(files::NotAFolder(opened.errorNumber) ? given : completed, opened);
    }
    const FolderId id = files::IdentityOf(top);
    if (options_.expectedFolder != nullptr && *options_.expectedFolder != id) {
        // Named as the caller gave it, as the window listed it.
        std::string given = folder;
        files::UseNativeSeparators(given);
        throw FolderNotAsListed(FolderChangedMessage(given), completed, Cause::FolderChanged);
    }
    if (options_.openedFolder != nullptr) *options_.openedFolder = id;
    const bool slow =
        options_.concurrency == Concurrency::Concurrent ||
        (options_.concurrency == Concurrency::Automatic && files::IsSlowFileSystem(top));
    levels_.push_back({std::move(top), path_.size()});
    openLevels_ = 1;
    ShowFolder(path_.size());

    std::exception_ptr failure;
    try {
        if (action_ == StatusAction::Reset && options_.confirmAlways)
            files_->ConfirmAtEnd(files::ShareFolder(levels_.front().folder));
        files_->Start(slow);
        while (!levels_.empty() && !stopHandingOut_) {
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
        files_->TakeAll();
    } catch (...) {
        failure = std::current_exception();
    }
    // Files in flight are let go before their folders close.
    files_->Finish(failure);
    levels_.clear();
    if (failure) std::rethrow_exception(failure);
}

void Walk::Visit(Level& level, const files::Entry& entry) {
    const std::uint16_t hiding = kHidden | kSystem | kVolumeLabel | kDirectory;
    if (entry.attributes & hiding & ~options_.attributeMask) return;

    if (options_.clearAttributes && files::HasAttributesToClear(entry)) {
        // A change, like a write, waits for every file before it: one may fail.
        files_->TakeAll();
        files::ClearEntryAttributes(level.folder, entry);
    }
    path_.resize(level.pathLength);
    path_.append(entry.name, entry.length);

    if (entry.attributes & kDirectory) {
        path_.push_back(files::kSeparator);
        if (options_.recurse && entry.realDirectory) Descend(level, entry);
        return;
    }
    const std::string_view name(entry.name, entry.length);
    if (!HasDataExtension(name)) {
        // Told from the name already listed: no call of its own.
        if (options_.progress != nullptr && HasDataExtensionInOtherCase(name))
            options_.progress->otherCase.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!files_->Take(files::ShareFolder(level.folder), files::NameOf(entry), path_,
                      levels_.size() - 1))
        stopHandingOut_ = true;
}

void Walk::Descend(Level& level, const files::Entry& entry) {
    if (files_->InFlight(levels_.size() - 1) > 0 && files_->FewHandles()) files_->TakeAll();
    if (openLevels_ >= budget_ && !SuspendOutermost()) {
        files_->TakeAll();
        SuspendOutermost();
    }
    Folder child;
    const Outcome opened =
        WithHandles([&] { return files::OpenSubFolder(level.folder, entry, child); });
    if (!opened.ok) return Unreadable(path_, opened);
    if (const std::vector<FolderId>* apart = options_.scannedApart;
        apart != nullptr &&
        std::find(apart->begin(), apart->end(), files::IdentityOf(child)) != apart->end())
        return;
    // `level` may move with the vector; it is not used after this.
    levels_.push_back({std::move(child), path_.size()});
    ++openLevels_;
    ShowFolder(path_.size());
}

// Leaves the innermost level, reopening its parent where it was suspended.
// False when the walk is over.
bool Walk::Ascend() {
    // Its files in flight need it open until their turn.
    if (files_->InFlight(levels_.size() - 1) > 0) files_->TakeAll();
    if (levels_.size() == 1) return false;
    Level& parent = levels_[levels_.size() - 2];
    if (files::IsSuspended(parent.folder)) {
        const Outcome resumed =
            WithHandles([&] { return files::Resume(parent.folder, levels_.back().folder); });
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
    ShowFolder(levels_.back().pathLength);
    return true;
}

}  // namespace

void RaiseHandleLimit() { files::RaiseHandleLimit(); }

bool IdentityOfFolder(const std::string& path, FolderId& id) {
    Folder folder;
    if (path.empty() || path.find('\0') != std::string::npos ||
        !files::OpenTopFolder(path, folder).ok)
        return false;
    id = files::IdentityOf(folder);
    return true;
}

void FindBadFiles(const std::string& folder, const ScanOptions& options,
                  std::vector<std::string>& badFiles, bool clearFirst) {
    if (folder.empty()) throw Error(kNoFolderMessage);
    if (clearFirst) badFiles.clear();
    Walk(options, &badFiles, StatusAction::Test).Run(folder);
}

void RewriteBadFiles(const std::string& folder, const ScanOptions& options,
                     std::vector<std::string>* resetFiles) {
    if (folder.empty()) throw Error(kNoFolderMessage);
    Walk(options, resetFiles, StatusAction::Reset).Run(folder);
}

}  // namespace repair
