#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over the Linux sources of
# the programs; any finding fails.
# Usage: scripts/tidy.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh tidy
build="${1:-build}"
if [[ ! -f "$build/compile_commands.json" ]]; then
    cmake --preset dev -B "$build"
fi
# The window's sources include the header that uic makes.
cmake --build "$build" --target window_autogen
mapfile -t files < <(git ls-files 'repair/*.cpp' 'cli/*.cpp' 'window/*.cpp' 'window_rules/*.cpp' |
    grep -v windows)
echo "clang-tidy: ${#files[@]} files"
printf '%s\0' "${files[@]}" | xargs -0 -n1 -P"$(nproc)" clang-tidy -p "$build" --quiet
