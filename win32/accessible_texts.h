#pragma once

// A control's name and description for assistive technologies (MSAA, and
// UI Automation through it), where the control only draws its words.

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

namespace win32 {

// The texts a control is read with. Shared with the accessible objects
// handed out, which a screen reader may keep after the control has gone.
class AccessibleTexts {
public:
    // Says so to assistive technologies where a text changed. An empty
    // text leaves the system's own.
    void Set(HWND control, std::wstring name, std::wstring description);
    std::wstring Name() const;
    std::wstring Description() const;

private:
    mutable std::mutex mutex_;
    std::wstring name_;
    std::wstring description_;
};

// Answers WM_GETOBJECT for the control's client area with the system's own
// object, read with `texts`; anything else is the caller's to pass on.
bool AnswerGetObject(HWND control, WPARAM wParam, LPARAM lParam,
                     const std::shared_ptr<AccessibleTexts>& texts, LRESULT& result);

}  // namespace win32
