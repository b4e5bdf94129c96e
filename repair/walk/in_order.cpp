#include "repair/walk/in_order.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "repair/error.h"

namespace repair {
namespace {

using files::StatusAction;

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

}  // namespace

InOrder::InOrder(const ScanOptions& options, StatusAction action, std::vector<std::string>* listed,
                 const std::string& folderText, std::function<bool()> letGoOfAFolder)
    : options_(options),
      action_(action),
      listed_(listed),
      letGoOfAFolder_(std::move(letGoOfAFolder)),
      heldLimit_(HeldBadLimit()),
      folderBudget_(files::OpenFolderBudget()) {
    writes_.folderText = folderText;
    if (action == StatusAction::Reset) writes_.record = options.journal;
}

void InOrder::Start(bool slowFileSystem) {
    if (slowFileSystem)
        StartThreads();
    else if (writes_.record != nullptr)
        pipeline_.emplace(0, kAheadPerHeld * heldLimit_, Preparer(), heldLimit_);
}

// How a file in flight is opened, locked and read ahead of its turn.
FilePipeline::PrepareStep InOrder::Preparer() const {
    return
        [action = action_, clear = options_.clearAttributes, journaled = writes_.record != nullptr](
            const files::SharedFolder& folder, files::PreparedFile& file) {
            return files::PrepareDataFile(folder, action, clear, journaled, file);
        };
}

void InOrder::StartThreads() {
    const std::size_t window = std::min(kWindow, 2 * folderBudget_);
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
    writes_.flushes = &*pipeline_;
}

bool InOrder::Take(const files::SharedFolder& folder, files::FileName name, const std::string& path,
                   std::size_t tag) {
    if (pipeline_ && pipeline_->FailureKnown()) return false;
    const auto take = [&] {
        pipeline_ ? HandOut(folder, std::move(name), path, tag) : TakeNow(folder, name, path);
    };
    if (options_.concurrency != Concurrency::Automatic || probed_ >= kProbeFiles || Threaded()) {
        take();
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    take();
    probeTime_ += std::chrono::steady_clock::now() - start;
    // Where each write is flushed by itself, a rewrite overlaps the flushes
    // on the pipeline's threads, however fast the first files were.
    const bool flushesOverlap = action_ == StatusAction::Reset && files::kUnconfirmedWrites > 0;
    if (++probed_ == kProbeFiles && (flushesOverlap || probeTime_ > kProbeFiles * kSlowFile))
        StartThreads();
    return true;
}

void InOrder::TakeNow(const files::SharedFolder& folder, const files::FileName& name,
                      const std::string& path) {
    for (;;) {
        try {
            Record(files::TakeDataFile(folder, name, path, action_, options_.clearAttributes,
                                       &writes_),
                   path);
            return;
        } catch (const Error& e) {
            if (!files::OutOfHandles(e.errorNumber()) || !letGoOfAFolder_()) throw;
        }
    }
}

void InOrder::HandOut(const files::SharedFolder& folder, files::FileName name,
                      const std::string& path, std::size_t tag) {
    while (pipeline_->Full()) TakeOldest();
    if (inFlight_.size() <= tag) inFlight_.resize(tag + 1);
    ++inFlight_[tag];
    pipeline_->Add(folder, std::move(name), path, tag);
}

void InOrder::TakeAll() {
    if (!pipeline_) return;
    while (!pipeline_->Empty()) TakeOldest();
}

void InOrder::StopIfCancelled() const {
    if (options_.progress != nullptr && options_.progress->cancel.load(std::memory_order_relaxed))
        throw ScanCancelled();
}

// The oldest file in flight, at its turn: its failure ends the scan, or it is
// finished, listed and counted as if it had been taken alone.
void InOrder::TakeOldest() {
    // 中止 stops the scan between two files' turns, as one at a time would;
    // what was read ahead is let go unwritten.
    StopIfCancelled();
    const std::unique_ptr<FilePipeline::Slot> slot = pipeline_->TakeOldest();
    // 中止 may come while the turn waits for the file to be read ahead.
    StopIfCancelled();
    if (writes_.record != nullptr && slot->state == FileState::Done && slot->file.bad)
        CoverAhead(slot->file.record);
    // Its folder stays open until it has been taken.
    const bool bad = TakeAtTurn(*slot);
    --inFlight_[slot->tag];
    Record(bad, slot->file.fullPath);
}

bool InOrder::TakeAtTurn(FilePipeline::Slot& slot) {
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
                                                    slot.file, writes_)
                         : files::FinishDataFile(slot.folder, action_, options_.clearAttributes,
                                                 slot.file, writes_);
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

// Every bad file held in flight is about to be written: their lines go on
// storage together, before the first of them is.
void InOrder::CoverAhead(const files::FileRecord& oldest) {
    if (writes_.record->Holds(oldest)) return;
    std::vector<files::FileRecord> files{oldest};
    for (const files::PreparedFile* file : pipeline_->HeldBadFiles()) files.push_back(file->record);
    writes_.record->BeforeWrites(files);
}

// A data file dealt with, in listing order: listed when bad, and counted.
void InOrder::Record(bool bad, const std::string& fullPath) {
    if (bad && listed_ != nullptr) listed_->push_back(fullPath);
    if (ScanProgress* progress = options_.progress) {
        progress->examined.fetch_add(1, std::memory_order_relaxed);
        if (bad) progress->bad.fetch_add(1, std::memory_order_relaxed);
        // A rewrite's "bad" is a file written: one mended meanwhile is not.
        if (bad && action_ == StatusAction::Reset)
            progress->written.fetch_add(1, std::memory_order_relaxed);
    }
}

bool InOrder::FreeHandles(FilePipeline::Hold& hold) {
    shortOfHandles_ = true;
    if (pipeline_ && !hold) {
        hold = pipeline_->LetGoOfHeldFiles();
        if (hold) return true;
    }
    return letGoOfAFolder_();
}

bool InOrder::FewHandles() const { return shortOfHandles_ || folderBudget_ < kThreads; }

void InOrder::Finish(std::exception_ptr& failure) {
    // A failed flush came before whatever stopped the walk; files in flight
    // after it are let go unwritten.
    bool flushFailed = false;
    if (pipeline_) {
        try {
            pipeline_->WaitForFlushes();
        } catch (const Error&) {
            failure = std::current_exception();
            flushFailed = true;
        }
    }
    writes_.flushes = nullptr;
    pipeline_.reset();
    try {
        files::ConfirmAll(writes_);
    } catch (const Error&) {
        // A failed flush names its file; it is kept over the folder's error.
        if (!flushFailed) failure = std::current_exception();
    }
}

}  // namespace repair
