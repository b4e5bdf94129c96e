#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A fresh folder under the system's temporary directory, removed with
// everything in it (read-only entries included) when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder, without a trailing separator.
    const std::string& path() const { return path_; }
    // A path inside; '/' in `name` stands for the platform's separator.
    std::string operator/(const std::string& name) const;

private:
    std::string path_;
};

// Writes a data file of `size` bytes whose bytes all differ from 0 except
// where the status word holds `word` (little-endian at offset 108).
void WriteDataFile(const std::string& path, std::uint16_t word, std::size_t size = 256);
std::vector<unsigned char> ReadBytes(const std::string& path);
std::uint16_t ReadWord(const std::string& path);
void MakeFolder(const std::string& path);
// The entry names of a folder in the order readdir returns them.
std::vector<std::string> ListInReaddirOrder(const std::string& folder);

// Root reads and writes everything; an ordinary user meets what it may not.
// BecomeOrdinaryUser turns the process (a test's child) into "nobody", and
// GiveToOrdinaryUser gives that user a file or folder. Both do nothing when
// the tests do not run as root.
void BecomeOrdinaryUser();
void GiveToOrdinaryUser(const std::string& path);

#if !defined(_WIN32)
// Mounts made by a test, taken away in reverse order however it ends.
struct Unmounts {
    std::vector<std::string> at;
    Unmounts() = default;
    explicit Unmounts(std::vector<std::string> mounts) : at(std::move(mounts)) {}
    Unmounts(const Unmounts&) = delete;
    Unmounts& operator=(const Unmounts&) = delete;
    ~Unmounts();
};
#endif

}  // namespace testing_support
