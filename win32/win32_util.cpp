/*
 * Answers questions about screen resolution, window frames and fonts, using the per-window DPI
 * functions where Windows has them and older calls elsewhere. Each newer function is looked up
 * once, on first use, and the result, null included, is kept in a static.
 */
#include "win32/win32_util.h"

namespace win32 {
namespace {

// Loaded by name, so that the program still starts where Windows lacks them.
template <typename Function>
Function UserFunction(const char* name) {
    // Takes no reference to the library, so there is none to release.
    HMODULE user = ::GetModuleHandleW(L"user32.dll");
    if (user == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(user, name)));
}

UINT ScreenDpi() {
    HDC screen = ::GetDC(nullptr);
    if (screen == nullptr) return 96;
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace

UINT DpiOf(HWND window) {
    static const auto getDpiForWindow = UserFunction<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (getDpiForWindow != nullptr) {
        const UINT dpi = getDpiForWindow(window);
        // Zero means the window handle was not valid; the screen's value then serves instead.
        if (dpi != 0) return dpi;
    }
    return ScreenDpi();
}

UINT SystemDpi() {
    static const auto getDpiForSystem = UserFunction<UINT(WINAPI*)()>("GetDpiForSystem");
    if (getDpiForSystem != nullptr) return getDpiForSystem();
    return ScreenDpi();
}

void AdjustForFrame(RECT& rect, DWORD style, DWORD exStyle, UINT dpi) {
    static const auto adjustForDpi =
        UserFunction<BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
    // The fallback knows nothing of `dpi` and uses the system's frame sizes. FALSE in both calls
    // means that the window has no menu bar.
    if (adjustForDpi != nullptr && adjustForDpi(&rect, style, FALSE, exStyle, dpi)) return;
    ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

bool FontPresent(const wchar_t* face) {
    LOGFONTW wanted{};
    // Matches the face in whatever character set it offers. The copy below cuts a name longer than
    // 31 characters.
    wanted.lfCharSet = DEFAULT_CHARSET;
    ::lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    const HDC screen = ::GetDC(nullptr);
    ::EnumFontFamiliesExW(
        screen, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
            *reinterpret_cast<bool*>(found) = true;
            // One match is enough, and zero ends the enumeration.
            return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, screen);
    return found;
}

}  // namespace win32
