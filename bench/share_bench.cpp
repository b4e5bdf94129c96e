// Measures the scans on a slow file system: a FUSE passthrough that waits a
// fixed time before each answer, as a network share's round trip does. The
// core (which goes concurrent there by itself) against the sequential floor
// loop on the same mount, and the same on the local disk. Needs root (or
// fusermount3) and /dev/fuse.
//
//   share_bench [--sizes 1000,10000] [--delays 500,2000] [--runs 3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Seconds of each run of one way of scanning.
struct Times {
    std::vector<double> runs;
    double Median() const { return bench::Median(runs); }
    double Spread() const {
        return *std::max_element(runs.begin(), runs.end()) -
               *std::min_element(runs.begin(), runs.end());
    }
};

// What users run: the qdrfix-cli process, start to exit, its output thrown
// away; beside it the core called in this process, and the sequential floor.
// The two differ by the process's start, its handle limit and its output.
struct Row {
    Times cli, core, floor;
};

double RunCli(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::string program = QDRFIX_CLI;
    argv.push_back(program.data());
    std::vector<std::string> own = arguments;
    for (std::string& argument : own) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const double start = bench::NowSeconds();
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1) {
        std::fprintf(stderr, "qdrfix-cli %s failed\n", arguments.front().c_str());
        std::exit(1);
    }
    return bench::NowSeconds() - start;
}

Row Detect(const std::string& folder, int runs) {
    Row row;
    for (int i = 0; i < runs; ++i) {
        row.cli.runs.push_back(RunCli({"detect", "--no-progress", folder}));
        std::vector<std::string> found;
        const double start = bench::NowSeconds();
        repair::FindBadFiles(folder, repair::kWindowScan, found, true);
        row.core.runs.push_back(bench::NowSeconds() - start);
        const double floorStart = bench::NowSeconds();
        bench::FloorScan(folder, false);
        row.floor.runs.push_back(bench::NowSeconds() - floorStart);
    }
    return row;
}

// The floor confirms its writes as the core does there: one syncfs on the
// local disk, where that reaches storage; each written file flushed by
// itself on the mount, where it does not.
// With `journals`, the rewrite keeps its journal there, as qdrfix-cli does;
// without, qdrfix-cli runs with --no-journal.
Row Rewrite(const std::string& folder, const bench::BenchFolder& backing, bench::Flush flush,
            int runs, const std::string& journals = {}) {
    Row row;
    const auto timed = [&](Times& times, const auto& scan) {
        bench::RearmBadFiles(backing);
        ::sync();
        const double start = bench::NowSeconds();
        scan();
        times.runs.push_back(bench::NowSeconds() - start);
    };
    for (int i = 0; i < runs; ++i) {
        std::vector<std::string> arguments{"rewrite", "--no-progress"};
        if (journals.empty())
            arguments.emplace_back("--no-journal");
        else
            arguments.insert(arguments.end(), {"--journal-folder", journals});
        arguments.push_back(folder);
        bench::RearmBadFiles(backing);
        ::sync();
        row.cli.runs.push_back(RunCli(arguments));
        timed(row.core, [&] {
            if (journals.empty())
                repair::RewriteBadFiles(folder, repair::kWindowScan);
            else
                repair::RewriteWithJournal(folder, repair::kWindowScan, journals);
        });
        timed(row.floor, [&] { bench::FloorScan(folder, true, flush); });
    }
    return row;
}

void Print(std::size_t files, const char* where, const char* scan, const Row& row) {
    const auto perFile = [files](double seconds) {
        return seconds * 1e3 / static_cast<double>(files);
    };
    std::printf("%7zu  %-8s %-8s %8.3f ±%6.3f %8.3f ±%6.3f %8.3f ±%6.3f %8.1fx %7.1fx\n", files,
                where, scan, perFile(row.cli.Median()), perFile(row.cli.Spread()),
                perFile(row.core.Median()), perFile(row.core.Spread()), perFile(row.floor.Median()),
                perFile(row.floor.Spread()), row.floor.Median() / row.cli.Median(),
                row.floor.Median() / row.core.Median());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // As qdrfix and qdrfix-cli do at start.
    repair::RaiseHandleLimit();
    std::vector<unsigned> sizes{1000, 10000};
    std::vector<unsigned> delays{500, 2000};
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--sizes")
            sizes = ParseList(argv[i + 1]);
        else if (arg == "--delays")
            delays = ParseList(argv[i + 1]);
        else if (arg == "--runs")
            runs = std::max(1, std::stoi(argv[i + 1]));
    }
    const std::string parent = bench::MakeTempParent();
    std::printf(
        "qdrfix share benchmark: FUSE passthrough with a fixed delay per request, no kernel\n"
        "caching; 90%% good .qdr, 5%% bad, 5%% other names. A rewrite's writes are\n"
        "confirmed: one syncfs on the local disk, fdatasync per written file on the\n"
        "mount. Each way runs %d times, in turn: ms per file, median ± spread (max -\n"
        "min). cli: the qdrfix-cli process as users run it, start to exit; core: the\n"
        "same scan called in this process; floor: the sequential loop.\n"
        "speed-up = floor median / cli (or core) median\n\n",
        runs);
    std::printf("%7s  %-8s %-8s %16s %16s %16s %9s %8s\n", "files", "where", "scan", "cli ms/file",
                "core ms/file", "floor ms/file", "cli x", "core x");
    for (const unsigned files : sizes) {
        const bench::BenchFolder folder = bench::MakeBenchFolder(parent, files, 20261216);
        Detect(folder.path, 1);  // warm the cache
        Print(files, "local", "detect", Detect(folder.path, runs));
        Print(files, "local", "rewrite",
              Rewrite(folder.path, folder, bench::Flush::OncePerFileSystem, runs));
        for (const unsigned delay : delays) {
            const Mount mount(folder.path, parent + "/mnt", delay);
            if (!mount.ok()) {
                std::fprintf(stderr,
                             "cannot mount the latency file system (root and /dev/fuse?)\n");
                return 1;
            }
            const std::string where = std::to_string(delay) + "us";
            // Once untimed: the file system starts its threads.
            std::vector<std::string> found;
            repair::FindBadFiles(parent + "/mnt", repair::kWindowScan, found, true);
            Print(files, where.c_str(), "detect", Detect(parent + "/mnt", runs));
            Print(files, where.c_str(), "rewrite",
                  Rewrite(parent + "/mnt", folder, bench::Flush::EachFile, runs));
            Print(files, where.c_str(), "+journal",
                  Rewrite(parent + "/mnt", folder, bench::Flush::EachFile, runs,
                          parent + "/journal"));
        }
        bench::RemoveTree(folder.path);
    }
    bench::RemoveTree(parent);
    return 0;
}
