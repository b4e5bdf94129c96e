// Installs qdrfix.msi with msiexec as an administrator would, checks what
// Windows then holds, and uninstalls it. The packages and the files they
// carry are copied into installer\ beside this test.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

const wchar_t* const kUninstallKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Keeps the test program's path up to its last backslash: C:\t\test.exe and README.txt give
// C:\t\installer\README.txt.
std::wstring Beside(const std::wstring& name) {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L'\\') + 1) + L"installer\\" + name;
}

// msiexec's exit status.
DWORD Msiexec(const std::wstring& arguments) {
    // CreateProcessW may write into its command line, so it gets a string of its own and not a
    // literal.
    std::wstring line = L"msiexec.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        ADD_FAILURE() << "cannot start msiexec: error " << ::GetLastError();
        // All bits set, so that a failed start is not taken for the 0 of a successful run.
        return ~DWORD{0};
    }
    DWORD status = ~DWORD{0};
    // Two minutes at most. After a timeout the expectation fails and the status read is
    // STILL_ACTIVE, which is not 0 either.
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 120000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return status;
}

std::wstring Install(const std::wstring& package) { return L"/i \"" + Beside(package) + L"\" /qn"; }

// The system allocates the path and the caller frees it, also after a failure, when the result is
// an empty string.
std::wstring KnownFolder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    EXPECT_EQ(::SHGetKnownFolderPath(id, 0, nullptr, &path), S_OK);
    std::wstring result = path != nullptr ? path : L"";
    ::CoTaskMemFree(path);
    return result;
}

// True for a folder as well as for a file.
bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers must
// check for that before they compare two files.
std::string Bytes(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A null name reads the key's default value. A missing value, one of another type and one too long
// for the buffer all give nullopt. The size passed in is in bytes, not characters.
std::optional<std::wstring> RegText(HKEY root, const std::wstring& key, const wchar_t* name) {
    wchar_t text[1024];
    DWORD size = sizeof text;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(text);
}

bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    ::RegCloseKey(opened);
    return true;
}

// An absent value stays apart from an empty one, so a comparison with the expected text fails in
// both cases but prints differently.
struct Entry {
    std::wstring productCode;
    std::optional<std::wstring> version, publisher;
};

// The programs and features list's entries named qdrfix.
std::vector<Entry> UninstallEntries() {
    // The entries are collected first and returned as copies, so RemoveAll does not uninstall
    // while the key is being enumerated.
    std::vector<Entry> entries;
    HKEY uninstall = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ, &uninstall) !=
        ERROR_SUCCESS)
        return entries;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        // Set again on each pass: the call replaces it with the length of the name it found, which
        // would be too small a buffer size for a longer name next.
        DWORD length = 256;
        if (::RegEnumKeyExW(uninstall, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const std::wstring key = std::wstring(kUninstallKey) + L"\\" + name;
        // An entry without a DisplayName gives nullopt, which does not equal the text. The name of
        // the subkey serves as the product code, which RemoveAll hands to msiexec /x.
        if (RegText(HKEY_LOCAL_MACHINE, key, L"DisplayName") == L"qdrfix")
            entries.push_back({name, RegText(HKEY_LOCAL_MACHINE, key, L"DisplayVersion"),
                               RegText(HKEY_LOCAL_MACHINE, key, L"Publisher")});
    }
    ::RegCloseKey(uninstall);
    return entries;
}

// Needs COM initialized on this thread, which SetUp does. Any failure gives an empty target, which
// then differs from the expected program.
std::wstring ShortcutTarget(const std::wstring& link) {
    IShellLinkW* shellLink = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&shellLink))))
        return L"";
    std::wstring target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH] = L"";
        if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
            SUCCEEDED(shellLink->GetPath(path, MAX_PATH, nullptr, 0)))
            target = path;
        file->Release();
    }
    shellLink->Release();
    return target;
}

// Wine's ntdll exports this function and that of Windows does not.
bool UnderWine() {
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Windows paths do not depend on case, so both sides of a path comparison go through this.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
    return text;
}

// Each test begins and ends by uninstalling whatever the list holds under the name qdrfix, so no
// test relies on what another one installed.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        RemoveAll();
    }
    void TearDown() override {
        RemoveAll();
        ::CoUninitialize();
    }
    // Whatever an earlier run left installed goes first.
    static void RemoveAll() {
        for (const Entry& entry : UninstallEntries())
            EXPECT_EQ(Msiexec(L"/x " + entry.productCode + L" /qn"), 0u);
    }

    const std::wstring folder = KnownFolder(FOLDERID_ProgramFiles) + L"\\qdrfix\\";
    // Built from folder, which must stay declared before it: members are initialized in the order
    // of declaration.
    const std::wstring exe = folder + L"qdrfix.exe";
    // A per-machine package puts its shortcut into every user's menu; wine
    // resolves the menu folder to the installing user's.
    const std::wstring commonShortcut = KnownFolder(FOLDERID_CommonPrograms) + L"\\qdrfix.lnk";
    const std::wstring userShortcut = KnownFolder(FOLDERID_Programs) + L"\\qdrfix.lnk";
};

TEST_F(Installer, PutsFilesShortcutVerbAndUninstallEntryInPlaceAndTakesThemAway) {
    ASSERT_EQ(Msiexec(Install(L"qdrfix.msi")), 0u);

    for (const wchar_t* name : {L"qdrfix.exe", L"qdrfix-cli.exe", L"README.txt"}) {
        const std::string installed = Bytes(folder + name);
        // Checked on its own, because two missing files would compare as equal below.
        EXPECT_FALSE(installed.empty()) << "missing: " << ::testing::PrintToString(folder + name);
        EXPECT_TRUE(installed == Bytes(Beside(name))) << ::testing::PrintToString(name);
    }
    // The UTF-8 byte order mark has to survive the packaging.
    EXPECT_EQ(Bytes(folder + L"README.txt").substr(0, 3), "\xEF\xBB\xBF");

    // On Windows the common shortcut is chosen even if it is absent, so that its absence fails the
    // test. The user's menu is accepted under wine alone.
    const std::wstring shortcut =
        Exists(commonShortcut) || !UnderWine() ? commonShortcut : userShortcut;
    EXPECT_EQ(Lower(ShortcutTarget(shortcut)), Lower(exe));

    // Explorer reads the verbs from HKEY_CLASSES_ROOT: on a folder, on its
    // background, and on a drive such as a USB stick.
    for (const auto& [key, argument] : {std::pair{L"Directory\\shell\\qdrfix", L"%1"},
                                        std::pair{L"Directory\\Background\\shell\\qdrfix", L"%V"},
                                        std::pair{L"Drive\\shell\\qdrfix", L"%1"}}) {
        // The null name reads the verb's default value, which is its text in the menu.
        EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, key, nullptr), L"不良qdrを検出");
        // Both the program and the argument are quoted, since either path can hold spaces:
        // "C:\Program Files\qdrfix\qdrfix.exe" --detect "%1".
        EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, std::wstring(key) + L"\\command", nullptr),
                  L"\"" + exe + L"\" --detect \"" + argument + L"\"");
    }

    const std::vector<Entry> entries = UninstallEntries();
    ASSERT_EQ(entries.size(), 1u);
    // The empty wide literal joins with the macro's text into one wide literal.
    EXPECT_EQ(entries[0].version, L"" QDRFIX_VERSION);
    EXPECT_EQ(entries[0].publisher, L"qdrfix");
    // Its icon and its size: the installed files' in KB (ARPSIZE), which
    // Windows keeps as EstimatedSize and wine as Size.
    const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + entries[0].productCode;
    const std::optional<std::wstring> icon = RegText(HKEY_LOCAL_MACHINE, entry, L"DisplayIcon");
    ASSERT_TRUE(icon.has_value());
    // Cuts an icon index off the end: C:\a\b.exe,0 becomes C:\a\b.exe. Without a comma rfind gives
    // npos and the text stays whole.
    const std::wstring iconFile = icon->substr(0, icon->rfind(L','));
    EXPECT_TRUE(Exists(iconFile)) << ::testing::PrintToString(*icon);
    // Index -1 with no arrays asks for the number of icons in the file, so 0 means that it has
    // none to show.
    EXPECT_GT(::ExtractIconExW(iconFile.c_str(), -1, nullptr, nullptr, 0), 0u)
        << ::testing::PrintToString(*icon);
    std::uintmax_t bytes = 0;
    for (const wchar_t* name : {L"qdrfix.exe", L"qdrfix-cli.exe", L"README.txt"})
        bytes += std::filesystem::file_size(std::filesystem::path(folder + name));
    // The sum is rounded up, not each file: 1024 bytes give 1 and 1025 give 2, while three files
    // of 100 bytes give 1 and not 3.
    const DWORD kilobytes = static_cast<DWORD>((bytes + 1023) / 1024);
    if (UnderWine()) {
        EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, entry, L"Size"), std::to_wstring(kilobytes));
    } else {
        // length tells the call the size of the buffer in bytes and must be set beforehand.
        DWORD size = 0, length = sizeof size;
        ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, entry.c_str(), L"EstimatedSize",
                                 RRF_RT_REG_DWORD, nullptr, &size, &length),
                  ERROR_SUCCESS);
        EXPECT_EQ(size, kilobytes);
    }

    // Uninstalls by package, where RemoveAll goes by product code. The entry's key was worked out
    // above, while it could still be looked up.
    ASSERT_EQ(Msiexec(L"/x \"" + Beside(L"qdrfix.msi") + L"\" /qn"), 0u);
    EXPECT_FALSE(Exists(folder));
    EXPECT_FALSE(Exists(commonShortcut));
    EXPECT_FALSE(Exists(userShortcut));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Directory\\shell\\qdrfix"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Directory\\Background\\shell\\qdrfix"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Drive\\shell\\qdrfix"));
    EXPECT_TRUE(UninstallEntries().empty());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, entry));
}

TEST_F(Installer, NewerPackageReplacesOlderAndOlderDoesNotReplaceNewer) {
    ASSERT_EQ(Msiexec(Install(L"qdrfix.msi")), 0u);
    ASSERT_EQ(Msiexec(Install(L"qdrfix-next.msi")), 0u);
    // A single entry shows that the older package was removed and not left beside the newer one.
    std::vector<Entry> entries = UninstallEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, L"99.0.0");
    EXPECT_TRUE(Exists(exe));

    // The refused install must report failure and also leave the newer version, its entry and its
    // program in place.
    EXPECT_EQ(Msiexec(Install(L"qdrfix.msi")), static_cast<DWORD>(ERROR_INSTALL_FAILURE));
    entries = UninstallEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, L"99.0.0");
    EXPECT_TRUE(Exists(exe));
}

// Each build has a product code of its own: a rebuild of the same version
// replaces the one installed, as does the same package installed again.
TEST_F(Installer, TheSameVersionInstalledAgainLeavesOneEntry) {
    ASSERT_EQ(Msiexec(Install(L"qdrfix.msi")), 0u);
    std::vector<Entry> entries = UninstallEntries();
    ASSERT_EQ(entries.size(), 1u);
    // Copied out, because the next lookup replaces the entries.
    const std::wstring first = entries[0].productCode;

    ASSERT_EQ(Msiexec(Install(L"qdrfix-rebuilt.msi")), 0u);
    entries = UninstallEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].productCode, first);
    EXPECT_EQ(entries[0].version, L"" QDRFIX_VERSION);
    EXPECT_TRUE(Exists(exe));

    ASSERT_EQ(Msiexec(Install(L"qdrfix-rebuilt.msi")), 0u);
    EXPECT_EQ(UninstallEntries().size(), 1u);
    EXPECT_TRUE(Exists(exe));
    // The verb must still be there after the old product's removal, which takes away the same
    // keys.
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, L"Drive\\shell\\qdrfix", nullptr), L"不良qdrを検出");
}

}  // namespace
