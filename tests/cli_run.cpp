/*
 * Runs the CLI as a child process and returns its exit status and what it wrote. The small makers
 * each fill one field of a Start, which RunCli turns into file actions, arguments and an
 * environment for posix_spawn. Preloaded and RaiseAtWrite only build environment entries, which
 * reach the child through a Start's env.
 */
#include "tests/cli_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/temp_folder.h"

extern char** environ;

namespace testing_support {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

Start Writing(int outFd) {
    Start start;
    start.outFd = outFd;
    return start;
}
Start With(std::vector<std::string> env) {
    Start start;
    start.env = std::move(env);
    return start;
}
Start In(const std::string& cwd) {
    Start start;
    start.cwd = cwd;
    return start;
}
Start Limited(int fileLimit) {
    Start start;
    start.fileLimit = fileLimit;
    return start;
}

Result RunCli(const std::vector<std::string>& args, const Start& start) {
    // Output is caught in files, not pipes: the child can write any amount while waitpid blocks,
    // with no full pipe to stall both.
    TempFolder io;
    const std::string outPath = io / "out", errPath = io / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copy made by dup2 stays open across exec even if the caller's descriptor is
    // close-on-exec. The caller still has to close its own.
    if (start.outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, start.outFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT, 0600);
    if (start.errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, start.errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT, 0600);
    if (!start.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, start.cwd.c_str());
    std::vector<std::string> all{QDRFIX_CLI};
    // The shell lowers the limit on itself, then exec puts the CLI in its place, so the pid and
    // the status are the CLI's. The lone "sh" becomes $0, which "$@" leaves out.
    if (start.fileLimit > 0)
        all = {"/bin/sh", "-c", "ulimit -n " + std::to_string(start.fileLimit) + R"( && exec "$@")",
               "sh", QDRFIX_CLI};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `all`, so it must not grow from here on; the same
    // holds for `env` below.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = start.env;
    // English, whatever the locale of the one running the tests, unless the
    // run names one; the first of a name counts.
    if (std::none_of(env.begin(), env.end(), [](const std::string& e) {
            // "LANG" also matches LANGUAGE. Naming any one of these drops both defaults, so an
            // inherited LC_ALL comes through unless the caller empties it too.
            return e.starts_with("LANG") || e.starts_with("LC_");
        }))
        env.insert(env.end(), {"LANGUAGE=", "LC_ALL=C.UTF-8"});
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    Result result;
    // If the spawn fails, status stays -1, which no exit code can be.
    if (posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Death by SIGTERM (15) gives 143, the same as a plain exit with 143.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (start.outFd < 0) result.out = Slurp(outPath);
    if (start.errFd < 0) result.err = Slurp(errPath);
    return result;
}

std::vector<std::string> Preloaded(std::vector<std::string> more) {
    // The new entry hides the inherited one, so it carries the old options along: "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The sanitizers' runtime must otherwise be the first library loaded.
    more.insert(more.begin(),
                {std::string("LD_PRELOAD=") + QDRFIX_RAISE_AT_WRITE,
                 std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                     "verify_asan_link_order=0"});
    return more;
}

std::vector<std::string> RaiseAtWrite(int signal, int write) {
    return Preloaded({"QDRFIX_TEST_SIGNAL=" + std::to_string(signal),
                      "QDRFIX_TEST_AT_WRITE=" + std::to_string(write)});
}

}  // namespace testing_support
