#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A folder of generated entries: 90% good ".qdr" files of 256 bytes, 5% bad
// ones, 5% other names, created in an order shuffled from a fixed seed.
struct BenchFolder {
    std::string path;
    std::vector<std::string> badFiles;  // full paths
};

BenchFolder MakeBenchFolder(const std::string& parent, std::size_t entries, unsigned seed,
                            double badShare = 0.05, double otherShare = 0.05);
// Writes a bad word back into every bad file, after a rewrite.
void RearmBadFiles(const BenchFolder& folder);
void RemoveTree(const std::string& path);
std::string MakeTempParent();

double NowSeconds();

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Two ways of doing the same work, in alternating order so that drift and
// order effects hit both alike.
struct Comparison {
    double a = 0;      // median seconds
    double b = 0;      // median seconds
    double ratio = 0;  // median of the paired a/b ratios
};

// `a` and `b` each run once and return the seconds they took.
template <typename A, typename B>
Comparison CompareMeasured(int runs, A a, B b) {
    std::vector<double> as, bs, ratios;
    for (int i = 0; i < runs; ++i) {
        double ta, tb;
        if (i % 2 == 0) {
            ta = a();
            tb = b();
        } else {
            tb = b();
            ta = a();
        }
        as.push_back(ta);
        bs.push_back(tb);
        ratios.push_back(ta / tb);
    }
    return {Median(as), Median(bs), Median(ratios)};
}

// Times `a` and `b` by the wall clock; `setup` runs untimed before each.
template <typename Setup, typename A, typename B>
Comparison Compare(int runs, Setup setup, A a, B b) {
    const auto timed = [&](auto& call) {
        return [&] {
            setup();
            const double start = NowSeconds();
            call();
            return NowSeconds() - start;
        };
    };
    return CompareMeasured(runs, timed(a), timed(b));
}

}  // namespace bench
