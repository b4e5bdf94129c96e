// tests/temp_folder.h on Windows: wide Win32 calls on long paths, so that
// Japanese names and paths over MAX_PATH work in the fixtures too.
#include <cstdlib>
#include <stdexcept>

#include "repair/platform/file_services.h"
#include "tests/temp_folder.h"

namespace testing_support {

namespace {

using repair::files::FileHandle;
using repair::files::FindHandle;
using repair::files::LongPath;

// Removes what a folder holds, never through a junction or symbolic link.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    {
        FindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
        if (find.valid()) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                // DeleteFileW and RemoveDirectoryW refuse a read-only entry, so its attributes are
                // cleared first.
                const std::wstring path = folder + L"\\" + name;
                ::SetFileAttributesW(
                    path.c_str(),
                    FILE_ATTRIBUTE_NORMAL | (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY));
                const bool link = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    // A link to a folder has both the directory and the reparse bit:
                    // RemoveDirectoryW then takes away the link alone, and its target keeps its
                    // files.
                    if (!link) RemoveTree(path);
                    ::RemoveDirectoryW(path.c_str());
                } else {
                    ::DeleteFileW(path.c_str());
                }
            } while (::FindNextFileW(find.get(), &data));
        }
    }
}

}  // namespace

// Tries up to 100 names built from the process id and a counter that goes on from one object to
// the next. CreateDirectoryW fails on a name that exists, so a folder left by an earlier process
// with the same id is passed over, not reused.
TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    // When the buffer is too small, GetTempPathW returns the size it needs and leaves no usable
    // path.
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
    std::string base = repair::files::Narrow(temp, length);
    if (base.back() == '\\') base.pop_back();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = base + "\\qdrfix-test-" + std::to_string(::GetCurrentProcessId()) +
                                 "-" + std::to_string(++counter);
        if (::CreateDirectoryW(LongPath(path).c_str(), nullptr)) {
            path_ = path;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder() {
    // RemoveTree reports no failures; RemoveDirectoryW tells the outcome, since it fails while
    // anything is left inside. Each attempt therefore walks the tree again, for about a second of
    // pauses (50 times 20 ms), after which the folder is left behind without an exception.
    const std::wstring path = LongPath(path_);
    // A child process that just ended may still be letting go of a file.
    for (int attempt = 0; attempt < 50; ++attempt) {
        RemoveTree(path);
        if (::RemoveDirectoryW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND) return;
        ::Sleep(20);
    }
}

// Only builds the path; nothing is created or looked up on disk.
std::string TempFolder::operator/(const std::string& name) const {
    std::string path = path_ + "\\" + name;
    repair::files::UseNativeSeparators(path);
    return path;
}

// Replaces a file that exists. A size below 110 leaves out part or all of the word, which is how a
// test makes a file too short to hold one.
void WriteDataFile(const std::string& path, std::uint16_t word, std::size_t size) {
    std::vector<unsigned char> bytes(size);
    // The filler runs from 3 to 253, so it fits a byte and is never zero: a byte wrongly reset to
    // 0 shows up in a comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i % 251 + 3);
    // Low byte first: 0x0102 puts 02 at offset 108 and 01 at 109.
    if (size > 108) bytes[108] = static_cast<unsigned char>(word & 0xFF);
    if (size > 109) bytes[109] = static_cast<unsigned char>(word >> 8);
    FileHandle file(::CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file.valid() ||
        !::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(size), &written, nullptr) ||
        written != size)
        throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    // Sharing for reading and writing lets the file be read while another handle has it open for
    // writing.
    FileHandle file(::CreateFileW(LongPath(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw std::runtime_error("cannot read " + path);
    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, which ends the loop; an empty file
    // gives an empty vector.
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

std::uint16_t ReadWord(const std::string& path) {
    const auto bytes = ReadBytes(path);
    // The word's last byte is at offset 109, so 110 bytes are the least that hold it.
    if (bytes.size() < 110) throw std::runtime_error("too short: " + path);
    return static_cast<std::uint16_t>(bytes[108] | (bytes[109] << 8));
}

// Makes one level only: the parent must be there already, and a folder that exists is an error
// too.
void MakeFolder(const std::string& path) {
    if (!::CreateDirectoryW(LongPath(path).c_str(), nullptr))
        throw std::runtime_error("CreateDirectoryW failed: " + path);
}

// Gives bare names of files and folders alike, unsorted, in the order the system lists them.
std::vector<std::string> ListInReaddirOrder(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    FindHandle find(::FindFirstFileW((LongPath(folder) + L"\\*").c_str(), &data));
    if (!find.valid()) throw std::runtime_error("FindFirstFileW failed: " + folder);
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(repair::files::Narrow(name.data(), name.size()));
    } while (::FindNextFileW(find.get(), &data));
    return names;
}

}  // namespace testing_support
