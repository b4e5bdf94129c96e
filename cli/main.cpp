// qdrfix-cli: the window's detect and rewrite, for scripts and servers.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "repair/folder_scan.h"

namespace {

constexpr int kClean = 0;
constexpr int kFoundBad = 1;
constexpr int kFailed = 2;

struct Settings {
    bool recursive = false;
    bool clearAttributes = false;
    bool nullTerminated = false;
    std::vector<std::string> folders;
};

void AddScanOptions(CLI::App& command, Settings& settings) {
    command.add_flag("-r,--recursive", settings.recursive, "Descend into sub-folders");
    command.add_flag("--clear-attributes", settings.clearAttributes,
                     "Give read-only entries their owner's write bit before testing them");
    command.add_flag("-0,--null", settings.nullTerminated,
                     "End each listed path with NUL instead of a newline");
    command.add_option("FOLDER", settings.folders, "Folders to scan, one after the other")
        ->required();
}

void PrintError(const char* message) { std::fprintf(stderr, "qdrfix-cli: %s\n", message); }

// Paths go out as the file system's bytes.
void PrintPaths(const std::vector<std::string>& paths, char terminator) {
    for (const std::string& path : paths) {
        std::fwrite(path.data(), 1, path.size(), stdout);
        std::fputc(terminator, stdout);
    }
}

// A full disk or a closed pipe must not pass for a clean result.
bool FlushOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    const std::string message = std::string("標準出力: ") + std::strerror(errno);
    PrintError(message.c_str());
    return false;
}

int Detect(const Settings& settings, const repair::ScanOptions& options) {
    const char terminator = settings.nullTerminated ? '\0' : '\n';
    bool foundBad = false;
    std::vector<std::string> badFiles;
    for (const std::string& folder : settings.folders) {
        try {
            repair::FindBadFiles(folder, options, badFiles, true);
        } catch (const std::exception& e) {
            PrintPaths(badFiles, terminator);  // what was found before the error stays listed
            FlushOutput();
            PrintError(e.what());
            return kFailed;
        }
        PrintPaths(badFiles, terminator);
        foundBad = foundBad || !badFiles.empty();
    }
    if (!FlushOutput()) return kFailed;
    return foundBad ? kFoundBad : kClean;
}

int Rewrite(const Settings& settings, const repair::ScanOptions& options) {
    for (const std::string& folder : settings.folders) {
        try {
            repair::RewriteBadFiles(folder, options);
        } catch (const std::exception& e) {
            PrintError(e.what());
            return kFailed;
        }
    }
    return kClean;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Find and repair broken VOMTA .qdr data files: a data file is bad when the 16-bit "
        "little-endian word at byte offset 108 holds 2 or more; the repair writes 0 there.\n\n"
        "Exit status: 0 nothing bad found (detect) or rewrite finished; 1 detect found bad "
        "files; 2 an error or a wrong command line.",
        "qdrfix-cli"};
    app.set_version_flag("--version", "qdrfix-cli " QDRFIX_VERSION);
    app.require_subcommand(1);

    Settings settings;
    CLI::App* detect =
        app.add_subcommand("detect", "List the full path of each bad file, in the order met");
    CLI::App* rewrite = app.add_subcommand("rewrite", "Reset every bad file of each folder");
    AddScanOptions(*detect, settings);
    AddScanOptions(*rewrite, settings);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kFailed;
    }

    const repair::ScanOptions options{repair::kAllAttributes, settings.recursive,
                                      settings.clearAttributes};
    return detect->parsed() ? Detect(settings, options) : Rewrite(settings, options);
}
