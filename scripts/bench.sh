#!/usr/bin/env bash
# Installs what is missing, builds a release build and runs the benchmarks.
# Takes about twenty minutes: making a folder of 1,000,000 files, the
# sequential floor loop on a slowed FUSE mount, and qdrfix-cli.exe under wine.
# Extra arguments go to scan_bench (e.g. --memory-entries 0 to skip that).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQDRFIX_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target scan_bench window_bench share_bench
echo "machine: $(nproc) cores, $(uname -sr)"
build-release/bench/scan_bench "$@"
echo
QT_QPA_PLATFORM=offscreen build-release/bench/window_bench 2>/dev/null
echo
# Mounts a slowed FUSE file system: needs root (or fusermount3) and /dev/fuse.
build-release/bench/share_bench
echo
# The same mount under wine, for qdrfix-cli.exe.
scripts/bench-windows.sh
