#include "window_rules/workflow.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "repair/error.h"
#include "repair/journal/journal.h"
#include "repair/walk/folder_scan.h"
#include "window_rules/path_text.h"
#include "window_rules/result_rows.h"

namespace window_rules {

WorkflowScans CoreScans() {
    return {[](const std::string& folder, const repair::ScanOptions& options,
               std::vector<std::string>& badFiles) {
                repair::FindBadFiles(folder, options, badFiles, true);
            },
            [](const std::string& folder, const repair::ScanOptions& options,
               std::vector<std::string>& reset, std::string& journal) {
                // Undoable: the window or `qdrfix-cli undo` puts the old values back.
                repair::RewriteWithJournal(folder, options, repair::DefaultJournalFolder(), &reset,
                                           &journal);
            },
            [](const std::string& journal, repair::ScanProgress& progress,
               std::vector<std::string>& restored) {
                return UndoRewrite(journal, repair::DefaultJournalFolder(), progress, restored);
            }};
}

Workflow::Workflow(WorkflowView& view, WorkflowScans scans, Clock now)
    : view_(view), scans_(std::move(scans)), now_(std::move(now)) {
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

void Workflow::Show(WorkflowState state, const std::vector<std::string>& listed,
                    const std::string& emptyText, const std::string& note) {
    state_ = state;
    listed_ = listed;
    if (state == WorkflowState::Idle) {
        journals_.clear();
        undoCount_ = 0;
    }
    unconfirmed_.clear();
    view_.ShowList(listed_, emptyText, listed_.empty() ? std::string() : note);
    view_.ShowButton2(state != WorkflowState::Idle,
                      state == WorkflowState::Rewritten ? kFinishedCaption : kStartCaption);
}

// Runs one scan. Errors never leave: a window's event dispatch must not
// see them. The caller shows the error, once the window shows what the
// scan left.
template <typename Scan>
Workflow::Ending Workflow::Run(ScanKind kind, const std::string& folder, Scan&& scan) {
    repair::ScanProgress progress;
    progress_ = &progress;
    struct Finish {
        Workflow& flow;
        ~Finish() { flow.progress_ = nullptr; }
    };
    Ending ending;
    try {
        const Finish finish{*this};
        repair::ScanOptions options = repair::kWindowScan;
        options.progress = &progress;
        view_.RunScan(kind, folder, progress, [&] { scan(options); });
        ending.ended = true;
    } catch (const repair::ScanCancelled&) {
        // Stopped by the user, who needs no box to say so.
    } catch (...) {
        ending.error = std::current_exception();
    }
    ending.passedOver = progress.otherCase.load();
    return ending;
}

void Workflow::ShowFailure(const std::exception_ptr& error, const std::string& outcome) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        view_.ShowError(e, outcome);
    } catch (...) {
        view_.ShowError(std::runtime_error("予期しないエラー"), outcome);
    }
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
    const Ending ending = Run(ScanKind::Detect, folder, [&](repair::ScanOptions options) {
        options.openedFolder = &opened;
        scans_.detect(folder, options, badFiles);
    });
    if (!ending.ended) return ShowFailure(ending.error);
    // The path box changed while the scan ran: what was listed is not what it names.
    if (changes != pathChanges_) return Show(WorkflowState::Idle, {});
    listedText_ = text;
    listedFolder_ = opened;
    journals_.clear();
    undoCount_ = 0;
    // Files passed over are said wherever the list ends up: in place of rows, or under them.
    Show(WorkflowState::Detected, badFiles, WithPassedOver(kNothingBadText, ending.passedOver),
         ending.passedOver > 0 ? PassedOverText(ending.passedOver) : std::string());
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
    std::string journal;
    bool refused = false;
    bool notConfirmed = false;
    const Ending ending = Run(ScanKind::Rewrite, folder, [&](repair::ScanOptions options) {
        options.expectedFolder = &listedFolder_;
        // Writes of an earlier run may be lost: confirm them, written again or not.
        options.confirmAlways = !unconfirmed_.empty();
        try {
            scans_.rewrite(folder, options, reset, journal);
        } catch (const repair::WriteNotConfirmed&) {
            notConfirmed = true;
            throw;
        } catch (const repair::FolderNotAsListed&) {
            // Only the folder listed is ever rewritten.
            refused = true;
            throw;
        }
    });
    if (!journal.empty()) {
        journals_.push_back(journal);
        undoCount_ += reset.size();
    }
    AfterRewrite(folder, ending, reset, notConfirmed, refused || changes != pathChanges_);
}

// A file leaves the list only once its write is confirmed; whatever the
// rewrite repaired is said, in the list, a box or under its error.
void Workflow::AfterRewrite(const std::string& folder, const Ending& ending,
                            const std::vector<std::string>& reset, bool notConfirmed,
                            bool listGone) {
    // Written before and not written again by this run, now confirmed or not.
    const std::vector<std::string> earlier = StillBadAfterStop(unconfirmed_, reset);
    std::vector<std::string> unconfirmed;
    std::vector<std::string> stillBad;
    if (notConfirmed) {
        unconfirmed = earlier;
        unconfirmed.insert(unconfirmed.end(), reset.begin(), reset.end());
        stillBad = listed_;
    } else {
        // Stopped or failed part way: its own writes were confirmed, not
        // always the earlier ones, which stay listed.
        if (!ending.ended) unconfirmed = earlier;
        stillBad = StillBadAfterStop(listed_, reset);
    }
    std::string outcome;
    if (notConfirmed && !unconfirmed.empty())
        outcome = NotConfirmedText(unconfirmed.size());
    else if (ending.error && !reset.empty())
        outcome = RewrittenBeforeErrorText(reset.size());

    const std::size_t repaired = reset.size() + (ending.ended ? earlier.size() : 0);
    if (listGone) {
        Show(WorkflowState::Idle, {});
        if (ending.error) return ShowFailure(ending.error, outcome);
        // Stopped with nothing done, or for the window to close, it has no more to say.
        if (ending.ended || (repaired > 0 && !closeAfterScan_))
            view_.ShowInformation(RewrittenFolderText(folder, repaired), folder);
        return;
    }
    if (ending.ended) {
        rewrittenAt_ = now_();
        return Show(WorkflowState::Rewritten, {},
                    WithPassedOver(view_.OffersUndo() && !journals_.empty()
                                       ? RewrittenUndoableText(repaired)
                                       : RewrittenText(repaired),
                                   ending.passedOver));
    }
    Show(WorkflowState::Detected, stillBad, kNothingBadText);
    unconfirmed_ = std::move(unconfirmed);
    ShowFailure(ending.error, outcome);
}

void Workflow::Undo() {
    if (!undoable()) return;
    const CloseAfterScan close{*this};
    const std::string folder = UnquotedPath(listedText_);
    const Undone undone = UndoJournals(folder, UndoQuestionText(folder, undoCount_), journals_,
                                       [this] { return undoable(); });
    if (!undone.ran) return;
    // One that stopped before restoring anything leaves the rewrite to undo.
    AfterUndo(folder, undone, undone.pathChanged ? ListAfterUndo::Gone : ListAfterUndo::Restored,
              undone.ending.ended || !undone.restored.empty(), false);
}

void Workflow::UndoRun(const HistoryRow& run) {
    if (scanning() || !run.undoable) return;
    const CloseAfterScan close{*this};
    const Undone undone = UndoJournals(run.folder,
                                       run.isUndo ? RedoQuestionText(run.folder, run.written)
                                                  : UndoQuestionText(run.folder, run.written),
                                       {run.journal}, [this] { return !scanning(); });
    if (!undone.ran) return;
    // The list tells the truth no longer where the path box changed while
    // it ran, or where it named files restored, their folder named otherwise.
    repair::FolderId folder;
    const bool listedHere = !undone.pathChanged && state_ != WorkflowState::Idle &&
                            repair::IdentityOfFolder(run.folder, folder) && folder == listedFolder_;
    const bool listGone =
        undone.pathChanged ||
        std::any_of(undone.restored.begin(), undone.restored.end(),
                    [this](const std::string& path) {
                        return std::find(listed_.begin(), listed_.end(), path) != listed_.end();
                    });
    const ListAfterUndo listAfter = listedHere ? ListAfterUndo::Restored
                                    : listGone ? ListAfterUndo::Gone
                                               : ListAfterUndo::Kept;
    AfterUndo(run.folder, undone, listAfter, !undone.restored.empty(), run.isUndo);
}

Workflow::Undone Workflow::UndoJournals(const std::string& folder, const std::string& question,
                                        const std::vector<std::string>& journals,
                                        const std::function<bool()>& mayStill) {
    Undone undone;
    if (!view_.ConfirmUndo(question, folder)) return undone;
    // The question waited for the user: the path box may have changed meanwhile.
    if (!mayStill()) return undone;
    undone.ran = true;
    const std::size_t changes = pathChanges_;
    // Its own copy: the journals listed go once the list does.
    const std::vector<std::string> taken = journals;
    undone.ending = Run(ScanKind::Undo, folder, [&](const repair::ScanOptions& options) {
        // Newest first, as each was written over what the one before left.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            repair::UndoReport one;
            try {
                one = scans_.undo(*it, *options.progress, undone.restored);
            } catch (const repair::WriteNotConfirmed&) {
                undone.notConfirmed = true;
                throw;
            }
            undone.report.restored += one.restored;
            undone.report.leftAlone.insert(undone.report.leftAlone.end(), one.leftAlone.begin(),
                                           one.leftAlone.end());
            undone.report.unsure.insert(undone.report.unsure.end(), one.unsure.begin(),
                                        one.unsure.end());
        }
    });
    undone.pathChanged = changes != pathChanges_;
    return undone;
}

// Once an undo has spent its journals, the window is back before the
// rewrite: the files restored are listed as bad, with any listed still,
// for 「書替開始」 to repair again; files written but not confirmed stay so.
// An undo taken back leaves its files repaired.
void Workflow::AfterUndo(const std::string& folder, const Undone& undone, ListAfterUndo listAfter,
                         bool spent, bool ofUndo) {
    const std::vector<std::string>& restored = undone.restored;
    const Ending& ending = undone.ending;
    const bool said = !restored.empty() && !ending.error && !closeAfterScan_;
    switch (listAfter) {
        case ListAfterUndo::Gone:
            Show(WorkflowState::Idle, {});
            [[fallthrough]];
        case ListAfterUndo::Kept:
            if (said)
                view_.ShowInformation(ofUndo ? RedoneFolderText(folder, restored.size())
                                             : RestoredFolderText(folder, restored.size()),
                                      folder);
            break;
        case ListAfterUndo::Restored:
            if (!spent) break;
            // Taking an undo back repairs the files again.
            std::vector<std::string> bad = listed_;
            for (const std::string& path : restored) {
                const auto at = std::find(bad.begin(), bad.end(), path);
                if (ofUndo && at != bad.end()) bad.erase(at);
                if (!ofUndo && at == bad.end()) bad.push_back(path);
            }
            std::vector<std::string> unconfirmed = std::move(unconfirmed_);
            journals_.clear();
            undoCount_ = 0;
            Show(WorkflowState::Detected, bad, kNothingBadText);
            unconfirmed_ = std::move(unconfirmed);
            break;
    }
    const std::vector<UndoNote> notes = UndoNotes(undone.report);
    if (!notes.empty())
        view_.ShowUndoReport(
            undone.report.leftAlone.empty()
                ? (ofUndo ? RedoneText(restored.size()) : RestoredText(restored.size()))
                : LeftAloneText(undone.report.leftAlone.size()),
            notes);
    if (!ending.error || restored.empty()) return ShowFailure(ending.error);
    // Put back, maybe not on storage: said as such, never as done.
    ShowFailure(ending.error, undone.notConfirmed ? PutBackNotConfirmedText(restored.size())
                              : ofUndo            ? RedoneBeforeErrorText(restored.size())
                                                  : RestoredBeforeErrorText(restored.size()));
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
