/*
 * Builds, re-arms and removes the temporary folders that the benchmarks scan. A parent directory
 * is made first, each generated folder goes beneath it, and the paths of its bad files are kept so
 * that a rewrite can be undone before the next run. A file's state is the 16-bit word at offset
 * 108, low byte first: 0 and 1 are good, 2 and above are bad.
 */
#include "bench/bench_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <stdexcept>

namespace bench {

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string MakeTempParent() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X's in this string's own buffer, so the pattern is also the
    // result. An unset or empty TMPDIR falls back to /tmp.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qdrfix-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

namespace {

void WriteFile(const std::string& path, std::uint16_t word) {
    unsigned char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    bytes[108] = static_cast<unsigned char>(word & 0xFF);
    bytes[109] = static_cast<unsigned char>(word >> 8);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    const bool ok = ::write(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + path);
}

}  // namespace

BenchFolder MakeBenchFolder(const std::string& parent, std::size_t entries, unsigned seed,
                            double badShare, double otherShare) {
    BenchFolder folder;
    folder.path = parent + "/n" + std::to_string(entries) + "-b" +
                  std::to_string(static_cast<int>(badShare * 100));
    if (::mkdir(folder.path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot create " + folder.path);
    std::vector<std::size_t> order(entries);
    std::iota(order.begin(), order.end(), 0);
    std::mt19937 random(seed);
    std::shuffle(order.begin(), order.end(), random);
    const auto badCount = static_cast<std::size_t>(static_cast<double>(entries) * badShare);
    const auto otherCount = static_cast<std::size_t>(static_cast<double>(entries) * otherShare);
    std::uniform_int_distribution<unsigned> badWord(2, 0xFFFF);
    char name[32];
    for (std::size_t i = 0; i < entries; ++i) {
        // The number n in the name, not the creation order i, decides the kind. With 10000 entries
        // and both shares 0.05, n from 0 to 499 gets another name, 500 to 999 is bad and the rest
        // is good.
        const std::size_t n = order[i];
        const bool other = n < otherCount;
        const bool bad = !other && n < otherCount + badCount;
        std::snprintf(name, sizeof name, "m%08zu.%s", n, other ? "dat" : "qdr");
        const std::string path = folder.path + "/" + name;
        WriteFile(path, bad ? static_cast<std::uint16_t>(badWord(random)) : (n & 1));
        if (bad) folder.badFiles.push_back(path);
    }
    return folder;
}

void RearmBadFiles(const BenchFolder& folder) {
    // Low byte first this is 0x0105, or 261, so the file counts as bad again.
    const unsigned char word[2] = {0x05, 0x01};
    for (const std::string& path : folder.badFiles) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || ::pwrite(fd, word, 2, 108) != 2) throw std::runtime_error("re-arm failed");
        ::close(fd);
    }
}

void RemoveTree(const std::string& path) {
    // With an error code argument a failed removal does not throw; the error is dropped.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace bench
