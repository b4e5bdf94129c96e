#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "repair/platform/file_services.h"
#include "win32/directory_outline.h"
#include "win32/main_form.h"
#include "window_rules/path_text.h"

namespace {

using repair::files::Narrow;

// The folder that a dropped path names: a folder itself, or a file's folder.
std::wstring DroppedFolder(const std::wstring& path) {
    const DWORD attributes =
        ::GetFileAttributesW(repair::files::LongPath(Narrow(path.c_str(), path.size())).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return {};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path;
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return {};
    std::wstring folder = path.substr(0, cut);
    if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
    return folder;
}

}  // namespace

// The first item dropped names the folder: a folder itself, a file its folder.
void TForm1::DropFiles(HDROP drop) {
    struct Finish {
        HDROP drop;
        ~Finish() { ::DragFinish(drop); }
    } finish{drop};
    if (::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 0) return;
    std::wstring path(::DragQueryFileW(drop, 0, nullptr, 0) + 1, L'\0');
    path.resize(::DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
    const std::wstring folder = DroppedFolder(path);
    if (folder.empty()) return;
    const std::wstring current = CurrentFolder();
    ShowFolder(window_rules::AbsoluteFolder(Narrow(folder.c_str(), folder.size()),
                                            Narrow(current.c_str(), current.size())));
}
