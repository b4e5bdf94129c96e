// Files in flight on Windows: the same table of folders scanned one file at a
// time and with many files in flight gives the same listing, the same first
// error and the same words; and a write whose flush fails is the error, even
// when files after it were written while its flush was under way.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "repair/error.h"
#include "repair/platform/file_services.h"
#include "repair/walk/folder_scan.h"
#include "tests/temp_folder.h"
#include "tests/windows_flush_failure.h"

namespace {

using namespace testing_support;
using repair::Concurrency;
using repair::files::FileHandle;
using repair::files::LongPath;

std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.qdr", i);
    return name;
}

// A folder of `count` data files, every third one bad, with a few other
// names between them.
void MakeFiles(const TempFolder& folder, int count) {
    for (int i = 0; i < count; ++i) {
        WriteDataFile(folder / Name(i), i % 3 == 0 ? static_cast<std::uint16_t>(2 + i) : i % 2);
        if (i % 10 == 0) WriteDataFile(folder / (Name(i) + ".bak"), 7);
    }
}

FileHandle Hold(const std::string& path) {
    return FileHandle(::CreateFileW(LongPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct ScanCase {
    const char* name;
    bool clearAttributes;
    // Makes the folder; what it holds open stays held during the scan.
    std::function<void(const TempFolder&, std::vector<FileHandle>&)> make;
};

const std::vector<ScanCase>& Cases() {
    static const std::vector<ScanCase> cases{
        {"many files", false, [](const TempFolder& f, auto&) { MakeFiles(f, 250); }},
        {"a short file among them", false,
         [](const TempFolder& f, auto&) {
             MakeFiles(f, 200);
             WriteDataFile(f / Name(150), 9, 100);
         }},
        {"a file another program holds", false,
         [](const TempFolder& f, auto& held) {
             MakeFiles(f, 200);
             held.push_back(Hold(f / Name(140)));
         }},
        {"a read-only bad file", false,
         [](const TempFolder& f, auto&) {
             MakeFiles(f, 200);
             ::SetFileAttributesW(LongPath(f / Name(99)).c_str(), FILE_ATTRIBUTE_READONLY);
         }},
        {"read-only files, attributes cleared", true,
         [](const TempFolder& f, auto&) {
             MakeFiles(f, 200);
             // The last comes after a file that cannot be read: it is
             // never reached, so never changed.
             for (int i : {3, 99, 180})
                 ::SetFileAttributesW(LongPath(f / Name(i)).c_str(),
                                      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
             WriteDataFile(f / Name(150), 9, 100);
         }},
        {"two names of one bad file", false,
         [](const TempFolder& f, auto&) {
             MakeFiles(f, 200);
             ::DeleteFileW(LongPath(f / Name(33)).c_str());
             ASSERT_TRUE(::CreateHardLinkW(LongPath(f / Name(33)).c_str(),
                                           LongPath(f / Name(30)).c_str(), nullptr));
         }},
        {"a folder named like a data file", false,
         [](const TempFolder& f, auto&) {
             MakeFiles(f, 200);
             ::DeleteFileW(LongPath(f / Name(120)).c_str());
             MakeFolder(f / Name(120));
             WriteDataFile(f / Name(180), 9, 100);
         }},
    };
    return cases;
}

struct Outcome {
    std::vector<std::string> listed;  // names
    std::string error;                // with the folder taken out
    std::map<std::string, int> words;
    std::map<std::string, DWORD> attributes;
};

// What differs between the two, entry by entry; empty when nothing does.
std::string Differences(const Outcome& a, const Outcome& b) {
    std::string out;
    if (a.listed != b.listed)
        out += "listed " + std::to_string(a.listed.size()) + " / " +
               std::to_string(b.listed.size()) + " files, in another order or not the same; ";
    if (a.error != b.error) out += "error '" + a.error + "' / '" + b.error + "'; ";
    for (const auto& [name, word] : a.words)
        if (!b.words.contains(name) || b.words.at(name) != word)
            out += name + " word " + std::to_string(word) + " / " +
                   (b.words.contains(name) ? std::to_string(b.words.at(name)) : "none") + "; ";
    for (const auto& [name, attributes] : a.attributes)
        if (!b.attributes.contains(name) || b.attributes.at(name) != attributes)
            out += name + " attributes differ; ";
    if (a.words.size() != b.words.size()) out += "not the same files; ";
    return out;
}

std::string WithoutFolder(std::string text, const std::string& folder) {
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;)
        text.replace(at, folder.size(), "<folder>");
    return text;
}

Outcome Scan(const ScanCase& c, Concurrency concurrency, bool rewrite) {
    TempFolder folder;
    std::vector<FileHandle> held;
    c.make(folder, held);
    repair::ScanOptions options = repair::kWindowScan;
    options.clearAttributes = c.clearAttributes;
    options.concurrency = concurrency;
    Outcome outcome;
    std::vector<std::string> found;
    try {
        if (rewrite)
            repair::RewriteBadFiles(folder.path(), options);
        else
            repair::FindBadFiles(folder.path(), options, found, true);
    } catch (const repair::Error& e) {
        outcome.error = WithoutFolder(e.what(), folder.path()) + " / " +
                        WithoutFolder(e.path(), folder.path()) + " / " +
                        std::to_string(static_cast<int>(e.cause()));
    }
    held.clear();
    for (const std::string& path : found)
        outcome.listed.push_back(WithoutFolder(path, folder.path()));
    for (const std::string& name : ListInReaddirOrder(folder.path())) {
        const std::string path = folder / name;
        const DWORD attributes = ::GetFileAttributesW(LongPath(path).c_str());
        outcome.attributes[name] = attributes;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::vector<unsigned char> bytes = ReadBytes(path);
        outcome.words[name] = bytes.size() >= 110 ? bytes[108] | bytes[109] << 8 : -1;
    }
    return outcome;
}

TEST(WindowsConcurrentScan, GivesTheSequentialResultsInEveryCase) {
    for (const ScanCase& c : Cases())
        for (const bool rewrite : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (rewrite ? " (rewrite)" : " (detect)"));
            const Outcome alone = Scan(c, Concurrency::Sequential, rewrite);
            EXPECT_EQ(Differences(alone, Scan(c, Concurrency::Concurrent, rewrite)), "");
            // The automatic choice, which a rewrite here takes in flight.
            EXPECT_EQ(Differences(alone, Scan(c, Concurrency::Automatic, rewrite)), "");
        }
}

TEST(WindowsConcurrentScan, AFailedFlushIsTheErrorOfItsFile) {
    for (const Concurrency concurrency : {Concurrency::Sequential, Concurrency::Concurrent}) {
        SCOPED_TRACE(concurrency == Concurrency::Sequential ? "one at a time" : "in flight");
        TempFolder folder;
        for (int i = 0; i < 200; ++i) WriteDataFile(folder / Name(i), 5);
        // Fails later too, at its turn, unless the flush is reported first.
        WriteDataFile(folder / Name(150), 5, 100);
        FailFlushesOf("f040.qdr");
        repair::ScanOptions options = repair::kWindowScan;
        options.concurrency = concurrency;
        std::string error, path;
        try {
            repair::RewriteBadFiles(folder.path(), options);
        } catch (const repair::Error& e) {
            error = e.what();
            path = e.path();
        }
        FailFlushesOf("");
        EXPECT_EQ(error, "ファイル " + (folder / Name(40)) + " に書き込めません");
        EXPECT_EQ(path, folder / Name(40));
        // Everything before it was written; nothing after the short file.
        for (int i = 0; i < 40; ++i) EXPECT_EQ(ReadWord(folder / Name(i)), 0) << Name(i);
        for (int i = 151; i < 200; ++i) EXPECT_EQ(ReadWord(folder / Name(i)), 5) << Name(i);
    }
}

}  // namespace
