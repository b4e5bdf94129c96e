#!/usr/bin/env bash
# Makes qdrfix-windows-x64.zip and qdrfix.msi: release builds of the window
# qdrfix.exe and of qdrfix-cli.exe, with a short README in Japanese and
# English; the installer puts them under Program Files with a Start menu
# shortcut and an Explorer verb.
# Usage: scripts/package-windows.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows
build="${1:-build-windows-release}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQDRFIX_BUILD_WINDOW=OFF -DQDRFIX_BUILD_BENCH=OFF \
    -DQDRFIX_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target windows_stage qdrfix_msi

stage="$build/packaging/windows/stage"
rm -f "$build/qdrfix-windows-x64.zip"
(cd "$stage" && cmake -E tar cf ../../../qdrfix-windows-x64.zip --format=zip qdrfix.exe qdrfix-cli.exe README.txt)
cp "$build/packaging/windows/qdrfix.msi" "$build/qdrfix.msi"
echo "$build/qdrfix-windows-x64.zip"
echo "$build/qdrfix.msi"
