#include "window_rules/workflow.h"

#include <stdexcept>
#include <utility>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "window_rules/path_text.h"
#include "window_rules/result_rows.h"

namespace window_rules {

WorkflowScans CoreScans() {
    return {[](const std::string& folder, const repair::ScanOptions& options,
               std::vector<std::string>& badFiles) {
                repair::FindBadFiles(folder, options, badFiles, true);
            },
            [](const std::string& folder, const repair::ScanOptions& options,
               std::vector<std::string>& reset) {
                // Undoable: `qdrfix-cli undo` puts the old values back.
                repair::RewriteWithJournal(folder, options, repair::DefaultJournalFolder(), &reset);
            }};
}

Workflow::Workflow(WorkflowView& view, WorkflowScans scans, Clock now)
    : view_(view), scans_(std::move(scans)), now_(std::move(now)) {
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

void Workflow::Show(WorkflowState state, const std::vector<std::string>& listed,
                    const std::string& emptyText) {
    state_ = state;
    listed_ = listed;
    view_.ShowList(listed_, emptyText);
    view_.ShowButton2(state != WorkflowState::Idle,
                      state == WorkflowState::Rewritten ? kFinishedCaption : kStartCaption);
}

// Runs one scan; false when it did not end as it should, its error shown
// (a stop shows none). Errors never leave: a window's event dispatch must
// not see them.
template <typename Scan>
bool Workflow::Run(ScanKind kind, const std::string& folder, Scan&& scan) {
    repair::ScanProgress progress;
    progress_ = &progress;
    struct Finish {
        Workflow& flow;
        ~Finish() { flow.progress_ = nullptr; }
    };
    bool ended = false;
    try {
        const Finish finish{*this};
        repair::ScanOptions options = repair::kWindowScan;
        options.progress = &progress;
        view_.RunScan(kind, folder, progress, [&] { scan(options); });
        ended = true;
    } catch (const repair::ScanCancelled&) {
        // Stopped by the user, who needs no box to say so.
    } catch (const std::exception& error) {
        view_.ShowError(error);
    } catch (...) {
        view_.ShowError(std::runtime_error("予期しないエラー"));
    }
    return ended;
}

// A close asked for during a scan comes once the scan and its box are done.
struct Workflow::CloseAfterScan {
    Workflow& flow;
    ~CloseAfterScan() {
        if (!flow.closeAfterScan_) return;
        flow.closeAfterScan_ = false;
        flow.view_.CloseWindow();
    }
};

void Workflow::Detect() {
    if (scanning()) return;
    const CloseAfterScan close{*this};
    const std::size_t changes = pathChanges_;
    const std::string text = view_.PathBoxText();
    const std::string folder = UnquotedPath(text);
    std::vector<std::string> badFiles;
    repair::FolderId opened;
    const bool ended = Run(ScanKind::Detect, folder, [&](repair::ScanOptions options) {
        options.openedFolder = &opened;
        scans_.detect(folder, options, badFiles);
    });
    if (!ended) return;
    // The path box changed while the scan ran: what was listed is not what it names.
    if (changes != pathChanges_) return Show(WorkflowState::Idle, {});
    listedText_ = text;
    listedFolder_ = opened;
    Show(WorkflowState::Detected, badFiles, kNothingBadText);
}

void Workflow::PressButton2() {
    if (scanning()) return;
    switch (state_) {
        case WorkflowState::Idle:
            return;  // hidden, it offers nothing, whoever sends the press
        case WorkflowState::Rewritten:
            // The second click of a double click on 「書替開始」 is no press.
            if (now_() - rewrittenAt_ < view_.DoubleClickTime()) return;
            if (CloseRequested()) view_.CloseWindow();
            return;
        case WorkflowState::Detected:
            break;
    }
    const CloseAfterScan close{*this};
    const std::size_t changes = pathChanges_;
    const std::string text = view_.PathBoxText();
    const std::string folder = UnquotedPath(text);
    if (text != listedText_) return Show(WorkflowState::Idle, {});
    std::vector<std::string> reset;
    bool changed = false;
    const bool ended = Run(ScanKind::Rewrite, folder, [&](repair::ScanOptions options) {
        options.expectedFolder = &listedFolder_;
        try {
            scans_.rewrite(folder, options, reset);
        } catch (const repair::Error& e) {
            // Only the folder listed is ever rewritten.
            changed = e.cause() == repair::Cause::FolderChanged && reset.empty();
            throw;
        }
    });
    if (changed || changes != pathChanges_) return Show(WorkflowState::Idle, {});
    if (!ended) {
        // Stopped or failed part way: what was repaired is bad no longer.
        Show(WorkflowState::Detected, StillBadAfterStop(listed_, reset), kNothingBadText);
        return;
    }
    rewrittenAt_ = now_();
    Show(WorkflowState::Rewritten, {}, RewrittenText(reset.size()));
}

void Workflow::PathBoxChanged() {
    ++pathChanges_;
    if (scanning()) return;
    if (state_ != WorkflowState::Idle || !listed_.empty()) Show(WorkflowState::Idle, {});
}

bool Workflow::CloseRequested() {
    if (!scanning()) return true;
    progress_->cancel.store(true);
    closeAfterScan_ = true;
    return false;
}

}  // namespace window_rules
