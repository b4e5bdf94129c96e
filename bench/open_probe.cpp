// How far opening files from many threads at once overlaps on this system:
// each thread opens (share mode 0), reads two bytes of and closes its share
// of a folder's files. Under wine, its server performs the open and the close
// itself, one request at a time, which caps what threads can gain on a slow
// file system; on Windows the I/O manager has no such single point.
//
//   open_probe FOLDER [threads...]     e.g. open_probe Z:\mnt 1 4 32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::wstring> ListFiles(const std::wstring& folder) {
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW data;
    HANDLE find = ::FindFirstFileW((folder + L"\\*.qdr").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return files;
    do files.push_back(folder + L"\\" + data.cFileName);
    while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return files;
}

// Seconds for `threads` threads to open, read and close every file.
double Run(const std::vector<std::wstring>& files, unsigned threads, bool read, unsigned& failed) {
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> failures{0};
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                for (std::size_t i; (i = next++) < files.size();) {
                    HANDLE file =
                        ::CreateFileW(files[i].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                    if (file == INVALID_HANDLE_VALUE) {
                        ++failures;
                        continue;
                    }
                    if (read) {
                        unsigned char word[2];
                        DWORD got = 0;
                        OVERLAPPED at{};
                        at.Offset = 108;
                        if (!::ReadFile(file, word, sizeof word, &got, &at)) ++failures;
                    }
                    ::CloseHandle(file);
                }
            });
    }
    failed = failures;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: open_probe FOLDER [threads...]\n");
        return 2;
    }
    const std::vector<std::wstring> files = ListFiles(argv[1]);
    if (files.empty()) {
        std::fprintf(stderr, "no .qdr files there\n");
        return 2;
    }
    std::vector<unsigned> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(static_cast<unsigned>(std::wcstoul(argv[i], nullptr, 10)));
    if (counts.empty()) counts = {1, 32};
    std::printf("%zu files\n%8s %8s %14s %14s\n", files.size(), "threads", "", "ms/file",
                "vs 1 thread");
    for (const bool read : {false, true}) {
        double one = 0;
        for (const unsigned threads : counts) {
            unsigned failed = 0;
            const double seconds = Run(files, threads, read, failed);
            if (threads == counts.front()) one = seconds;
            std::printf("%8u %8s %14.3f %13.2fx%s\n", threads, read ? "open+read" : "open",
                        seconds * 1e3 / static_cast<double>(files.size()), one / seconds,
                        failed ? " (some failed)" : "");
            std::fflush(stdout);
        }
    }
    return 0;
}
