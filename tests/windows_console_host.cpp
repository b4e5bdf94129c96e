// Not a test: runs one command line in the console this program was given,
// as a user's console would run it, for the CLI's tests.
// Usage: console_host CODEPAGE CAPTURE "COMMAND LINE"
// Sets the console's output code page to CODEPAGE, then runs the command
// with this program's standard handles. Where CAPTURE is not "-", the
// command's standard output is the console itself instead, and what the
// console then shows is written to the file CAPTURE as UTF-8, one line per
// row, without the spaces that end a row. A CAPTURE that starts with '*'
// (then left out of the file's name) gives the command the console as its
// standard error too, and while it runs the console is watched: the first
// row seen to hold "files looked at" is added to the file after what the
// console shows at the end, as "progress: " and the row. The exit status is
// the command's.
#include <windows.h>

#include <cwchar>
#include <string>

#include "repair/platform/file_services.h"

namespace {

using repair::files::FileHandle;

bool WriteAll(HANDLE file, const std::string& bytes) {
    DWORD put = 0;
    return ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
           put == bytes.size();
}

std::string Utf8(const std::wstring& text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          length, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 120;
    const UINT page = static_cast<UINT>(std::wcstoul(argv[1], nullptr, 10));
    if (!::SetConsoleOutputCP(page)) return 121;
    std::wstring capture = argv[2];
    const bool watch = capture.starts_with(L"*");
    if (watch) capture.erase(0, 1);
    std::wstring line = argv[3];

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    FileHandle screen;
    // Wide enough that no path is wrapped onto a second row.
    constexpr SHORT kWidth = 1000, kHeight = 200;
    if (capture != L"-") {
        screen = FileHandle(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          OPEN_EXISTING, 0, nullptr));
        if (!screen.valid()) return 122;
        ::SetConsoleScreenBufferSize(screen.get(), COORD{kWidth, kHeight});
        DWORD done = 0;
        ::FillConsoleOutputCharacterW(screen.get(), L' ', DWORD{kWidth} * kHeight, COORD{0, 0},
                                      &done);
        ::SetConsoleCursorPosition(screen.get(), COORD{0, 0});
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = screen.valid() ? screen.get() : ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = watch ? screen.get() : ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
        return 123;
    const FileHandle child(process.hProcess), thread(process.hThread);
    std::wstring progress;
    while (::WaitForSingleObject(child.get(), watch ? 10 : INFINITE) == WAIT_TIMEOUT) {
        if (!progress.empty()) continue;
        for (SHORT row = 0; row < kHeight && progress.empty(); ++row) {
            std::wstring text(static_cast<std::size_t>(kWidth), L' ');
            DWORD read = 0;
            if (::ReadConsoleOutputCharacterW(screen.get(), text.data(), kWidth, COORD{0, row},
                                              &read) &&
                text.find(L"files looked at") != std::wstring::npos)
                progress = text.substr(0, text.find_last_not_of(L' ') + 1);
        }
    }
    DWORD status = 124;
    ::GetExitCodeProcess(child.get(), &status);
    if (!screen.valid()) return static_cast<int>(status);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen.get(), &info)) return 125;
    const SHORT width = info.dwSize.X;
    std::wstring shown;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        std::wstring text(static_cast<std::size_t>(width), L' ');
        DWORD read = 0;
        if (!::ReadConsoleOutputCharacterW(screen.get(), text.data(), static_cast<DWORD>(width),
                                           COORD{0, row}, &read))
            return 126;
        text.resize(text.find_last_not_of(L' ') + 1);
        if (row < info.dwCursorPosition.Y || !text.empty()) shown += text + L"\n";
    }
    if (!progress.empty()) shown += L"progress: " + progress + L"\n";
    const FileHandle file(::CreateFileW(capture.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return 127;
    return WriteAll(file.get(), Utf8(shown)) ? static_cast<int>(status) : 128;
}
