#pragma once

// What each handler does to the workflow state, the same in every window.
// The state lives in Button2 alone: its visibility and caption.

#include <string_view>

#include "window_rules/captions.h"

namespace window_rules {

enum class WorkflowState {
    Idle,       // hidden, "書替開始", result list empty
    Detected,   // shown, "書替開始", result list holds the bad files
    Rewritten,  // shown, "書替終了", result list empty
};

struct Button2Look {
    bool visible;
    const char* caption;
};

constexpr Button2Look LookOf(WorkflowState state) {
    switch (state) {
        case WorkflowState::Idle:
            return {false, kStartCaption};
        case WorkflowState::Detected:
            return {true, kStartCaption};
        case WorkflowState::Rewritten:
            break;
    }
    return {true, kFinishedCaption};
}

// What a click on Button2 does, from its caption as it is now; the captions
// are compared exactly.
enum class Button2Step { Rewrite, Close, Nothing };

constexpr Button2Step StepFor(std::string_view button2Caption) {
    if (button2Caption == kFinishedCaption) return Button2Step::Close;
    if (button2Caption == kStartCaption) return Button2Step::Rewrite;
    return Button2Step::Nothing;
}

// Where each event leads once its scan, if any, has succeeded. A scan that
// fails leaves the state as it was.
inline constexpr WorkflowState kAfterFolderChosen = WorkflowState::Idle;
inline constexpr WorkflowState kAfterDetect = WorkflowState::Detected;
inline constexpr WorkflowState kAfterRewrite = WorkflowState::Rewritten;
// Text typed into the path box names a folder that was never listed, so
// 「書替開始」 must not repair it unseen: back to idle, the list emptied.
inline constexpr WorkflowState kAfterPathEdited = WorkflowState::Idle;

}  // namespace window_rules
