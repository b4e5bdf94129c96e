/*
 * Gives the tests real files, folders, users and mounts to work on. WriteDataFile and ReadWord
 * agree on where the status word lies, and the destructors clear away what a test leaves. A helper
 * that cannot do its work throws or ends the process, so that a test does not go on with a wrong
 * setup.
 */
#include "tests/temp_folder.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qdrfix-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so path_ is taken from pattern
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

std::string TempFolder::operator/(const std::string& name) const { return path_ + "/" + name; }

TempFolder::~TempFolder() {
    std::error_code ec;
    // Read-only folders would stop the removal of what they hold.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator opens a folder on the next increment, so its mode must change before that.
        // chmod follows links, so links are skipped to keep folders elsewhere unchanged.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ec);
}

void WriteDataFile(const std::string& path, std::uint16_t word, std::size_t size) {
    std::vector<unsigned char> bytes(size);
    // The filler runs from 3 to 253, never 0, so a byte cleared by mistake shows.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i % 251 + 3);
    // Word 0x0102 gives byte 108 = 2 and byte 109 = 1; a 109-byte file gets the low byte alone.
    if (size > 108) bytes[108] = static_cast<unsigned char>(word & 0xFF);
    if (size > 109) bytes[109] = static_cast<unsigned char>(word >> 8);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint16_t ReadWord(const std::string& path) {
    const auto bytes = ReadBytes(path);
    if (bytes.size() < 110) throw std::runtime_error("too short: " + path);
    return static_cast<std::uint16_t>(bytes[108] | (bytes[109] << 8));
}

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed: " + path);
}

std::vector<std::string> ListInReaddirOrder(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) throw std::runtime_error("opendir failed: " + folder);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

void BecomeOrdinaryUser() {
    if (::geteuid() != 0) return;
    const passwd* nobody = ::getpwnam("nobody");
    // setuid gives up the right to change groups, so it comes last. _Exit ends the child without
    // running exit handlers inherited from its parent.
    if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0)
        std::_Exit(3);
}

void GiveToOrdinaryUser(const std::string& path) {
    if (::geteuid() != 0) return;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path + " to nobody");
}

Unmounts::~Unmounts() {
    // A later mount may lie inside an earlier one. MNT_DETACH also takes away a mount still in
    // use, and a failure is recorded without stopping the loop.
    for (auto it = at.rbegin(); it != at.rend(); ++it)
        if (::umount2(it->c_str(), MNT_DETACH) != 0) ADD_FAILURE() << "cannot unmount " << *it;
}

}  // namespace testing_support
