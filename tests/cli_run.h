#pragma once

// Runs the real qdrfix-cli binary, as a user or a script would, for the
// CLI's tests.

#include <string>
#include <vector>

namespace testing_support {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// How a run is started, where it differs from the plain one.
struct Start {
    int outFd = -1;                // standard output, instead of a file read back
    int errFd = -1;                // standard error, instead of a file read back
    std::vector<std::string> env;  // NAME=value, added to the test's own
    std::string cwd;               // the working folder
    int fileLimit = 0;             // a hard limit on open files, that it cannot raise
};

Start Writing(int outFd);
Start With(std::vector<std::string> env);
Start In(const std::string& cwd);
Start Limited(int fileLimit);

// Runs qdrfix-cli with `args`; English unless `start.env` names a locale.
Result RunCli(const std::vector<std::string>& args, const Start& start = {});

// The environment that loads the test library into qdrfix-cli with `more`
// of its settings (see raise_at_write.cpp).
std::vector<std::string> Preloaded(std::vector<std::string> more);
// The environment that makes qdrfix-cli raise `signal` just before its
// `write`-th write of a status word.
std::vector<std::string> RaiseAtWrite(int signal, int write);

}  // namespace testing_support
