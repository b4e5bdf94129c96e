// The workflow both windows share, driven through a view of the test's own:
// one table of input sequences, and the state, list and files after each.
#include "window_rules/workflow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "repair/error.h"
#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using window_rules::WorkflowState;

// Stands in for a window. It keeps what the workflow last showed or asked so that tests can read
// it back, and it answers from fields that a test sets beforehand. `list`, `emptyText`, `note` and
// the button fields hold just the latest call, while the vectors grow with each box until a test
// clears them.
class FakeView : public window_rules::WorkflowView {
public:
    std::string text;
    std::vector<std::string> list;
    std::string emptyText;
    std::string note;
    bool button2Visible = false;
    std::string button2;
    std::vector<std::string> errors;
    // The last line of each error box, and each information box.
    std::vector<std::string> outcomes;
    std::vector<std::string> notices;
    bool closed = false;
    // Runs inside the next scan, as input that arrives while it runs.
    std::function<void()> duringScan;
    // 「中止」 pressed as the next scan starts.
    bool stopScan = false;
    bool offersUndo = false;
    bool answer = false;  // to the undo's question
    // Grows with each question. TakeStep empties it before a step, so a step that compares it with
    // one string also proves that the question was asked exactly once in that step.
    std::vector<std::string> questions;
    std::vector<std::string> reports;  // each report box: its message, then "path: why" lines
    // Not owned. The workflow takes the view in its constructor, so the view has to exist first
    // and this is filled in afterwards. SetText dereferences it, so set it before the first
    // SetText.
    window_rules::Workflow* flow = nullptr;

    std::string PathBoxText() const override { return text; }
    void ShowList(const std::vector<std::string>& paths, const std::string& empty,
                  const std::string& under) override {
        list = paths;
        emptyText = empty;
        note = under;
    }
    void ShowButton2(bool visible, const char* caption) override {
        button2Visible = visible;
        button2 = caption;
    }
    // Runs the scan on the calling thread, so it has finished when this returns and the tests need
    // no waiting. Input from `duringScan` comes after the workflow has started the scan but before
    // the core has touched a file.
    void RunScan(window_rules::ScanKind, const std::string&, repair::ScanProgress& progress,
                 const std::function<void()>& scan) override {
        // The hook is taken out of the member before it runs, so it fires once, and a scan started
        // from inside the hook would not run it again.
        if (auto during = std::exchange(duringScan, {})) during();
        // The flag is set before the scan begins, so the core finds the request at its first check
        // and stops before any file.
        if (std::exchange(stopScan, false)) progress.cancel.store(true);
        scan();
    }
    void ShowError(const std::exception& error, const std::string& outcome) override {
        errors.emplace_back(error.what());
        outcomes.push_back(outcome);
    }
    void ShowInformation(const std::string& message, const std::string&) override {
        notices.push_back(message);
    }
    void CloseWindow() override { closed = true; }
    bool OffersUndo() const override { return offersUndo; }
    bool ConfirmUndo(const std::string& question, const std::string&) override {
        questions.push_back(question);
        return answer;
    }
    // Flattens the box into one string, such as "message\npath: why", so that a test can compare
    // the message and its notes together.
    void ShowUndoReport(const std::string& message,
                        const std::vector<window_rules::UndoNote>& notes) override {
        std::string box = message;
        for (const auto& note : notes) box += "\n" + note.path + ": " + note.why;
        reports.push_back(box);
    }
    std::chrono::milliseconds DoubleClickTime() const override {
        return std::chrono::milliseconds(500);
    }
    // The path box edited, as any window reports it.
    void SetText(const std::string& newText) {
        // The text has to change before the workflow is told, because the workflow reads the box
        // back through PathBoxText.
        text = newText;
        flow->PathBoxChanged();
    }
};

// One action and what must hold after it. Steps of a sequence share a view, a workflow and the
// folders, so each starts from where the one before ended.
struct Step {
    const char* what;
    std::function<void(FakeView&, window_rules::Workflow&, const TempFolder&)> act;
    WorkflowState state;
    // TakeStep sorts the names it finds before comparing, so these have to be written in sorted
    // order.
    std::vector<std::string> listed;  // names in the listed folder
    // Paths under the test's root, with the word each file must hold. Files left out are not
    // checked, so an empty map says nothing about the disk.
    std::map<std::string, std::uint16_t> words;
};

// Takes one step of a sequence, then checks the state, the names listed
// and the words on disk.
void TakeStep(const Step& step, FakeView& view, window_rules::Workflow& flow,
              const TempFolder& root) {
    // Questions alone are cleared here. Errors, notices and reports carry over from earlier steps,
    // so a count of them covers the sequence so far.
    view.questions.clear();
    step.act(view, flow, root);
    EXPECT_EQ(flow.state(), step.state);
    std::vector<std::string> listed;
    // Keeps what follows the last slash, so "/tmp/t/x/a.qdr" becomes "a.qdr". The folder part is
    // dropped and therefore not checked.
    for (const std::string& path : view.list) listed.push_back(path.substr(path.rfind('/') + 1));
    std::sort(listed.begin(), listed.end());  // in the folder's order
    EXPECT_EQ(listed, step.listed);
    for (const auto& [name, word] : step.words) EXPECT_EQ(ReadWord(root / name), word) << name;
}

// Journals go to a folder of the test's own, not the user's.
class Workflow : public ::testing::Test {
protected:
    // The member `state` is built before this body runs, so its path is ready to use. The variable
    // has to be set before a test starts a rewrite, or the journal would go elsewhere. Inside the
    // fixture plain `Workflow` means this class, which is why the tests spell out
    // window_rules::Workflow.
    Workflow() { ::setenv("XDG_STATE_HOME", state.path().c_str(), 1); }
    TempFolder state;
};

TEST_F(Workflow, OnlyTheFolderListedIsEverRewritten) {
    TempFolder root;
    // The workflow reads this in place of the real clock, so time moves only when a step adds to
    // it. It is not set back between sequences, as only differences matter.
    std::chrono::steady_clock::time_point now{};
    // Restores both folders from nothing, since a sequence may have renamed them or changed their
    // words. `away` is where one sequence moves line1, and a leftover would make that rename fail.
    // The different words 3 and 4 show which file is which after a swap.
    const auto reset = [&] {
        for (const char* line : {"line1", "line2"}) {
            std::filesystem::remove_all(root / line);
            MakeFolder(root / line);
        }
        std::filesystem::remove_all(root / "away");
        WriteDataFile(root / "line1/a.qdr", 3);
        WriteDataFile(root / "line2/b.qdr", 4);
    };
    const auto detect = [](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
        v.SetText(r / "line1");
        f.Detect();
    };
    // Each inner list is a separate run on fresh folders. In the second, line1 is listed and the
    // box then names line2: the list is dropped, and the press that follows rewrites neither
    // folder, so the words stay 3 and 4.
    const std::vector<std::vector<Step>> sequences{
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {{"line1/a.qdr", 3}}},
         {"rewrite",
          [](auto&, auto& f, auto&) { f.PressButton2(); },
          WorkflowState::Rewritten,
          {},
          {{"line1/a.qdr", 0}, {"line2/b.qdr", 4}}}},
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {}},
         {"text set from outside",
          [](FakeView& v, auto&, const TempFolder& r) { v.SetText(r / "line2"); },
          WorkflowState::Idle,
          {},
          {}},
         {"rewrite pressed anyway",
          [](auto&, auto& f, auto&) { f.PressButton2(); },
          WorkflowState::Idle,
          {},
          {{"line1/a.qdr", 3}, {"line2/b.qdr", 4}}}},
        {{"detect, the text changing while it runs",
          [&](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              v.SetText(r / "line1");
              // The box already names line2 when the scan of line1 delivers its result. That
              // result must be thrown away, leaving Idle and an empty list, or the list would show
              // files of a folder the box no longer names.
              v.duringScan = [&v, &r] { v.SetText(r / "line2"); };
              f.Detect();
          },
          WorkflowState::Idle,
          {},
          {}}},
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {}},
         {"presses during the rewrite",
          [](FakeView& v, window_rules::Workflow& f, auto&) {
              // Both calls arrive while the rewrite is running and must do nothing. Otherwise a
              // second scan would start inside the first, or the press would count as one made
              // after the rewrite.
              v.duringScan = [&f] {
                  f.Detect();
                  f.PressButton2();
              };
              f.PressButton2();
          },
          WorkflowState::Rewritten,
          {},
          {{"line1/a.qdr", 0}, {"line2/b.qdr", 4}}}},
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {}},
         {"folder swapped, then rewrite",
          [](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              // line1 has to move away first, because a folder cannot be renamed onto one that
              // holds files. Afterwards the path is the one that was listed, but it leads to
              // another folder, holding b.qdr.
              std::rename((r / "line1").c_str(), (r / "away").c_str());
              std::rename((r / "line2").c_str(), (r / "line1").c_str());
              f.PressButton2();
              // The path alone must not be enough to go ahead: the rewrite ends in one error, and
              // both files keep their words, 4 and 3.
              EXPECT_EQ(v.errors.size(), 1u);
          },
          WorkflowState::Idle,
          {},
          {{"line1/b.qdr", 4}, {"away/a.qdr", 3}}}},
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {}},
         {"rewrite stopped by an error",
          [](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              ::chmod((r / "line1/a.qdr").c_str(), 0444);
              // The file is read-only for just this press, so the rewrite fails on it. The list
              // and the Detected state survive, which lets the user press again once the cause is
              // gone.
              f.PressButton2();
              ::chmod((r / "line1/a.qdr").c_str(), 0644);
              EXPECT_EQ(v.errors.size(), 1u);
          },
          WorkflowState::Detected,
          {"a.qdr"},
          {{"line1/a.qdr", 3}}}},
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {}},
         {"rewrite, then the double click's second press",
          [&](FakeView& v, window_rules::Workflow& f, auto&) {
              // The clock stands at 0 for this press, 300 ms for the second and 600 ms for the
              // third, against a double-click time of 500 ms. The second is ignored and the third
              // closes the window. The third is just 300 ms after the second, so an ignored press
              // must not restart the wait.
              f.PressButton2();
              now += std::chrono::milliseconds(300);
              f.PressButton2();
              EXPECT_FALSE(v.closed);
              now += std::chrono::milliseconds(300);
              f.PressButton2();
              EXPECT_TRUE(v.closed);
          },
          WorkflowState::Rewritten,
          {},
          {{"line1/a.qdr", 0}}}},
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {}},
         {"close asked for during the rewrite",
          [](FakeView& v, window_rules::Workflow& f, auto&) {
              // False tells the window to stay open for now, because the scan is still using the
              // workflow. The request also stops the rewrite before its first file, so a.qdr keeps
              // 3, and the workflow closes the window itself once the scan has returned.
              v.duringScan = [&f] { EXPECT_FALSE(f.CloseRequested()); };
              f.PressButton2();
              EXPECT_TRUE(v.closed);
          },
          WorkflowState::Detected,
          {"a.qdr"},
          {{"line1/a.qdr", 3}}}},
    };
    for (const auto& sequence : sequences) {
        reset();
        FakeView view;
        // Declared after the view it refers to, so it is destroyed first. The clock is captured by
        // reference and sees the steps move `now`.
        window_rules::Workflow flow(view, window_rules::CoreScans(), [&] { return now; });
        view.flow = &flow;
        for (const Step& step : sequence) {
            SCOPED_TRACE(step.what);
            step.act(view, flow, root);
            EXPECT_EQ(flow.state(), step.state);
            // The second button belongs to a finished scan: it shows in Detected and in Rewritten,
            // and is hidden in Idle. This check is why the loop does not go through TakeStep.
            EXPECT_EQ(view.button2Visible, step.state != WorkflowState::Idle);
            std::vector<std::string> listed;
            for (const std::string& path : view.list)
                listed.push_back(path.substr(path.rfind('/') + 1));
            // No sorting is needed here, as no step in this table expects more than one name.
            EXPECT_EQ(listed, step.listed);
            for (const auto& [name, word] : step.words)
                EXPECT_EQ(ReadWord(root / name), word) << name;
        }
    }
}

// An empty list says why: nothing bad, or how many files were repaired.
TEST_F(Workflow, AnEmptyListSaysWhy) {
    TempFolder folder;
    // A word of 0 marks a good file. The other words these tests write, such as 3 or 9, make a
    // file bad.
    WriteDataFile(folder / "good.qdr", 0);
    FakeView view;
    window_rules::Workflow flow(view);
    view.flow = &flow;
    view.SetText(folder.path());
    flow.Detect();
    EXPECT_EQ(view.emptyText, "不良qdrファイルはありません");
    // Names in another case are passed over, and said to be.
    WriteDataFile(folder / "A.QDR", 9);
    // The two names differ from the later a.qdr and b.qdr in case alone, so the test needs a file
    // system that keeps such names apart. Both hold a bad word, which shows that they are skipped
    // for their extension and not for their contents.
    WriteDataFile(folder / "b.Qdr", 9);
    flow.Detect();
    EXPECT_EQ(
        view.emptyText,
        "不良qdrファイルはありません\n大文字の拡張子 (.QDR など) のファイル 2 件は対象外です");
    EXPECT_EQ(view.note, "");
    // Under the rows, where they take the list.
    WriteDataFile(folder / "a.qdr", 9);
    WriteDataFile(folder / "b.qdr", 9);
    flow.Detect();
    EXPECT_EQ(view.list.size(), 2u);
    EXPECT_EQ(view.note, "大文字の拡張子 (.QDR など) のファイル 2 件は対象外です");
    flow.PressButton2();
    // With the rows gone the remark moves from under the list into the empty list's text, so it
    // must not stay in both places. This view does not offer undo, so the text carries no Ctrl+Z
    // hint.
    EXPECT_EQ(view.note, "");
    EXPECT_EQ(view.emptyText,
              "2 件の不良qdrファイルを書き替えました\n大文字の拡張子 (.QDR など) のファイル 2 "
              "件は対象外です");
    // Passed over means left alone as well: the rewrite of the two listed files must not reach
    // this one.
    EXPECT_EQ(ReadWord(folder / "A.QDR"), 9);
}

// Undo takes the last rewrite back through the core's journals, and the
// window is where it was before that rewrite: the files restored listed as
// bad, for one press to repair again.
TEST_F(Workflow, UndoTakesTheRewriteBack) {
    TempFolder root;
    // The hint about Ctrl+Z is expected because this test's views set `offersUndo`.
    const auto rewrite = [](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
        v.SetText(r.path());
        f.Detect();
        f.PressButton2();
        EXPECT_EQ(v.emptyText, "2 件の不良qdrファイルを書き替えました (Ctrl+Z で元に戻せます)");
    };
    const Step rewritten{
        "rewrite", rewrite, WorkflowState::Rewritten, {}, {{"a.qdr", 0}, {"b.qdr", 0}}};
    // Builds a step that answers the question as given. The comparison with a single string checks
    // three things at once: the question was asked once, it names the folder, and it counts 2
    // files.
    const auto undo = [](bool answer) {
        return [answer](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
            v.answer = answer;
            f.Undo();
            EXPECT_EQ(v.questions,
                      std::vector<std::string>{r.path() + " の 2 件を書き替える前に戻しますか?"});
        };
    };
    // The words 3 and 5 differ, so a restore that mixed up the two files would be noticed. In most
    // of these sequences the first step is the shared rewrite, which leaves both words at 0.
    const std::vector<std::vector<Step>> sequences{
        {rewritten,
         {"undo",
          undo(true),
          WorkflowState::Detected,
          {"a.qdr", "b.qdr"},
          {{"a.qdr", 3}, {"b.qdr", 5}}},
         {"rewrite again",
          [](FakeView& v, window_rules::Workflow& f, auto&) {
              // One press is enough because the undo left the files listed. The new rewrite has a
              // journal of its own, so it can be undone in turn.
              f.PressButton2();
              EXPECT_TRUE(f.undoable());
              EXPECT_TRUE(v.reports.empty());
              EXPECT_TRUE(v.errors.empty());
          },
          WorkflowState::Rewritten,
          {},
          {{"a.qdr", 0}, {"b.qdr", 0}}}},
        {{"rewrite stopped by an error after one file, then finished",
          [](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              // The rewrite takes files in the folder's order, which is not fixed. Blocking the
              // last one in that order makes sure that the other is rewritten before the error.
              const std::string second = r / ListInReaddirOrder(r.path()).back();
              v.SetText(r.path());
              f.Detect();
              ::chmod(second.c_str(), 0444);
              f.PressButton2();
              ::chmod(second.c_str(), 0644);
              // The file already rewritten has left the list, and the blocked one remains. The
              // second press finishes it in a run of its own, yet the undo that follows asks about
              // 2 files, one from each run.
              EXPECT_EQ(v.list.size(), 1u);
              f.PressButton2();
          },
          WorkflowState::Rewritten,
          {},
          {{"a.qdr", 0}, {"b.qdr", 0}}},
         {"undo of both runs",
          undo(true),
          WorkflowState::Detected,
          {"a.qdr", "b.qdr"},
          {{"a.qdr", 3}, {"b.qdr", 5}}}},
        {rewritten,
         {"undo refused",
          [&](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              undo(false)(v, f, r);
              // Saying no costs nothing: the files stay at 0 and the same undo can still be asked
              // for.
              EXPECT_TRUE(f.undoable());
          },
          WorkflowState::Rewritten,
          {},
          {{"a.qdr", 0}, {"b.qdr", 0}}}},
        {rewritten,
         {"undo stopped before any file",
          [&](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              // The stop comes after the yes but before the first file. This is neither an error
              // nor a used-up undo, so the state is still Rewritten and the words are still 0.
              v.stopScan = true;
              undo(true)(v, f, r);
              EXPECT_TRUE(v.errors.empty());
              EXPECT_TRUE(f.undoable()) << "nothing was taken back";
          },
          WorkflowState::Rewritten,
          {},
          {{"a.qdr", 0}, {"b.qdr", 0}}}},
        {rewritten,
         {"undo of a file written since",
          [&](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              // The rewrite left 0 here, so 7 shows that someone wrote the file since. Undo must
              // not overwrite that: a.qdr keeps 7 and is reported, while b.qdr goes back to 5.
              // Only the restored file is listed.
              WriteDataFile(r / "a.qdr", 7);
              undo(true)(v, f, r);
              ASSERT_EQ(v.reports.size(), 1u);
              // Searching backwards from position 0 can match only at the start, so this tests the
              // beginning of the report. The reason after the colon is left open.
              EXPECT_EQ(v.reports[0].rfind(
                            "1 件のファイルは元に戻しませんでした\n" + (r / "a.qdr") + ": ", 0),
                        0u)
                  << v.reports[0];
              EXPECT_TRUE(v.errors.empty());
              EXPECT_FALSE(f.undoable());
          },
          WorkflowState::Detected,
          {"b.qdr"},
          {{"a.qdr", 7}, {"b.qdr", 5}}}},
        {rewritten,
         {"undo whose journal has gone",
          [&](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              // Removes the journals behind the workflow's back. The question still appears with
              // its count of 2, so it rests on what the workflow remembers. The missing journal
              // shows only when the undo runs, which ends in one error and changes no file.
              std::filesystem::remove_all(state / "qdrfix");
              undo(true)(v, f, r);
              EXPECT_EQ(v.errors.size(), 1u);
          },
          WorkflowState::Rewritten,
          {},
          {{"a.qdr", 0}, {"b.qdr", 0}}}},
        {{"undo after a detection only",
          [](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              v.SetText(r.path());
              // Neither call has a rewrite to take back, before the detection or after it, so no
              // question may appear, even with the answer already set to yes.
              f.Undo();
              f.Detect();
              v.answer = true;
              f.Undo();
              EXPECT_TRUE(v.questions.empty());
          },
          WorkflowState::Detected,
          {"a.qdr", "b.qdr"},
          {{"a.qdr", 3}}},
         {"undo once the path box has changed after the rewrite",
          [](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              f.PressButton2();
              // The added slash still leads to the same folder, but any change of the text counts.
              // It drops the list and with it the undo of the last rewrite, so a.qdr stays at 0.
              v.SetText(r.path() + "/");
              f.Undo();
              EXPECT_TRUE(v.questions.empty());
          },
          WorkflowState::Idle,
          {},
          {{"a.qdr", 0}}}},
        {rewritten,
         {"undo, the path box changing while it runs",
          [&](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              // The change does not stop the undo, which restores both files. The list can no
              // longer show them, as the box names something else, so a box has to tell the
              // result.
              v.duringScan = [&v, &r] { v.SetText(r.path() + "/"); };
              undo(true)(v, f, r);
              EXPECT_EQ(v.notices,
                        std::vector<std::string>{"フォルダ " + r.path() +
                                                 " の 2 件のファイルを書き替える前に戻しました"});
          },
          WorkflowState::Idle,
          {},
          {{"a.qdr", 3}, {"b.qdr", 5}}}},
        {rewritten,
         {"undo asked for during an undo",
          [&](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              v.duringScan = [&f] {
                  // The undo in progress must not be offered again. The call below is ignored, and
                  // the check for exactly one question would fail if it were not.
                  EXPECT_FALSE(f.undoable());
                  f.Undo();
              };
              undo(true)(v, f, r);
          },
          WorkflowState::Detected,
          {"a.qdr", "b.qdr"},
          {{"a.qdr", 3}, {"b.qdr", 5}}}},
    };
    for (const auto& sequence : sequences) {
        // Journals of the sequence before would otherwise still be there. Writing both files again
        // is enough to reset the folder, since no step adds or renames one.
        std::filesystem::remove_all(state / "qdrfix");
        WriteDataFile(root / "a.qdr", 3);
        WriteDataFile(root / "b.qdr", 5);
        FakeView view;
        view.offersUndo = true;
        window_rules::Workflow flow(view);
        view.flow = &flow;
        for (const Step& step : sequence) {
            SCOPED_TRACE(step.what);
            TakeStep(step, view, flow, root);
        }
    }
}

// An undo whose writes could not be confirmed says so, never that it restored them.
TEST_F(Workflow, AnUndoNotConfirmedSaysItMayNotBeOnStorage) {
    TempFolder root;
    WriteDataFile(root / "a.qdr", 3);
    window_rules::WorkflowScans scans = window_rules::CoreScans();
    // The capture copies the real undo before the member is replaced. Reading `scans.undo` inside
    // the body instead would call this wrapper again without end. The return type has to be
    // written out, because a body that just throws would be taken to return nothing.
    scans.undo = [undo = scans.undo](const std::string& journal, repair::ScanProgress& progress,
                                     std::vector<std::string>& restored) -> repair::UndoReport {
        // The real undo runs in full and fills `restored` before the exception. That list is how
        // the workflow can still count 1 file although no report comes back.
        undo(journal, progress, restored);
        throw repair::WriteNotConfirmed(repair::FolderWriteErrorMessage("/f"), "/f",
                                        repair::Cause::System, EIO);
    };
    FakeView view;
    view.offersUndo = true;
    view.answer = true;
    window_rules::Workflow flow(view, scans);
    view.flow = &flow;
    view.SetText(root.path());
    flow.Detect();
    flow.PressButton2();
    flow.Undo();
    ASSERT_EQ(view.outcomes.size(), 1u);
    EXPECT_EQ(view.outcomes[0], "戻した 1 件のファイルが保存されたかどうかわかりません");
    // The file does hold its old word again. What is in doubt is just whether that would survive a
    // loss of power, hence the careful wording.
    EXPECT_EQ(ReadWord(root / "a.qdr"), 3);
}

// A run of the history is taken back through the same question, journal
// and report as the last rewrite; the list changes only where it showed the
// run's files.
TEST_F(Workflow, UndoRunTakesARunOfTheHistoryBack) {
    TempFolder root;
    const std::string x = root / "x";
    const std::string y = root / "y";
    // Reads the journals afresh at each call and takes the first row as the newest. An undo writes
    // a journal too, so right after one the newest run is that undo. With no history it gives an
    // empty row.
    const auto newest = [this] {
        const auto rows = window_rules::ReadHistory(state / "qdrfix/journal");
        return rows.empty() ? window_rules::HistoryRow{} : rows.front();
    };
    const auto rewrite = [](const std::string& folder) {
        return [folder](FakeView& v, window_rules::Workflow& f, auto&) {
            v.SetText(folder);
            f.Detect();
            f.PressButton2();
        };
    };
    const auto undoNewest = [&](bool answer, const std::string& question) {
        // `answer` and `question` are copied because they are parameters and end with the outer
        // call, while the step runs later. What is captured by reference lives as long as the
        // test.
        return [&, answer, question](FakeView& v, window_rules::Workflow& f, auto&) {
            v.answer = answer;
            f.UndoRun(newest());
            EXPECT_EQ(v.questions, std::vector<std::string>{question});
        };
    };
    const std::string undoX = x + " の 2 件を書き替える前に戻しますか?";
    // The question for taking an undo back differs from the one for a rewrite: it speaks of the
    // state before the undo. This tells the steps which kind of run the newest row is.
    const std::string redoX = x + " の 2 件を、元に戻す前の状態に戻しますか?";
    const Step rewriteX{
        "rewrite x", rewrite(x), WorkflowState::Rewritten, {}, {{"x/a.qdr", 0}, {"x/b.qdr", 0}}};
    const std::vector<std::vector<Step>> sequences{
        {rewriteX,
         {"its run taken back, as Ctrl+Z would",
          [&](FakeView& v, window_rules::Workflow& f, auto& r) {
              // This run is also the last rewrite, so Ctrl+Z must not offer it a second time. The
              // list shows the restored files, so no box is needed. Taking the undo back then
              // empties the list but stays in Detected.
              undoNewest(true, undoX)(v, f, r);
              EXPECT_FALSE(f.undoable());
              EXPECT_TRUE(v.notices.empty());
          },
          WorkflowState::Detected,
          {"a.qdr", "b.qdr"},
          {{"x/a.qdr", 3}, {"x/b.qdr", 5}}},
         {"that undo taken back: the files repaired leave the list",
          undoNewest(true, redoX),
          WorkflowState::Detected,
          {},
          {{"x/a.qdr", 0}, {"x/b.qdr", 0}}}},
        {rewriteX,
         {"no to the question",
          [&](FakeView& v, window_rules::Workflow& f, auto& r) {
              undoNewest(false, undoX)(v, f, r);
              EXPECT_TRUE(f.undoable());
          },
          WorkflowState::Rewritten,
          {},
          {{"x/a.qdr", 0}}},
         {"asked for during a scan, or for a run that cannot be",
          [&](FakeView& v, window_rules::Workflow& f, auto&) {
              v.answer = true;
              // The row itself could be undone, so it is the running scan alone that makes the
              // call do nothing.
              v.duringScan = [&] { f.UndoRun(newest()); };
              f.Detect();
              // A copy of the same good row with just the flag turned off, which shows that the
              // flag is what the workflow goes by.
              window_rules::HistoryRow refused = newest();
              refused.undoable = false;
              f.UndoRun(refused);
              EXPECT_TRUE(v.questions.empty());
          },
          WorkflowState::Detected,
          {},
          {{"x/a.qdr", 0}}}},
        {{"rewrite y, then list x",
          [&](FakeView& v, window_rules::Workflow& f, auto& r) {
              // Leaves y's rewrite as the newest run while the window lists x, so the run taken
              // back and the folder shown are different ones.
              rewrite(y)(v, f, r);
              v.SetText(x);
              f.Detect();
          },
          WorkflowState::Detected,
          {"a.qdr", "b.qdr"},
          {{"y/c.qdr", 0}}},
         {"y's run taken back: x stays listed",
          [&](FakeView& v, window_rules::Workflow& f, auto&) {
              v.answer = true;
              f.UndoRun(newest());
              // Nothing in the list changes, as it shows x, so the result would go unseen without
              // this box. y/c.qdr is back at 7 and x's files stay listed.
              EXPECT_EQ(v.notices,
                        std::vector<std::string>{"フォルダ " + y +
                                                 " の 1 件のファイルを書き替える前に戻しました"});
          },
          WorkflowState::Detected,
          {"a.qdr", "b.qdr"},
          {{"y/c.qdr", 7}, {"x/a.qdr", 3}}}},
        {rewriteX,
         {"Ctrl+Z",
          [](FakeView& v, window_rules::Workflow& f, auto&) {
              v.answer = true;
              f.Undo();
          },
          WorkflowState::Detected,
          {"a.qdr", "b.qdr"},
          {{"x/a.qdr", 3}}},
         {"x replaced by a folder holding its files, and the undo taken back",
          [&](FakeView& v, window_rules::Workflow& f, auto& r) {
              // Gives x's path to a new folder that holds the same files, moved and not copied.
              // The undo can still be taken back, as the files are the ones it restored, but the
              // list belonged to the old folder. So it is dropped, the state is Idle and a box
              // tells the result.
              MakeFolder(root / "new");
              for (const char* name : {"/a.qdr", "/b.qdr"})
                  std::filesystem::rename(x + name, root / "new" + name);
              std::filesystem::rename(x, root / "old");
              std::filesystem::rename(root / "new", x);
              undoNewest(true, redoX)(v, f, r);
              EXPECT_EQ(v.notices, std::vector<std::string>{
                                       "フォルダ " + x +
                                       " の 2 件のファイルを、元に戻す前の状態に戻しました"});
          },
          WorkflowState::Idle,
          {},
          {{"x/a.qdr", 0}, {"x/b.qdr", 0}}}},
    };
    for (const auto& sequence : sequences) {
        // Besides giving a clean start, this keeps newest() from picking a run of the sequence
        // before.
        std::filesystem::remove_all(state / "qdrfix");
        // `old` is left by the sequence that swaps x, and would block its rename. That sequence
        // renames `new` to x, so it needs no removal.
        for (const char* folder : {"x", "y", "old"}) std::filesystem::remove_all(root / folder);
        MakeFolder(x);
        MakeFolder(y);
        WriteDataFile(x + "/a.qdr", 3);
        WriteDataFile(x + "/b.qdr", 5);
        WriteDataFile(y + "/c.qdr", 7);
        FakeView view;
        view.offersUndo = true;
        window_rules::Workflow flow(view);
        view.flow = &flow;
        for (const Step& step : sequence) {
            SCOPED_TRACE(step.what);
            TakeStep(step, view, flow, root);
            // The text after << is evaluated only when the check fails, and then there is at least
            // one error, so front() is never called on an empty vector.
            EXPECT_TRUE(view.errors.empty()) << view.errors.front();
        }
    }
}

// How a rewrite of the fake core ends, after its writes.
enum class End { Ended, NotConfirmed, Failed, Stopped, Refused };
// The box shown after it.
enum class Box { None, Error, Information };

// One press of the rewrite button: the first fields tell the fake core what to do, the later ones
// what must follow. The tables fill the fields by position, so their order matters.
struct Press {
    const char* what;
    const char* writes;  // the files the rewrite resets, in order: "ab" for a.qdr, b.qdr
    End end;
    bool pathChanged;  // the path box changes while it runs
    // Then:
    bool confirmAlways;  // asked of the core
    WorkflowState state;
    const char* listed;  // as `writes`
    Box box;
    // The error box's last line, the information box's text, or after a
    // rewrite that ended, the empty list's.
    std::string said;
};

// For example "ab" gives a.qdr and b.qdr, and an empty string gives an empty list.
std::vector<std::string> Names(const char* letters) {
    std::vector<std::string> names;
    for (const char* c = letters; *c != '\0'; ++c) names.push_back(std::string(1, *c) + ".qdr");
    return names;
}

// Each sequence starts from a.qdr, b.qdr and c.qdr of /f listed as bad.
void RunPresses(const std::vector<std::vector<Press>>& sequences) {
    // Replaces the core with functions that touch no disk, so each way a rewrite can end is
    // reached at will. The workflow under test is the real one.
    for (const auto& sequence : sequences) {
        FakeView view;
        // The fake rewrite reads its orders through this pointer, which is captured by reference
        // and set before each press. It is still null during the detection, which does not use it.
        const Press* press = nullptr;
        std::vector<bool> confirmAlways;
        window_rules::WorkflowScans scans{
            [](const std::string&, const repair::ScanOptions&, std::vector<std::string>& bad) {
                bad = {"/f/a.qdr", "/f/b.qdr", "/f/c.qdr"};
            },
            [&](const std::string&, const repair::ScanOptions& options,
                std::vector<std::string>& reset, std::string&) {
                confirmAlways.push_back(options.confirmAlways);
                // The names are handed over before the rewrite ends, so the workflow knows what
                // was written even when an exception follows.
                for (const std::string& name : Names(press->writes)) reset.push_back("/f/" + name);
                switch (press->end) {
                    case End::Ended:
                        return;
                    case End::NotConfirmed:
                        throw repair::WriteNotConfirmed(repair::FolderWriteErrorMessage("/f"), "/f",
                                                        repair::Cause::System, EIO);
                    case End::Failed:
                        throw repair::Error(repair::OpenErrorMessage("/f/c.qdr"), "/f/c.qdr",
                                            repair::Cause::ReadOnly);
                    case End::Stopped:
                        throw repair::ScanCancelled();
                    case End::Refused:
                        throw repair::FolderNotAsListed(repair::FolderChangedMessage("/f"), "/f",
                                                        repair::Cause::FolderChanged);
                }
            },
            {}};  // its rewrites keep no journal to undo
        window_rules::Workflow flow(view, scans);
        view.flow = &flow;
        view.SetText("/f");
        flow.Detect();
        for (const Press& step : sequence) {
            SCOPED_TRACE(step.what);
            press = &step;
            // Boxes are checked for each press alone, so those of the press before must go first.
            view.outcomes.clear();
            view.notices.clear();
            if (step.pathChanged) view.duringScan = [&view] { view.SetText("/g"); };
            flow.PressButton2();
            // An empty record would mean that the press never reached the core. The test has to
            // stop there, as back() on an empty vector is undefined.
            ASSERT_FALSE(confirmAlways.empty());
            EXPECT_EQ(confirmAlways.back(), step.confirmAlways);
            EXPECT_EQ(flow.state(), step.state);
            std::vector<std::string> listed;
            // Drops the three characters of "/f/". The names are compared unsorted, so the
            // workflow must also keep the order a, b, c in which they were detected.
            for (const std::string& path : view.list) listed.push_back(path.substr(3));
            EXPECT_EQ(listed, Names(step.listed));
            // Gives the expected text for the box named in the step and an empty list for the
            // other. With Box::Error one error and no information box must appear, and with
            // Box::None neither. An error with an empty `said` still counts as one box.
            const auto one = [&](Box box) {
                return step.box == box ? std::vector<std::string>{step.said}
                                       : std::vector<std::string>{};
            };
            EXPECT_EQ(view.outcomes, one(Box::Error));
            EXPECT_EQ(view.notices, one(Box::Information));
            // After a finished rewrite the count stands in the empty list's text. In Detected the
            // usual text is passed along even while rows are shown, and in Idle there is none.
            EXPECT_EQ(view.emptyText, step.state == WorkflowState::Rewritten ? step.said
                                      : step.state == WorkflowState::Detected
                                          ? "不良qdrファイルはありません"
                                          : "");
        }
    }
}

const WorkflowState kDetected = WorkflowState::Detected;
const WorkflowState kRewritten = WorkflowState::Rewritten;
const WorkflowState kIdle = WorkflowState::Idle;

std::string NotSaved(int count) {
    return "書き替えた " + std::to_string(count) +
           " 件の不良qdrファイルが保存されたかどうかわかりません";
}
std::string Rewritten(int count) {
    return std::to_string(count) + " 件の不良qdrファイルを書き替えました";
}

// Writes that may not be on storage stay listed, and the next rewrite
// confirms them, writing or not.
TEST(WorkflowRewrite, AFileLeavesTheListOnlyOnceItsWriteIsConfirmed) {
    // In the second sequence the doubtful files add up: 2 after the first press, 3 after the next.
    // A failure and a stop change nothing. The last press writes c again, and the count is 3 and
    // not 4, as a file counts once. In the third, a was confirmed when the rewrite stopped, so it
    // leaves the list, the next press need not force a confirmation, and its count is 2.
    RunPresses({
        {{"all written, none confirmed", "abc", End::NotConfirmed, false, false, kDetected, "abc",
          Box::Error, NotSaved(3)},
         {"retry writing nothing", "", End::Ended, false, true, kRewritten, "", Box::None,
          Rewritten(3)}},
        {{"two written, none confirmed", "ab", End::NotConfirmed, false, false, kDetected, "abc",
          Box::Error, NotSaved(2)},
         {"the third, not confirmed either", "c", End::NotConfirmed, false, true, kDetected, "abc",
          Box::Error, NotSaved(3)},
         {"retry failing otherwise", "", End::Failed, false, true, kDetected, "abc", Box::Error,
          ""},
         {"retry stopped", "", End::Stopped, false, true, kDetected, "abc", Box::None, ""},
         {"retry writing one again", "c", End::Ended, false, true, kRewritten, "", Box::None,
          Rewritten(3)}},
        {{"stopped after one", "a", End::Stopped, false, false, kDetected, "bc", Box::None, ""},
         {"the rest", "bc", End::Ended, false, false, kRewritten, "", Box::None, Rewritten(2)}},
    });
}

// However it ends, a rewrite says how many files it repaired: in the list,
// under its error, or in a box once the path box has changed.
TEST(WorkflowRewrite, ARewriteAlwaysSaysHowManyItRepaired) {
    const std::string before2 = "この前に " + Rewritten(2);
    // With the path unchanged, a failure after a and b leaves c listed and puts the count of 2
    // under the error. Once the path has changed there is no list to show it, so a rewrite that
    // ended gets a box even for 0 files, and a stopped one only if it wrote something. A refused
    // rewrite drops the list, since it no longer matches the folder.
    RunPresses({
        {{"failed after two", "ab", End::Failed, false, false, kDetected, "c", Box::Error,
          before2}},
        {{"failed before any", "", End::Failed, false, false, kDetected, "abc", Box::Error, ""}},
        {{"path changed, ended", "abc", End::Ended, true, false, kIdle, "", Box::Information,
          "フォルダ /f の " + Rewritten(3)}},
        {{"path changed, nothing to write", "", End::Ended, true, false, kIdle, "",
          Box::Information, "フォルダ /f の " + Rewritten(0)}},
        {{"path changed, failed after two", "ab", End::Failed, true, false, kIdle, "", Box::Error,
          before2}},
        {{"path changed, stopped after one", "a", End::Stopped, true, false, kIdle, "",
          Box::Information, "フォルダ /f の " + Rewritten(1)}},
        {{"path changed, stopped before any", "", End::Stopped, true, false, kIdle, "", Box::None,
          ""}},
        {{"path changed, not confirmed", "ab", End::NotConfirmed, true, false, kIdle, "",
          Box::Error, NotSaved(2)}},
        {{"refused: the folder changed since it was listed", "", End::Refused, false, false, kIdle,
          "", Box::Error, ""}},
    });
}

}  // namespace
