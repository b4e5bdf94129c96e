// Measures the scans against the bare system calls a safe scan cannot avoid,
// and a naive open-by-path loop, on generated folders. Prints a table.
//
//   scan_bench [--entries 10000,100000] [--runs N] [--memory-entries N]
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/floor_scan.h"
#include "repair/journal/journal.h"
#include "repair/walk/folder_scan.h"

namespace {

// For reference: open by full path, read, close; no checks, no lock.
std::size_t NaiveScan(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) std::abort();
    std::size_t bad = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Filters by name alone, without the entry type test that the floor makes.
        if (!bench::IsDataName(entry->d_name)) continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        unsigned char word[2];
        if (fd < 0 || ::pread(fd, word, 2, 108) != 2) std::abort();
        if ((word[0] | (word[1] << 8)) >= 2) ++bad;
        ::close(fd);
    }
    ::closedir(dir);
    return bad;
}

// Takes the highest resident size so far from the VmHWM line. strtol skips the blanks after the
// six-character label and stops at the unit. Gives -1 when there is no such line.
long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Run in a child of its own, so that only the detection counts.
int MeasureDetect(const std::string& folder) {
    // The high-water mark does not fall when memory is freed, so the difference between the two
    // readings is only the growth beyond what the process had already reached.
    const long atStart = PeakResidentKiB();
    std::vector<std::string> bad;
    repair::FindBadFiles(folder, repair::kWindowScan, bad, true);
    const long after = PeakResidentKiB();
    // MeasureDetectInChild parses these three fields in this order, so both formats must change
    // together and nothing else may be printed to standard output before them.
    std::printf("%ld %ld %zu\n", atStart, after, bad.size());
    return 0;
}

// A field stays at -1 when its value could not be read from the child.
struct MemoryFigure {
    long atStartKiB = -1;
    long peakKiB = -1;
};

// Starts this same program again with --measure-detect, which makes main return right after one
// detection, and reads the figures through a pipe. A fresh process is needed because the parent's
// own peak would include folder generation and earlier scans. A failure is reported on standard
// error and the figure is returned as far as it was filled.
MemoryFigure MeasureDetectInChild(const char* self, const std::string& folder) {
    const std::string command = std::string("'") + self + "' --measure-detect '" + folder + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    MemoryFigure figure;
    std::size_t bad = 0;
    if (pipe == nullptr ||
        std::fscanf(pipe, "%ld %ld %zu", &figure.atStartKiB, &figure.peakKiB, &bad) != 3)
        std::fprintf(stderr, "memory measurement failed\n");
    // pclose also waits for the child to end, so two measurements do not overlap.
    if (pipe != nullptr) ::pclose(pipe);
    return figure;
}

// Splits at commas, so "10000,100000" gives two values. std::stoul throws on an item that is empty
// or does not begin with a number.
std::vector<std::size_t> ParseList(const char* text) {
    std::vector<std::size_t> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(std::stoul(item));
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    // As qdrfix and qdrfix-cli do at start.
    repair::RaiseHandleLimit();
    std::vector<std::size_t> sizes{10000, 100000};
    int runs = 11;
    std::size_t memoryEntries = 1000000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Returns before any folder is created, so the child does nothing but the detection.
        if (arg == "--measure-detect" && i + 1 < argc) return MeasureDetect(argv[i + 1]);
        if (arg == "--entries" && i + 1 < argc) {
            sizes = ParseList(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--memory-entries" && i + 1 < argc) {
            memoryEntries = std::stoul(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--entries N,N...] [--runs N] [--memory-entries N (0: "
                         "skip)]\n",
                         argv[0]);
            return 2;
        }
    }

    const std::string parent = bench::MakeTempParent();
    std::printf(
        "qdrfix scan benchmark: warm cache (one untimed pass first), median of %d "
        "alternating runs;\nratio = median of paired core/floor ratios; "
        "folders in %s;\n90%% good .qdr, 5%% bad .qdr, 5%% other names, 256-byte files\n\n",
        runs, parent.c_str());
    std::printf("%9s  %-8s %12s %12s %12s %11s\n", "entries", "scan", "core us/ent", "floor us/ent",
                "naive us/ent", "core/floor");

    const auto noSetup = [] {};
    struct FlushRow {
        std::size_t entries;
        double syncfs, noFlush, eachFile;  // us per entry
    };
    // Collected for each size and printed after the loop, so that this second table does not break
    // up the first.
    std::vector<FlushRow> flushRows;
    for (const std::size_t entries : sizes) {
        const bench::BenchFolder folder = bench::MakeBenchFolder(parent, entries, 20261215);
        // Turns seconds for a whole folder into microseconds per entry: with 10000 entries the
        // factor is 100, so a run of 0.02 s prints as 2.000.
        const double perEntry = 1e6 / static_cast<double>(entries);
        std::vector<std::string> found;
        const auto detect = [&] {
            repair::FindBadFiles(folder.path, repair::kWindowScan, found, true);
        };
        const auto floorDetect = [&] { bench::FloorScan(folder.path, false); };
        const auto naive = [&] { NaiveScan(folder.path); };
        detect();  // warm the cache
        // Stops the benchmark if the scan misses files or reports too many: 10000 entries must
        // give 500 bad ones.
        if (found.size() != folder.badFiles.size()) {
            std::fprintf(stderr, "detect found %zu of %zu\n", found.size(), folder.badFiles.size());
            return 1;
        }
        // Side a is the core and b the floor, so a ratio above 1 means the core is slower. The
        // ratio is the median of the paired quotients and need not equal d.a / d.b.
        const bench::Comparison d = bench::Compare(runs, noSetup, detect, floorDetect);
        // The floor runs again here as the alternating partner; only the naive median is printed.
        const bench::Comparison n = bench::Compare(runs, noSetup, naive, floorDetect);
        std::printf("%9zu  %-8s %12.3f %12.3f %12.3f %10.3fx\n", entries, "detect", d.a * perEntry,
                    d.b * perEntry, n.a * perEntry, d.ratio);

        // Each timed rewrite starts with nothing else waiting for the disk.
        const auto rearm = [&] {
            bench::RearmBadFiles(folder);
            ::sync();
        };
        const auto rewrite = [&] { repair::RewriteBadFiles(folder.path, repair::kWindowScan); };
        const auto floorRewrite = [&] {
            bench::FloorScan(folder.path, true, bench::Flush::OncePerFileSystem);
        };
        // The floor rewrite zeroes the bad words, so without rearm before each run the next one
        // would find nothing to write.
        const bench::Comparison w = bench::Compare(runs, rearm, rewrite, floorRewrite);
        std::printf("%9zu  %-8s %12.3f %12.3f %12s %10.3fx\n", entries, "rewrite", w.a * perEntry,
                    w.b * perEntry, "-", w.ratio);
        // The same with the journal that makes it undoable, on the same disk.
        const std::string journals = parent + "/journal";
        const bench::Comparison j = bench::Compare(
            runs, rearm,
            [&] { repair::RewriteWithJournal(folder.path, repair::kWindowScan, journals); },
            floorRewrite);
        std::printf("%9zu  %-8s %12.3f %12.3f %12s %10.3fx\n", entries, "+journal", j.a * perEntry,
                    j.b * perEntry, "-", j.ratio);
        bench::RemoveTree(journals);
        // The floor side of w is the syncfs column. The two zeros are filled in through back()
        // below, so the row has to be pushed first.
        flushRows.push_back({entries, w.b * perEntry, 0, 0});
        // The partner is the syncfs rewrite once more, and only the median without a flush is
        // kept.
        const bench::Comparison none = bench::Compare(
            runs, rearm, [&] { bench::FloorScan(folder.path, true, bench::Flush::None); },
            floorRewrite);
        flushRows.back().noFlush = none.a * perEntry;
        // Slow by nature: a few runs tell.
        const bench::Comparison each = bench::Compare(
            std::min(runs, 3), rearm,
            [&] { bench::FloorScan(folder.path, true, bench::Flush::EachFile); }, floorRewrite);
        flushRows.back().eachFile = each.a * perEntry;
        std::fflush(stdout);
        // Frees the disk space before the next size is built.
        bench::RemoveTree(folder.path);
    }

    std::printf(
        "\nwhat confirming a rewrite on storage costs (floor rewrite, 5%% bad, us/entry):\n"
        "%9s  %12s %16s %22s\n",
        "entries", "no flush", "one syncfs", "fdatasync per file");
    for (const FlushRow& row : flushRows)
        std::printf("%9zu  %12.3f %16.3f %22.3f\n", row.entries, row.noFlush, row.syncfs,
                    row.eachFile);

    if (memoryEntries > 0) {
        std::printf("\npeak resident memory of a detection (own process, no bad file):\n");
        // Two sizes a factor of ten apart, 100000 and 1000000 by default, show how the peak grows
        // with the number of entries. Both shares are 0, so every file is a good .qdr one.
        for (const std::size_t entries : {memoryEntries / 10, memoryEntries}) {
            const bench::BenchFolder folder = bench::MakeBenchFolder(parent, entries, 7, 0.0, 0.0);
            MeasureDetectInChild(argv[0], folder.path);  // warm
            const MemoryFigure m = MeasureDetectInChild(argv[0], folder.path);
            std::printf("%9zu entries: %7.1f MB at start, %7.1f MB peak, +%.1f MB\n", entries,
                        static_cast<double>(m.atStartKiB) / 1024.0,
                        static_cast<double>(m.peakKiB) / 1024.0,
                        static_cast<double>(m.peakKiB - m.atStartKiB) / 1024.0);
            std::fflush(stdout);
            bench::RemoveTree(folder.path);
        }
    }
    bench::RemoveTree(parent);
    return 0;
}
