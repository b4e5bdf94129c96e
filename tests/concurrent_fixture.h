#pragma once

// Fixtures that hold the faults a scan must report in listing order, for
// comparing a scan that keeps files in flight with one that does not.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repair/walk/folder_scan.h"
#include "tests/in_flight_hook.h"

namespace testing_support {

// Everything a fixture holds that a scan may change, to put it back.
struct FixtureState {
    std::map<std::string, std::vector<unsigned char>> bytes;  // relative path
    std::map<std::string, unsigned> modes;
    std::vector<int> heldLocks;      // descriptors holding a lock, closed at the end
    std::vector<std::string> order;  // the data files, as readdir lists them
    ~FixtureState();
};

struct ScanCase {
    std::string name;
    repair::ScanOptions options;
    // Makes the fixture in the folder and returns its state.
    std::function<std::unique_ptr<FixtureState>(const std::string& folder)> make;
    // A change another program makes while the scan runs, or none.
    std::function<InFlightChange(const std::string& folder, const FixtureState& state)> inFlight =
        nullptr;
    // A good file changed after it was read ahead: files in flight give the
    // result of that read, one at a time that of a read after the change.
    bool seenBeforeChange = false;
    // A bad file changed after it was read ahead: a detection in flight
    // lists it from that read, where a rewrite looks again at its turn.
    bool detectionSeesBeforeChange = false;
};

std::vector<ScanCase> ScanCases();

struct ScanOutcome {
    std::vector<std::string> listed;   // relative to the folder
    std::string error;                 // with the folder's path taken out
    std::map<std::string, int> words;  // each data file's status word, -1 if none
    std::map<std::string, unsigned> modes;
};

// Detects (filling `listed`) or rewrites; the error raised, if any.
std::optional<repair::Error> Scan(const std::string& folder, const repair::ScanOptions& options,
                                  bool rewrite, std::vector<std::string>& listed);

// `scanRoot` is where the scan runs; the words are read from `folder`, which
// holds the same files (they differ when the scan goes through a mount).
ScanOutcome RunScan(const std::string& scanRoot, repair::ScanOptions options,
                    repair::Concurrency concurrency, bool rewrite, const std::string& folder = {});
// Every regular file below `folder` with its bytes and mode, to put back.
std::unique_ptr<FixtureState> Snapshot(const std::string& folder);
// Each data file's status word, -1 if it has none, by path below `folder`.
std::map<std::string, int> WordsOf(const std::string& folder);
// Puts back every file of the snapshot, and removes what was not in it.
void RestoreFiles(const std::string& folder, const FixtureState& state);

// The slowed FUSE file system mounted over `backing` while it lives, with
// `options` after the delay; why not, when it cannot be (no libfuse3 at
// build time, no /dev/fuse, no right to mount).
class SlowMount {
public:
    SlowMount(const std::string& backing, const std::string& at, const std::string& options);
    ~SlowMount();
    SlowMount(const SlowMount&) = delete;
    SlowMount& operator=(const SlowMount&) = delete;
    const std::string& whyNot() const { return whyNot_; }

private:
    std::string at_;
    std::string whyNot_;
};

}  // namespace testing_support
