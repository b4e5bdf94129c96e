// The workflow both windows share, driven through a view of the test's own:
// one table of input sequences, and the state, list and files after each.
#include "window_rules/workflow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace {

using namespace testing_support;
using window_rules::WorkflowState;

class FakeView : public window_rules::WorkflowView {
public:
    std::string text;
    std::vector<std::string> list;
    std::string emptyText;
    bool button2Visible = false;
    std::string button2;
    std::vector<std::string> errors;
    bool closed = false;
    // Runs inside the next scan, as input that arrives while it runs.
    std::function<void()> duringScan;
    window_rules::Workflow* flow = nullptr;

    std::string PathBoxText() const override { return text; }
    void ShowList(const std::vector<std::string>& paths, const std::string& empty) override {
        list = paths;
        emptyText = empty;
    }
    void ShowButton2(bool visible, const char* caption) override {
        button2Visible = visible;
        button2 = caption;
    }
    void RunScan(window_rules::ScanKind, const std::string&, repair::ScanProgress&,
                 const std::function<void()>& scan) override {
        if (auto during = std::exchange(duringScan, {})) during();
        scan();
    }
    void ShowError(const std::exception& error) override { errors.emplace_back(error.what()); }
    void CloseWindow() override { closed = true; }
    std::chrono::milliseconds DoubleClickTime() const override {
        return std::chrono::milliseconds(500);
    }
    // The path box edited, as any window reports it.
    void SetText(const std::string& newText) {
        text = newText;
        flow->PathBoxChanged();
    }
};

struct Step {
    const char* what;
    std::function<void(FakeView&, window_rules::Workflow&, const TempFolder&)> act;
    WorkflowState state;
    std::vector<std::string> listed;  // names in the listed folder
    std::map<std::string, std::uint16_t> words;
};

// Journals go to a folder of the test's own, not the user's.
class Workflow : public ::testing::Test {
protected:
    Workflow() { ::setenv("XDG_STATE_HOME", state.path().c_str(), 1); }
    TempFolder state;
};

TEST_F(Workflow, OnlyTheFolderListedIsEverRewritten) {
    TempFolder root;
    std::chrono::steady_clock::time_point now{};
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
              v.duringScan = [&v, &r] { v.SetText(r / "line2"); };
              f.Detect();
          },
          WorkflowState::Idle,
          {},
          {}}},
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {}},
         {"presses during the rewrite",
          [](FakeView& v, window_rules::Workflow& f, auto&) {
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
              std::rename((r / "line1").c_str(), (r / "away").c_str());
              std::rename((r / "line2").c_str(), (r / "line1").c_str());
              f.PressButton2();
              EXPECT_EQ(v.errors.size(), 1u);
          },
          WorkflowState::Idle,
          {},
          {{"line1/b.qdr", 4}, {"away/a.qdr", 3}}}},
        {{"detect", detect, WorkflowState::Detected, {"a.qdr"}, {}},
         {"rewrite stopped by an error",
          [](FakeView& v, window_rules::Workflow& f, const TempFolder& r) {
              ::chmod((r / "line1/a.qdr").c_str(), 0444);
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
        window_rules::Workflow flow(view, window_rules::CoreScans(), [&] { return now; });
        view.flow = &flow;
        for (const Step& step : sequence) {
            SCOPED_TRACE(step.what);
            step.act(view, flow, root);
            EXPECT_EQ(flow.state(), step.state);
            EXPECT_EQ(view.button2Visible, step.state != WorkflowState::Idle);
            std::vector<std::string> listed;
            for (const std::string& path : view.list)
                listed.push_back(path.substr(path.rfind('/') + 1));
            EXPECT_EQ(listed, step.listed);
            for (const auto& [name, word] : step.words)
                EXPECT_EQ(ReadWord(root / name), word) << name;
        }
    }
}

// An empty list says why: nothing bad, or how many files were repaired.
TEST_F(Workflow, AnEmptyListSaysWhy) {
    TempFolder folder;
    WriteDataFile(folder / "good.qdr", 0);
    FakeView view;
    window_rules::Workflow flow(view);
    view.flow = &flow;
    view.SetText(folder.path());
    flow.Detect();
    EXPECT_EQ(view.emptyText, "不良qdrファイルはありません");
    WriteDataFile(folder / "a.qdr", 9);
    WriteDataFile(folder / "b.qdr", 9);
    flow.Detect();
    flow.PressButton2();
    EXPECT_EQ(view.emptyText, "2 件の不良qdrファイルを書き替えました");
}

}  // namespace
