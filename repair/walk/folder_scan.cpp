#include "repair/walk/folder_scan.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "repair/data_file/status_word.h"
#include "repair/data_file/write_path.h"
#include "repair/error.h"
#include "repair/walk/file_pipeline.h"
#include "repair/platform/file_services.h"
#include "repair/journal/journal.h"

namespace repair {

namespace {

using files::Folder;
using files::Outcome;
using files::StatusAction;

// One folder of the walk: its listing and where its path ends.
struct Level {
    Folder folder;
    std::size_t pathLength;
    // Its files in flight: it stays open until each has had its turn.
    std::size_t inFlight = 0;
};

// Every scan starts with one file at a time and measures its first files:
// where each takes longer than this, files go in flight.
constexpr std::size_t kProbeFiles = 8;
constexpr std::chrono::microseconds kSlowFile{100};
// Enough threads to hide a round trip of a few milliseconds (measured on a
// slowed FUSE mount: 16 threads gave 12-16x the sequential speed at 2 ms,
// 32 gave 25x), and a window of results a few times that, well under the
// descriptor limit.
constexpr std::size_t kThreads = 32;
constexpr std::size_t kWindow = 4 * kThreads;
// A bad file is held, locked, from its read ahead to its turn. A journaled
// rewrite covers the bad files it holds with one flush of the journal (each
// flush also commits the file system's metadata: 3-15 ms on a busy ext4), so
// the more it holds, the fewer flushes; each costs a descriptor, and a
// quarter of the limit is what they may take.
std::size_t HeldBadLimit() { return std::clamp<std::size_t>(files::HandleLimit() / 4, 4, 1024); }
// Taken one at a time, a journaled rewrite still reads ahead, on the walk's
// own thread, this many files for each it may hold, so that a flush covers
// many bad files where they are few among good ones.
constexpr std::size_t kAheadPerHeld = 16;

// The walk keeps its levels on the heap, not the C stack, and at most a
// budget of them open: a deep tree costs memory for its path, nothing more.
class Walk {
public:
    Walk(const ScanOptions& options, std::vector<std::string>* badFiles, StatusAction action)
        : options_(options), badFiles_(badFiles), action_(action) {}

    void Run(const std::string& folder);

private:
    void Visit(Level& level, const files::Entry& entry);
    void CheckInOrder(Level& level, const files::Entry& entry);
    void HandOut(const files::Entry& entry);
    FilePipeline::PrepareStep Preparer() const;
    void StartPipeline();
    void CoverAhead(const files::FileRecord& oldest);
    void RetireOldest();
    bool TakeAtTurn(FilePipeline::Slot& slot);
    void RetireAll();
    void Record(bool bad, const std::string& fullPath);
    void Descend(Level& level, const files::Entry& entry);
    bool Ascend();
    bool SuspendOutermost();
    bool FreeHandles(FilePipeline::Hold& hold);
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
    std::size_t heldLimit_ = HeldBadLimit();
    // The full path being built; one buffer for the whole walk.
    std::string path_;
    Writes written_;
    // Files in flight, once the scan has gone concurrent.
    std::optional<FilePipeline> pipeline_;
    // A failure is known: nothing more is handed out.
    bool stopHandingOut_ = false;
    // Handles have run out once.
    bool shortOfHandles_ = false;
    std::size_t probed_ = 0;
    std::chrono::steady_clock::duration probeTime_{};
};

void Walk::Unreadable(const std::string& path, const Outcome& outcome) {
    if (!options_.failOnUnreadableFolder) return;
    Error error(FolderOpenErrorMessage(path), path, outcome.cause, outcome.errorNumber);
    // Its turn comes after the files in flight before it.
    RetireAll();
    throw error;
}

// Lets go of the outermost open level to free a handle; the open levels are
// always the innermost ones. One with files in flight stays open.
bool Walk::SuspendOutermost() {
    if (openLevels_ <= 1 || levels_[outermostOpen_].inFlight > 0) return false;
    files::Suspend(levels_[outermostOpen_].folder, options_.attributeMask);
    ++outermostOpen_;
    --openLevels_;
    return true;
}

// Handles ran out: first the files in flight let go of theirs, then folders.
// `hold` keeps the threads from taking new handles until the caller is done.
bool Walk::FreeHandles(FilePipeline::Hold& hold) {
    shortOfHandles_ = true;
    if (pipeline_ && !hold) {
        hold = pipeline_->LetGoOfHeldFiles();
        if (hold) return true;
    }
    return SuspendOutermost();
}

void Walk::Run(const std::string& folder) {
    std::string completed = folder;
    files::UseNativeSeparators(completed);
    if (completed.back() != files::kSeparator) completed.push_back(files::kSeparator);
    path_.reserve(completed.size() + 256);
    path_ = completed;
    written_.folderText = completed;
    // A name with a NUL cannot exist; cut at it, it would name another folder.
    Folder top;
    const Outcome opened = folder.find('\0') != std::string::npos
                               ? Outcome{false, Cause::System, 0}
                               : files::OpenTopFolder(folder, top);
    if (!opened.ok) return Unreadable(completed, opened);
    const bool slow =
        options_.concurrency == Concurrency::Concurrent ||
        (options_.concurrency == Concurrency::Automatic && files::IsSlowFileSystem(top));
    levels_.push_back({std::move(top), path_.size()});
    openLevels_ = 1;
    Journal* const journal = action_ == StatusAction::Reset ? options_.journal : nullptr;
    if (journal != nullptr)
        written_.journal = journal;

    std::exception_ptr failure;
    try {
        if (slow) {
            StartPipeline();
        } else if (journal != nullptr) {
            pipeline_.emplace(0, kAheadPerHeld * heldLimit_, Preparer(), heldLimit_);
        }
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
        RetireAll();
    } catch (...) {
        failure = std::current_exception();
    }
    // What was written stays written and goes to storage, however the walk
    // ended. A write that cannot be confirmed came before whatever stopped
    // the walk, so its error is the one reported, 中止 included; files in
    // flight after it are let go unwritten.
    bool writeFailed = false;
    if (pipeline_) {
        try {
            pipeline_->WaitForFlushes();
        } catch (const Error&) {
            failure = std::current_exception();
            writeFailed = true;
        }
    }
    written_.flushes = nullptr;
    pipeline_.reset();
    levels_.clear();
    try {
        files::ConfirmWrites(written_.fileSystems, completed);
    } catch (const Error&) {
        // A failed flush names its file; it is kept over the folder's error.
        if (!writeFailed) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

// How a file in flight is opened, locked and read ahead of its turn.
FilePipeline::PrepareStep Walk::Preparer() const {
    return [clear = options_.clearAttributes, journaled = written_.journal != nullptr](
               const files::SharedFolder& folder, files::PreparedFile& file) {
        return files::PrepareDataFile(folder, clear, journaled, file);
    };
}

void Walk::StartPipeline() {
    const std::size_t window = std::min(kWindow, 2 * budget_);
    try {
        // A journaled rewrite's read-ahead on the walk's thread gains
        // threads; what it holds stays in flight.
        if (pipeline_)
            pipeline_->StartThreads(std::min(kThreads, window), window);
        else
            pipeline_.emplace(std::min(kThreads, window), window, Preparer(), heldLimit_);
    } catch (const std::system_error&) {
        // No threads to be had (a process or thread limit): go on one at a
        // time.
        return;
    }
    // Its threads flush what is written from now on.
    written_.flushes = &*pipeline_;
}

// Every bad file held in flight is about to be written: their lines go on
// storage together, before the first of them is.
void Walk::CoverAhead(const files::FileRecord& oldest) {
    if (options_.journal->Covers(oldest)) return;
    std::vector<files::FileRecord> files{oldest};
    for (const files::PreparedFile* file : pipeline_->HeldBadFiles()) files.push_back(file->record);
    options_.journal->Cover(files);
}

// The oldest file in flight, at its turn: its failure ends the scan, or it is
// finished, listed and counted as if it had been taken alone.
void Walk::RetireOldest() {
    // 中止 stops the scan between two files' turns, as one at a time would;
    // what was read ahead is let go unwritten.
    if (options_.progress != nullptr && options_.progress->cancel.load(std::memory_order_relaxed))
        throw ScanCancelled();
    const std::unique_ptr<FilePipeline::Slot> slot = pipeline_->TakeOldest();
    if (written_.journal != nullptr && slot->state == FileState::Done && slot->file.bad)
        CoverAhead(slot->file.record);
    // Its folder stays open until it has been taken.
    const bool bad = TakeAtTurn(*slot);
    --levels_[slot->tag].inFlight;
    Record(bad, slot->file.fullPath);
}

bool Walk::TakeAtTurn(FilePipeline::Slot& slot) {
    // Whatever was not prepared, or found no handle or lock at its turn, is
    // taken whole, as one at a time would.
    bool whole = false;
    switch (slot.state) {
        case FileState::Failed:
        case FileState::Skipped:
            std::rethrow_exception(slot.file.error);
        case FileState::Pending:
        case FileState::Preparing:
            throw std::logic_error("a file in flight taken before it was dealt with");
        case FileState::Deferred:
            whole = true;
            break;
        case FileState::Done:
            break;
    }
    bool lockTriedAgain = false;
    FilePipeline::Hold hold;
    for (;;) {
        try {
            return whole ? files::TakeDataFileWhole(slot.folder, action_, options_.clearAttributes,
                                                    slot.file, written_)
                         : files::FinishDataFile(slot.folder, action_, options_.clearAttributes,
                                                 slot.file, written_);
        } catch (const Error& e) {
            if (files::OutOfHandles(e.errorNumber())) {
                if (!FreeHandles(hold)) throw;
            } else if (e.cause() == Cause::Locked && !lockTriedAgain) {
                // Maybe by a later file of ours: a second name of it.
                lockTriedAgain = true;
                if (!hold) hold = pipeline_->LetGoOfHeldFiles();
            } else {
                throw;
            }
            whole = true;
        }
    }
}

// A data file dealt with, in listing order: listed when bad, and counted.
void Walk::Record(bool bad, const std::string& fullPath) {
    if (bad && badFiles_ != nullptr) badFiles_->push_back(fullPath);
    if (ScanProgress* progress = options_.progress) {
        progress->examined.fetch_add(1, std::memory_order_relaxed);
        if (bad) progress->bad.fetch_add(1, std::memory_order_relaxed);
    }
}

void Walk::RetireAll() {
    if (!pipeline_) return;
    while (!pipeline_->Empty()) RetireOldest();
}

void Walk::HandOut(const files::Entry& entry) {
    if (pipeline_->FailureKnown()) {
        stopHandingOut_ = true;
        return;
    }
    while (pipeline_->Full()) RetireOldest();
    Level& level = levels_.back();
    ++level.inFlight;
    pipeline_->Add(files::ShareFolder(level.folder), files::NameOf(entry), path_,
                   levels_.size() - 1);
}

void Walk::Visit(Level& level, const files::Entry& entry) {
    const std::uint16_t hiding = kHidden | kSystem | kVolumeLabel | kDirectory;
    if (entry.attributes & hiding & ~options_.attributeMask) return;

    if (options_.clearAttributes && files::HasAttributesToClear(entry)) {
        // A change, like a write, waits for every file before it: one may fail.
        RetireAll();
        files::ClearEntryAttributes(level.folder, entry);
    }
    path_.resize(level.pathLength);
    path_.append(entry.name, entry.length);

    if (entry.attributes & kDirectory) {
        path_.push_back(files::kSeparator);
        if (options_.recurse && entry.realDirectory) Descend(level, entry);
        return;
    }
    if (!HasDataExtension(std::string_view(entry.name, entry.length))) return;
    const auto take = [&] { pipeline_ ? HandOut(entry) : CheckInOrder(level, entry); };
    if (options_.concurrency != Concurrency::Automatic || probed_ >= kProbeFiles ||
        (pipeline_ && pipeline_->Threaded()))
        return take();
    const auto start = std::chrono::steady_clock::now();
    take();
    probeTime_ += std::chrono::steady_clock::now() - start;
    // Where each write is flushed by itself, a rewrite overlaps the flushes
    // on the pipeline's threads, however fast the first files were.
    const bool flushesOverlap = action_ == StatusAction::Reset && files::kUnconfirmedWrites > 0;
    if (++probed_ == kProbeFiles && (flushesOverlap || probeTime_ > kProbeFiles * kSlowFile))
        StartPipeline();
}

void Walk::CheckInOrder(Level& level, const files::Entry& entry) {
    for (;;) {
        try {
            Record(files::TakeDataFile(files::ShareFolder(level.folder), files::NameOf(entry),
                                       path_, action_, options_.clearAttributes, &written_),
                   path_);
            return;
        } catch (const Error& e) {
            if (!files::OutOfHandles(e.errorNumber()) || !SuspendOutermost()) throw;
        }
    }
}

void Walk::Descend(Level& level, const files::Entry& entry) {
    // Where handles are few, the folder's files in flight are finished
    // first, so that files in flight never hold a handle more than one at a
    // time would at this point.
    if (pipeline_ && level.inFlight > 0 && (budget_ < kThreads || shortOfHandles_)) RetireAll();
    if (openLevels_ >= budget_ && !SuspendOutermost()) {
        RetireAll();
        SuspendOutermost();
    }
    Folder child;
    Outcome opened;
    {
        FilePipeline::Hold hold;
        for (;;) {
            opened = files::OpenSubFolder(level.folder, entry, child);
            if (opened.ok || !files::OutOfHandles(opened.errorNumber) || !FreeHandles(hold)) break;
        }
    }
    if (!opened.ok) return Unreadable(path_, opened);
    // `level` may move with the vector; it is not used after this.
    levels_.push_back({std::move(child), path_.size()});
    ++openLevels_;
}

// Leaves the innermost level, reopening its parent where it was suspended.
// False when the walk is over.
bool Walk::Ascend() {
    // Its files in flight need it open until their turn.
    if (levels_.back().inFlight > 0) RetireAll();
    if (levels_.size() == 1) return false;
    Level& parent = levels_[levels_.size() - 2];
    if (files::IsSuspended(parent.folder)) {
        Outcome resumed;
        {
            // Out of handles, as for a sub-folder: let go of what is held.
            FilePipeline::Hold hold;
            for (;;) {
                resumed = files::Resume(parent.folder, levels_.back().folder);
                if (resumed.ok || !files::OutOfHandles(resumed.errorNumber) || !FreeHandles(hold))
                    break;
            }
        }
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

void RaiseHandleLimit() { files::RaiseHandleLimit(); }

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
