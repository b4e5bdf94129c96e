// Measures the scans on a slow file system: a FUSE passthrough that waits a
// fixed time before each answer, as a network share's round trip does. The
// core (which goes concurrent there by itself) against the sequential floor
// loop on the same mount, and the same on the local disk. Needs root (or
// fusermount3) and /dev/fuse.
//
//   share_bench [--sizes 1000,10000] [--delays 500,2000]
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_folder.h"
#include "bench/floor_scan.h"
#include "repair/journal/journal.h"
#include "repair/walk/folder_scan.h"

namespace {

std::vector<unsigned> ParseList(const char* text) {
    std::vector<unsigned> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) values.push_back(static_cast<unsigned>(std::stoul(item)));
    return values;
}

bool IsFuse(const std::string& path) {
    struct statfs fs;
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == 0x65735546;
}

// Mounted while it lives.
class Mount {
public:
    Mount(const std::string& backing, const std::string& at, unsigned delayUs) : at_(at) {
        ::mkdir(at.c_str(), 0755);
        const std::string command = std::string("'") + QDRFIX_LATENCY_FS + "' '" + backing + "' '" +
                                    at + "' " + std::to_string(delayUs);
        ok_ = std::system(command.c_str()) == 0 && IsFuse(at);
    }
    ~Mount() {
        if (ok_ && std::system(("fusermount3 -u '" + at_ + "'").c_str()) != 0)
            std::fprintf(stderr, "cannot unmount %s\n", at_.c_str());
        ::rmdir(at_.c_str());
    }
    bool ok() const { return ok_; }

private:
    std::string at_;
    bool ok_ = false;
};

struct Row {
    double core;
    double floor;
};

Row Detect(const std::string& folder) {
    std::vector<std::string> found;
    double start = bench::NowSeconds();
    repair::FindBadFiles(folder, repair::kWindowScan, found, true);
    const double core = bench::NowSeconds() - start;
    start = bench::NowSeconds();
    bench::FloorScan(folder, false);
    return {core, bench::NowSeconds() - start};
}

// The floor confirms its writes as the core does there: one syncfs on the
// local disk, where that reaches storage; each written file flushed by
// itself on the mount, where it does not.
// With `journals`, the rewrite keeps its journal there, as qdrfix-cli does.
Row Rewrite(const std::string& folder, const bench::BenchFolder& backing, bench::Flush flush,
            const std::string& journals = {}) {
    bench::RearmBadFiles(backing);
    ::sync();
    double start = bench::NowSeconds();
    if (journals.empty())
        repair::RewriteBadFiles(folder, repair::kWindowScan);
    else
        repair::RewriteWithJournal(folder, repair::kWindowScan, journals);
    const double core = bench::NowSeconds() - start;
    bench::RearmBadFiles(backing);
    ::sync();
    start = bench::NowSeconds();
    bench::FloorScan(folder, true, flush);
    return {core, bench::NowSeconds() - start};
}

void Print(std::size_t files, const char* where, const char* scan, const Row& row) {
    std::printf("%7zu  %-10s %-8s %12.3f %12.3f %10.2fx\n", files, where, scan,
                row.core * 1e3 / static_cast<double>(files),
                row.floor * 1e3 / static_cast<double>(files), row.floor / row.core);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As qdrfix and qdrfix-cli do at start.
    repair::RaiseHandleLimit();
    std::vector<unsigned> sizes{1000, 10000};
    std::vector<unsigned> delays{500, 2000};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--sizes")
            sizes = ParseList(argv[i + 1]);
        else if (arg == "--delays")
            delays = ParseList(argv[i + 1]);
    }
    const std::string parent = bench::MakeTempParent();
    std::printf(
        "qdrfix share benchmark: FUSE passthrough with a fixed delay per request, no kernel\n"
        "caching; 90%% good .qdr, 5%% bad, 5%% other names; one run each. A rewrite's\n"
        "writes are confirmed: one syncfs on the local disk, fdatasync per written file\n"
        "on the mount.\n"
        "speed-up = sequential floor time / core time\n\n");
    std::printf("%7s  %-10s %-8s %12s %12s %11s\n", "files", "where", "scan", "core ms/file",
                "floor ms/file", "speed-up");
    for (const unsigned files : sizes) {
        const bench::BenchFolder folder = bench::MakeBenchFolder(parent, files, 20261216);
        Detect(folder.path);  // warm the cache
        Print(files, "local", "detect", Detect(folder.path));
        Print(files, "local", "rewrite",
              Rewrite(folder.path, folder, bench::Flush::OncePerFileSystem));
        for (const unsigned delay : delays) {
            const Mount mount(folder.path, parent + "/mnt", delay);
            if (!mount.ok()) {
                std::fprintf(stderr,
                             "cannot mount the latency file system (root and /dev/fuse?)\n");
                return 1;
            }
            const std::string where = std::to_string(delay) + "us";
            Detect(parent + "/mnt");  // once untimed: the file system starts its threads
            Print(files, where.c_str(), "detect", Detect(parent + "/mnt"));
            Print(files, where.c_str(), "rewrite",
                  Rewrite(parent + "/mnt", folder, bench::Flush::EachFile));
            Print(files, where.c_str(), "+journal",
                  Rewrite(parent + "/mnt", folder, bench::Flush::EachFile, parent + "/journal"));
        }
        bench::RemoveTree(folder.path);
    }
    bench::RemoveTree(parent);
    return 0;
}
