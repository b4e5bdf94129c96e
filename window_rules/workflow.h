#pragma once

// The window's workflow, written once for every window: the state, what
// each button does in it, and which folder a rewrite may touch. A window
// draws what the view is told and forwards its input here.

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "repair/walk/folder_scan.h"
#include "window_rules/captions.h"
#include "window_rules/history.h"
#include "window_rules/undo_run.h"

namespace window_rules {

enum class WorkflowState {
    Idle,       // Button2 hidden, the list empty
    Detected,   // Button2 「書替開始」, the list holds the bad files of the folder listed
    Rewritten,  // Button2 「書替終了」, the list empty, saying how many were repaired
};

enum class ScanKind { Detect, Rewrite, Undo };

// What a window does for the workflow.
class WorkflowView {
public:
    virtual ~WorkflowView() = default;
    // The path box's text as it stands, UTF-8 (on Linux the file system's
    // bytes), quotes and all.
    virtual std::string PathBoxText() const = 0;
    // The list's rows; where there are none, the list shows `emptyText`;
    // where there are, `note`, when not empty, is a line under them.
    virtual void ShowList(const std::vector<std::string>& paths, const std::string& emptyText,
                          const std::string& note) = 0;
    virtual void ShowButton2(bool visible, const char* caption) = 0;
    // Runs `scan` with the progress display over `folder` and returns when
    // it has ended, rethrowing its error. Input to the window is ignored
    // meanwhile; a stop sets `progress.cancel`.
    virtual void RunScan(ScanKind kind, const std::string& folder, repair::ScanProgress& progress,
                         const std::function<void()>& scan) = 0;
    // The error box; `outcome`, where not empty, is a line under the rest
    // saying what became of the files (UTF-8).
    virtual void ShowError(const std::exception& error, const std::string& outcome) = 0;
    // A box that tells, not warns: `message` (UTF-8) names `folder`, the
    // file system's bytes.
    virtual void ShowInformation(const std::string& message, const std::string& folder) = 0;
    virtual void CloseWindow() = 0;
    // The system's double-click time.
    virtual std::chrono::milliseconds DoubleClickTime() const = 0;

    // A window that takes a rewrite back says so, and asks first.
    virtual bool OffersUndo() const { return false; }
    // 「はい」 or 「いいえ」, 「いいえ」 the default: `question` (UTF-8) names
    // `folder`, the file system's bytes.
    virtual bool ConfirmUndo(const std::string& question, const std::string& folder) = 0;
    // One box: `message` (UTF-8), then each file undo left alone or was
    // unsure of, with why.
    virtual void ShowUndoReport(const std::string& message, const std::vector<UndoNote>& notes) = 0;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// How a scan is run; the tests give their own.
struct WorkflowScans {
    std::function<void(const std::string& folder, const repair::ScanOptions& options,
                       std::vector<std::string>& badFiles)>
        detect;
    // `journal`: the path of the journal kept, where one is.
    std::function<void(const std::string& folder, const repair::ScanOptions& options,
                       std::vector<std::string>& reset, std::string& journal)>
        rewrite;
    std::function<repair::UndoReport(const std::string& journal, repair::ScanProgress& progress,
                                     std::vector<std::string>& restored)>
        undo;
};
// The core's: FindBadFiles, RewriteWithJournal and UndoRewrite in the
// default journal folder.
WorkflowScans CoreScans();

class Workflow {
public:
    explicit Workflow(WorkflowView& view, WorkflowScans scans = CoreScans(), Clock now = {});

    WorkflowState state() const { return state_; }
    bool scanning() const { return progress_ != nullptr; }
    // The paths the list shows, as the file system's bytes.
    const std::vector<std::string>& listed() const { return listed_; }

    // 「不良qdr検出」.
    void Detect();
    // Button2: 「書替開始」 rewrites the folder listed, 「書替終了」 closes.
    void PressButton2();
    // The path box's text changed, from anywhere: typing, paste, a drop,
    // the tree, an assistive technology, another program.
    void PathBoxChanged();
    // Whether an undo would take a rewrite back now.
    bool undoable() const {
        return state_ == WorkflowState::Rewritten && !journals_.empty() && !scanning();
    }
    // Asks, then takes the rewrites of the folder listed back, newest first,
    // and lists the files restored as bad again.
    void Undo();
    // Asks, then takes back the run of a row of the history, never during a
    // scan. Where the run's folder is the one listed, the window is as after
    // Undo(); where the files restored are listed but their folder is named
    // otherwise, it goes back to idle, as the list no longer tells the
    // truth; elsewhere the list stays, and a box says what was restored.
    void UndoRun(const HistoryRow& run);
    // Whether the window may close now; during a scan, the scan is told to
    // stop and the window closes once it has.
    bool CloseRequested();

private:
    struct CloseAfterScan;
    // How a scan ended: as it should, or not, with its error where it
    // failed (none where the user stopped it).
    struct Ending {
        bool ended = false;
        std::exception_ptr error;
        // Files passed over for an extension in another case.
        std::size_t passedOver = 0;
    };
    void Show(WorkflowState state, const std::vector<std::string>& listed,
              const std::string& emptyText = {}, const std::string& note = {});
    template <typename Scan>
    Ending Run(ScanKind kind, const std::string& folder, Scan&& scan);
    void ShowFailure(const std::exception_ptr& error, const std::string& outcome = {});
    void AfterRewrite(const std::string& folder, const Ending& ending,
                      const std::vector<std::string>& reset, bool notConfirmed, bool listGone);
    // What an undo ran, and what it did: `ran` false where the user said
    // no, or it might no longer run once they had answered.
    struct Undone {
        bool ran = false;
        Ending ending;
        std::vector<std::string> restored;
        repair::UndoReport report;
        bool pathChanged = false;   // while it ran
        bool notConfirmed = false;  // its writes may not be on storage
    };
    // Asks `question`, then takes back `journals`, newest first, over `folder`.
    Undone UndoJournals(const std::string& folder, const std::string& question,
                        const std::vector<std::string>& journals,
                        const std::function<bool()>& mayStill);
    // What an undo leaves listed: the files restored as bad (with those
    // listed), nothing, or the list as it was.
    enum class ListAfterUndo { Restored, Gone, Kept };
    void AfterUndo(const std::string& folder, const Undone& undone, ListAfterUndo listAfter,
                   bool spent, bool ofUndo);

    WorkflowView& view_;
    WorkflowScans scans_;
    Clock now_;
    WorkflowState state_ = WorkflowState::Idle;
    std::vector<std::string> listed_;
    // Listed files written by a rewrite whose writes could not be
    // confirmed: listed still, and the next rewrite confirms them.
    std::vector<std::string> unconfirmed_;
    // What was listed: the path box's text and the folder it led to.
    std::string listedText_;
    repair::FolderId listedFolder_;
    repair::ScanProgress* progress_ = nullptr;
    // Changes of the path box, so that a scan that ends knows of one made
    // meanwhile.
    std::size_t pathChanges_ = 0;
    bool closeAfterScan_ = false;
    std::chrono::steady_clock::time_point rewrittenAt_{};
    // The journals of the rewrites since the folder was listed, oldest
    // first, and how many files they repaired: what an undo takes back.
    std::vector<std::string> journals_;
    std::size_t undoCount_ = 0;
};

}  // namespace window_rules
