/*
 * Turns the arguments into a CommandLine, and shows a text to the user of a program that may have
 * no console. Parsing only returns data: help, version and errors come back as text with exitNow
 * set and status 0 or 2, and the first of them ends the parse. Tell tries the standard stream, the
 * parent's console and a message box, stopping at the first that takes the text.
 */
#include "win32/command_line.h"

#include <windows.h>

#include <iterator>

#include "repair/platform/file_services.h"

namespace {

constexpr const wchar_t* kHelp =
    L"Usage: qdrfix [options] [FOLDER]\n"
    L"Find and repair broken VOMTA .qdr data files in a window.\n"
    L"\n"
    L"Options:\n"
    L"  -?, -h, --help    Displays help on commandline options.\n"
    L"  -v, --version     Displays version information.\n"
    L"  --detect <FOLDER> Put FOLDER in the path box and detect its bad files at\n"
    L"                    once; nothing is rewritten until 「書替開始」 is pressed.\n"
    L"\n"
    L"Arguments:\n"
    L"  FOLDER            The folder to put in the path box at start.\n";

// A console takes UTF-16; a pipe or a file gets UTF-8, as qdrfix-cli writes.
bool WriteTo(HANDLE stream, const std::wstring& text) {
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0, written = 0;
    // Succeeds only for a console, which makes it the test between the two ways of writing.
    if (::GetConsoleMode(stream, &mode))
        return ::WriteConsoleW(stream, text.c_str(), static_cast<DWORD>(text.size()), &written,
                               nullptr) != 0;
    // A handle of unknown type counts as leading nowhere, so that Tell goes on to the next place.
    if (::GetFileType(stream) == FILE_TYPE_UNKNOWN) return false;
    const std::string bytes = repair::files::Narrow(text.c_str(), text.size());
    return ::WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) !=
           0;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::wstring>& arguments,
                             const std::wstring& version) {
    CommandLine result;
    std::vector<std::wstring> folders;
    bool optionsEnd = false;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        const std::wstring& argument = *it;
        if (!optionsEnd && argument == L"--") {
            optionsEnd = true;
        } else if (!optionsEnd && argument == L"--detect") {
            if (std::next(it) == arguments.end())
                return {true, 2, L"qdrfix: Missing value after '--detect'.\n", {}};
            // The next argument is the value as it stands, even if it begins with a dash; the loop
            // then steps past it.
            folders.push_back(*++it);
            result.detect = true;
        } else if (!optionsEnd && (argument == L"-h" || argument == L"--help" ||
                                   argument == L"-?" || argument == L"/?")) {
            return {true, 0, kHelp, {}};
        } else if (!optionsEnd && (argument == L"-v" || argument == L"--version")) {
            return {true, 0, L"qdrfix " + version + L"\n", {}};
        } else if (!optionsEnd && argument.size() > 1 && argument[0] == L'-') {
            return {true, 2, L"qdrfix: Unknown option '" + argument + L"'.\n", {}};
        } else {
            // A lone "-" also ends here, and after "--" so does a name like "-old".
            folders.push_back(argument);
        }
    }
    // Both ways of naming a folder count: `--detect A B` is refused too.
    if (folders.size() > 1) return {true, 2, L"qdrfix: one folder at most\n", {}};
    if (!folders.empty()) result.folder = folders.front();
    // The command line's rules read the "\"" that ends "C:\" (Explorer's verb
    // on a drive) as a quote in the folder; no path holds one, so it was the
    // folder's last backslash.
    if (result.folder.ends_with(L'"')) result.folder.back() = L'\\';
    return result;
}

void Tell(const std::wstring& text, bool isError) {
    if (WriteTo(::GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), text)) return;
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Opened by name, as the standard handles need not lead to the console just attached. Read
        // access is needed for GetConsoleMode; without it WriteTo would take the console for a
        // file and send it UTF-8.
        const repair::files::FileHandle console(
            ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
        const bool written = WriteTo(console.get(), text);
        ::FreeConsole();
        if (written) return;
    }
    ::MessageBoxW(nullptr, text.c_str(), L"qdrfix",
                  MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}
