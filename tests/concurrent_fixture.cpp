/*
 * Builds folders of data files with one chosen fault or mid-scan change each, runs a scan over
 * them and reduces the result to values that two runs can be compared by. A case's `make` function
 * writes the files, applies its fault and only then takes the snapshot, so RestoreFiles brings
 * back the faulty fixture and not the plain one. RunScan turns errors, listed paths, status words
 * and modes into a ScanOutcome free of the folder's own path. Snapshots, outcomes and restores
 * share one walk, ForEachFile, so they agree on which entries count as files. SlowMount is
 * separate: it supplies a mounted view of such a folder.
 */
#include "tests/concurrent_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "repair/error.h"
#include "tests/temp_folder.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 40;

// Adding 100 keeps the names equally long, f100.qdr to f139.qdr for the forty files.
std::string Name(int i) { return "f" + std::to_string(100 + i) + ".qdr"; }

// Forty data files, every third one bad, and a few other names; returns them
// in the order the file system lists them.
std::vector<std::string> MakeFiles(const std::string& folder) {
    // Word 9 goes to i = 0, 3, ..., 39, which makes 14 bad files and leaves 26 good ones with word
    // 1.
    for (int i = 0; i < kFiles; ++i) WriteDataFile(folder + "/" + Name(i), i % 3 == 0 ? 9 : 1);
    WriteDataFile(folder + "/notes.txt", 9);
    std::vector<std::string> order;
    // Indices into the returned list are places in the listing, not file numbers: `order[2]` may
    // be any of the forty, good or bad. The size test comes first because `size() - 4` would wrap
    // round for a shorter name. notes.txt holds a bad word but is left out here by its ending.
    for (const std::string& name : ListInReaddirOrder(folder))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qdr") == 0) order.push_back(name);
    return order;
}

// Calls `take` with the path (relative to `folder`), mode and bytes of every
// regular file below it, links not followed, read-only ones included.
void ForEachFile(const std::string& folder,
                 const std::function<void(const std::string&, unsigned,
                                          const std::vector<unsigned char>&)>& take) {
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        // FIFOs are skipped here as well as links; opening one for reading would block until a
        // writer came.
        if (it->symlink_status().type() != fs::file_type::regular) continue;
        // The mode is taken before the chmod that makes the file readable, so both the restored
        // mode and the one given to `take` are the original, such as 0444.
        struct stat st;
        ::lstat(it->path().c_str(), &st);
        ::chmod(it->path().c_str(), 0644);
        const auto bytes = ReadBytes(it->path().string());
        ::chmod(it->path().c_str(), st.st_mode & 07777);
        take(fs::relative(it->path(), folder).string(), st.st_mode & 07777, bytes);
    }
}

void ReadOnly(const std::string& path) { ::chmod(path.c_str(), 0444); }

// A flock lock belongs to the open file description, so a separate open of the same file conflicts
// with it even within this process. The descriptor has to stay open for the lock to last, which is
// why the state keeps it. O_CLOEXEC keeps it out of programs started meanwhile, which would
// otherwise share the lock and could prolong it.
void Lock(const std::string& path, FixtureState& state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::flock(fd, LOCK_EX);
    state.heldLocks.push_back(fd);
}

using Change = std::function<void(const std::string& folder, const std::vector<std::string>& order,
                                  FixtureState& state)>;

// Turns a change into a `make` function that can be called repeatedly, on a new folder each time.
// The order is listed before the change runs, so entries the change adds, such as pipe.qdr, are
// not in it, and a file it renames stays there under its old name.
std::function<std::unique_ptr<FixtureState>(const std::string&)> Files(Change change) {
    return [change](const std::string& folder) {
        const auto order = MakeFiles(folder);
        // Locks are taken before the snapshot exists, so a temporary state collects them. If the
        // snapshot throws, its destructor still closes them.
        auto held = std::make_unique<FixtureState>();
        change(folder, order, *held);
        auto state = Snapshot(folder);
        state->heldLocks = std::move(held->heldLocks);
        // The temporary state must end up with no descriptors, or its destructor would close them
        // on return and release locks that the fixture still needs.
        held->heldLocks.clear();
        state->order = order;
        return state;
    };
}

// The first bad (or good) data file from the 21st on in listing order, with
// the one listed before it; the change made to it while it is in flight.
using ChangeTo = std::function<void(const std::string& folder, const std::string& target)>;
// The target is picked when the returned function is called, from the words then on disk, so the
// folder must be in its fixture state at that point. Calling it changes nothing yet; the change
// sits in the result until someone runs it.
std::function<InFlightChange(const std::string&, const FixtureState&)> WhileInFlight(
    ChangeTo change, bool bad = true) {
    return [change, bad](const std::string& folder, const FixtureState& state) {
        // Index 20 is the 21st place, so `i - 1` below is valid. A word of 2 or more counts as
        // bad: with `bad` true, a 1 is passed over and a 9 stops the loop. If no file matches,
        // `at` throws instead of running off the list.
        std::size_t i = 20;
        while ((ReadWord(folder + "/" + state.order.at(i)) >= 2) != bad) ++i;
        const std::string target = state.order.at(i);
        // The closure copies the folder and target, because it runs after the references passed in
        // here may be gone.
        return InFlightChange{target, state.order.at(i - 1),
                              [change, folder, target] { change(folder, target); }};
    };
}

}  // namespace

// Fills `bytes` and `modes` with the same keys, which RestoreFiles relies on. Locks and order stay
// empty for the caller to set.
std::unique_ptr<FixtureState> Snapshot(const std::string& folder) {
    auto state = std::make_unique<FixtureState>();
    ForEachFile(folder, [&](const std::string& relative, unsigned mode, const auto& bytes) {
        state->modes[relative] = mode;
        state->bytes[relative] = bytes;
    });
    return state;
}

std::map<std::string, int> WordsOf(const std::string& folder) {
    std::map<std::string, int> words;
    ForEachFile(folder, [&](const std::string& relative, unsigned, const auto& bytes) {
        // The word is two bytes, low byte first, at offsets 108 and 109, so a file needs at least
        // 110 bytes to have one. Bytes 9, 0 give 9 and bytes 0, 1 give 256; a file cut to 50 bytes
        // gives -1.
        words[relative] = bytes.size() < 110 ? -1 : bytes[108] | (bytes[109] << 8);
    });
    return words;
}

FixtureState::~FixtureState() {
    // Closing the descriptor lets go of the lock, so a locked file stays locked as long as its
    // fixture lives.
    for (const int fd : heldLocks) ::close(fd);
}

// Entries are filled by position: after the in-flight change, a lone `true` sets
// `seenBeforeChange`, while `false, true` sets `detectionSeesBeforeChange`. Cases with neither
// expect the same result in flight as one at a time.
std::vector<ScanCase> ScanCases() {
    // The three sets differ in the second and third fields: the second is on for cases with files
    // in subfolders, the third just for the clear-attributes case. Concurrency is left alone
    // because RunScan sets it for each run.
    const repair::ScanOptions flat{repair::kAllAttributes, false, false, true};
    const repair::ScanOptions deep{repair::kAllAttributes, true, false, true};
    const repair::ScanOptions clearing{repair::kAllAttributes, true, true, true};
    const auto at = [](const std::string& folder, const std::vector<std::string>& order,
                       std::size_t index) { return folder + "/" + order.at(index); };
    return {
        {"no fault", flat, Files([](auto&, auto&, auto&) {})},
        {"read-only early", flat, Files([&](auto& f, auto& o, auto&) { ReadOnly(at(f, o, 2)); })},
        {"read-only late", flat, Files([&](auto& f, auto& o, auto&) { ReadOnly(at(f, o, 35)); })},
        {"short file", flat,
         Files([&](auto& f, auto& o, auto&) { WriteDataFile(at(f, o, 10), 0, 50); })},
        {"locked by another process", flat,
         Files([&](auto& f, auto& o, auto& s) { Lock(at(f, o, 20), s); })},
        {"two faults close together", flat, Files([&](auto& f, auto& o, auto&) {
             // Neighbours in the listing, so a scan with files in flight can hold both at once and
             // might meet the later fault first.
             ReadOnly(at(f, o, 12));
             WriteDataFile(at(f, o, 13), 0, 50);
         })},
        {"a FIFO", flat,
         Files([](auto& f, auto&, auto&) { ::mkfifo((f + "/pipe.qdr").c_str(), 0644); })},
        {"a symlink to a folder", deep, Files([](auto& f, auto&, auto&) {
             // The link carries the data file ending but leads to a folder, so inner.qdr can be
             // reached by two paths. The snapshot has it once, as real/inner.qdr.
             MakeFolder(f + "/real");
             WriteDataFile(f + "/real/inner.qdr", 9);
             ::symlink("real", (f + "/alias.qdr").c_str());
         })},
        {"a symlink to a file", flat, Files([](auto& f, auto& o, auto&) {
             ::symlink(o.at(0).c_str(), (f + "/link.qdr").c_str());
         })},
        {"recursion", deep, Files([](auto& f, auto&, auto&) {
             // The parent "a" comes before "a/b". Odd i get word 5, so each folder holds three bad
             // files and three with word 0.
             for (const char* sub : {"a", "a/b", "c"}) {
                 MakeFolder(f + "/" + sub);
                 for (int i = 0; i < 6; ++i)
                     WriteDataFile(f + "/" + sub + "/" + Name(i), i % 2 ? 5 : 0);
             }
             WriteDataFile(f + "/a/b/short.qdr", 0, 20);
         })},
        {"clear-attributes", clearing, Files([&](auto& f, auto& o, auto&) {
             // One read-only file near the start of the listing, one late and one in a subfolder.
             // That last one is written before its mode is taken away, since a plain write to it
             // could be refused afterwards.
             ReadOnly(at(f, o, 1));
             ReadOnly(at(f, o, 30));
             MakeFolder(f + "/sub");
             WriteDataFile(f + "/sub/x.qdr", 9);
             ReadOnly(f + "/sub/x.qdr");
         })},
        // Its two names lock the same file.
        {"a hard link", flat, Files([&](auto& f, auto& o, auto&) {
             ::link(at(f, o, 0).c_str(), (f + "/hl.qdr").c_str());
             ::link(at(f, o, 25).c_str(), (f + "/hm.qdr").c_str());
         })},
        {"truncated while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight([](const std::string& f, const std::string& target) {
             ::truncate((f + "/" + target).c_str(), 50);
         }),
         false, true},
        {"replaced while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight([](const std::string& f, const std::string& target) {
             // The new file is completed under another name and then renamed over the target, so
             // the name never goes missing and a descriptor already open still refers to the old
             // file. Word 7 tells the new content from the old 9, and being bad too, it leaves the
             // target listed whichever version was read.
             WriteDataFile(f + "/new.tmp", 7);
             ::rename((f + "/new.tmp").c_str(), (f + "/" + target).c_str());
         })},
        {"renamed while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight([](const std::string& f, const std::string& target) {
             ::rename((f + "/" + target).c_str(), (f + "/keep.bak").c_str());
         }),
         false, true},
        {"mended while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight([](const std::string& f, const std::string& target) {
             // Word 1 is below the bad limit of 2, so a read after this change finds a good file
             // where the earlier read found 9.
             WriteDataFile(f + "/" + target, 1);
         }),
         false, true},
        // Another client repaired it meanwhile.
        {"mended to 0 while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight([](const std::string& f, const std::string& target) {
             WriteDataFile(f + "/" + target, 0);
         }),
         false, true},
        {"made read-only while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight(
             [](const std::string& f, const std::string& target) { ReadOnly(f + "/" + target); }),
         false, true},
        // A good file changed once read ahead: the result of that read holds.
        {"good, turned bad while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight([](const std::string& f,
                          const std::string& target) { WriteDataFile(f + "/" + target, 9); },
                       false),
         true},
        {"good, truncated while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight(
             [](const std::string& f, const std::string& target) {
                 ::truncate((f + "/" + target).c_str(), 50);
             },
             false),
         true},
        {"good, made read-only while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight(
             [](const std::string& f, const std::string& target) { ReadOnly(f + "/" + target); },
             false),
         true},
        {"good, replaced by a FIFO while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight(
             [](const std::string& f, const std::string& target) {
                 ::unlink((f + "/" + target).c_str());
                 ::mkfifo((f + "/" + target).c_str(), 0644);
             },
             false),
         true},
        {"good, replaced by a symlink while in flight", flat, Files([](auto&, auto&, auto&) {}),
         WhileInFlight(
             [](const std::string& f, const std::string& target) {
                 ::unlink((f + "/" + target).c_str());
                 ::symlink("notes.txt", (f + "/" + target).c_str());
             },
             false),
         true},
        // The slow file system fails the flush of this one.
        {"a failing flush", flat, Files([&](auto& f, auto& o, auto&) {
             ::rename(at(f, o, 12).c_str(), (f + "/fsync-fails.qdr").c_str());
             // Place 12 may have held a good file; writing 9 makes sure that a rewrite has
             // something to write and flush here.
             WriteDataFile(f + "/fsync-fails.qdr", 9);
         })},
    };
}

// Turns a repair::Error into a value so that a failing scan can be compared like any other; other
// exceptions pass through. A rewrite leaves `listed` untouched.
std::optional<repair::Error> Scan(const std::string& folder, const repair::ScanOptions& options,
                                  bool rewrite, std::vector<std::string>& listed) {
    try {
        if (rewrite)
            repair::RewriteBadFiles(folder, options);
        else
            repair::FindBadFiles(folder, options, listed, true);
    } catch (const repair::Error& e) {
        return e;
    }
    return std::nullopt;
}

ScanOutcome RunScan(const std::string& scanRoot, repair::ScanOptions options,
                    repair::Concurrency concurrency, bool rewrite, const std::string& folder) {
    const std::string files = folder.empty() ? scanRoot : folder;
    options.concurrency = concurrency;
    ScanOutcome outcome;
    std::vector<std::string> listed;
    if (const auto error = Scan(scanRoot, options, rewrite, listed)) {
        outcome.error = error->what();
        // Two runs may use different folders, such as case1 and case1-again, and their messages
        // must still compare equal. The first occurrence of the path is replaced.
        const auto at = outcome.error.find(scanRoot);
        if (at != std::string::npos) outcome.error.replace(at, scanRoot.size(), "<folder>");
    }
    // Relies on each path starting with `scanRoot`. The slash after it is kept: /m/case1/f100.qdr
    // under /m/case1 becomes /f100.qdr, unlike the keys of `words` and `modes`, which have none.
    for (const std::string& path : listed) outcome.listed.push_back(path.substr(scanRoot.size()));
    ForEachFile(files, [&](const std::string& relative, unsigned mode, const auto&) {
        outcome.modes[relative] = mode;
    });
    outcome.words = WordsOf(files);
    return outcome;
}

void RestoreFiles(const std::string& folder, const FixtureState& state) {
    // Names are gathered first and unlinked after the walk, so the folder does not change under
    // the iterator. FIFOs and links are not reported by the walk, so those belonging to the
    // fixture stay.
    std::vector<std::string> extra;
    ForEachFile(folder, [&](const std::string& relative, unsigned, const auto&) {
        if (state.bytes.count(relative) == 0) extra.push_back(relative);
    });
    for (const std::string& relative : extra) ::unlink((folder + "/" + relative).c_str());
    for (const auto& [relative, bytes] : state.bytes) {
        const std::string path = folder + "/" + relative;
        // A FIFO or link that took a file's place is never opened.
        struct stat st;
        // Opening a FIFO for writing would block, and writing through a link would overwrite the
        // file it points to. Once unlinked, the name is created afresh by the open below.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) ::unlink(path.c_str());
        ::chmod(path.c_str(), 0644);
        // An existing file is overwritten in place and then cut to length, so its hard links and
        // any lock held on it survive the restore.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::pwrite(fd, bytes.data(), bytes.size(), 0) < 0 ||
                ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
                ::perror(path.c_str());
            ::close(fd);
        }
        ::chmod(path.c_str(), state.modes.at(relative));
    }
}

// An empty `whyNot_` means mounted; each failure sets a reason instead of throwing, so a test can
// skip itself.
SlowMount::SlowMount(const std::string& backing, const std::string& at, const std::string& options)
    : at_(at) {
#ifndef QDRFIX_LATENCY_FS
    (void)backing;
    (void)options;
    whyNot_ = "built without libfuse3: no slow file system to test on";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot_ = "/dev/fuse is missing or not usable here";
        return;
    }
    // The paths are quoted, but `options` is not, because the shell has to split it into separate
    // arguments.
    const std::string command =
        std::string("'") + QDRFIX_LATENCY_FS + "' '" + backing + "' '" + at + "' " + options;
    struct statfs fs;
    // A successful exit alone is not enough: the type reported at `at` must match too, or the
    // tests would run on the plain folder below.
    if (std::system(command.c_str()) != 0 || ::statfs(at.c_str(), &fs) != 0 ||
        fs.f_type != 0x65735546)
        whyNot_ = "cannot mount the latency file system here";
#endif
}

SlowMount::~SlowMount() {
    // Unmounts only what was mounted. Declare the object after the two folders it uses, so that it
    // is destroyed, and the mount gone, before they are.
    if (whyNot_.empty() && std::system(("fusermount3 -u '" + at_ + "'").c_str()) != 0)
        std::fprintf(stderr, "cannot unmount %s\n", at_.c_str());
}

}  // namespace testing_support
