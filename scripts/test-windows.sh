#!/usr/bin/env bash
# Cross-builds the core, qdrfix-cli and the window qdrfix.exe as 64-bit
# Windows programs and runs their tests under wine. Installs what is missing first.
# Usage: scripts/test-windows.sh [build-dir] [extra cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows
build="${1:-build-windows}"
shift || true
# CI treats warnings as errors.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDRFIX_BUILD_WINDOW=OFF -DQDRFIX_BUILD_BENCH=OFF \
    ${CI:+-DQDRFIX_WERROR=ON} "$@"
cmake --build "$build" -j"$(nproc)"

build="$(cd "$build" && pwd)"
# The tests run as an ordinary user, who owns the build folder and the wine
# prefix in it.
source scripts/wine-user.sh
wine_as_user "$build/wine" "$build"
# A server left over from an earlier run may hold an old display; start afresh.
"${in_wine[@]}" wineserver -k >/dev/null 2>&1 || true
"${in_wine[@]}" wineserver -w >/dev/null 2>&1 || true
"${in_wine[@]}" wineserver -p
trap '"${in_wine[@]}" wineserver -k || true' EXIT
"${in_wine[@]}" wineboot --init >/dev/null 2>&1 </dev/null
# The window's tests need no screen: without one, wine's null display
# driver gives them windows that take messages but are never drawn.
if [[ -z "${DISPLAY:-}" ]]; then
    "${in_wine[@]}" wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
        >/dev/null 2>&1 </dev/null
else
    "${in_wine[@]}" wine reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f \
        >/dev/null 2>&1 </dev/null || true
fi
# The desktop process of a new prefix started with the driver it found
# then, and without a screen it has none, so no window could be made:
# start again with the one just chosen.
"${in_wine[@]}" wineserver -k >/dev/null 2>&1 || true
"${in_wine[@]}" wineserver -w >/dev/null 2>&1 || true
"${in_wine[@]}" wineserver -p
# The first wine process starts services that keep its stdout open; let
# that happen here, not under ctest's capture.
"${in_wine[@]}" wine cmd /c exit >/dev/null 2>&1 </dev/null
"${in_wine[@]}" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 120
