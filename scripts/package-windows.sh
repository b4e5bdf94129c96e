#!/usr/bin/env bash
# Makes qdrfix-windows-x64.zip: release builds of the window qdrfix.exe and
# of qdrfix-cli.exe, with a short README in Japanese and English.
# Usage: scripts/package-windows.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows
build="${1:-build-windows-release}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQDRFIX_BUILD_WINDOW=OFF -DQDRFIX_BUILD_BENCH=OFF \
    -DQDRFIX_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target qdrfix_native qdrfix-cli

stage="$build/package"
rm -rf "$stage"
mkdir -p "$stage"
x86_64-w64-mingw32-strip -o "$stage/qdrfix.exe" "$build/win32/qdrfix.exe"
x86_64-w64-mingw32-strip -o "$stage/qdrfix-cli.exe" "$build/cli/qdrfix-cli.exe"
# Notepad on older Windows wants CRLF.
sed 's/$/\r/' docs/windows/README.txt >"$stage/README.txt"
rm -f "$build/qdrfix-windows-x64.zip"
(cd "$stage" && cmake -E tar cf ../qdrfix-windows-x64.zip --format=zip qdrfix.exe qdrfix-cli.exe README.txt)
echo "$build/qdrfix-windows-x64.zip"
