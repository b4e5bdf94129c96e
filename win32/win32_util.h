#pragma once

// Small owners for GDI and common-control objects, and the DPI helpers.

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>
#include <utility>

namespace win32 {

// A control's text, whole.
inline std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Owns one GDI object (font, bitmap, brush) and deletes it when it goes.
template <typename Handle>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : handle_(handle) {}
    GdiObject(GdiObject&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    ~GdiObject() { reset(); }

    Handle get() const { return handle_; }
    void reset(Handle handle = nullptr) {
        if (handle_ != nullptr) ::DeleteObject(handle_);
        handle_ = handle;
    }

private:
    Handle handle_ = nullptr;
};

using Font = GdiObject<HFONT>;
using Bitmap = GdiObject<HBITMAP>;

class ImageList {
public:
    ImageList() = default;
    explicit ImageList(HIMAGELIST list) : list_(list) {}
    ImageList(ImageList&& other) noexcept : list_(std::exchange(other.list_, nullptr)) {}
    ImageList& operator=(ImageList&& other) noexcept {
        if (this != &other) {
            if (list_ != nullptr) ::ImageList_Destroy(list_);
            list_ = std::exchange(other.list_, nullptr);
        }
        return *this;
    }
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;
    ~ImageList() {
        if (list_ != nullptr) ::ImageList_Destroy(list_);
    }
    HIMAGELIST get() const { return list_; }

private:
    HIMAGELIST list_ = nullptr;
};

// The window's pixels per inch; 96 where the system cannot say per window.
UINT DpiOf(HWND window);
// The system's pixels per inch, for a window not created yet.
UINT SystemDpi();
// Grows a client rectangle to the window rectangle that holds it, with the
// frame that the system draws at `dpi` for these styles.
void AdjustForFrame(RECT& rect, DWORD style, DWORD exStyle, UINT dpi);

// Whether a font of that face is installed.
bool FontPresent(const wchar_t* face);
inline int Scale(int pixels96, UINT dpi) { return ::MulDiv(pixels96, static_cast<int>(dpi), 96); }

}  // namespace win32
