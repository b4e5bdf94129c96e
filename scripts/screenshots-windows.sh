#!/usr/bin/env bash
# Takes docs/windows-start.png, docs/windows-detected.png,
# docs/windows-rewritten.png, docs/windows-error.png, docs/windows-progress.png
# (a long scan), docs/windows-stopping.png (the same, Esc pressed),
# docs/windows-windows10.png (the frame of Windows 10 and 11) and
# docs/windows-maximized.png (a long list, maximised), docs/windows-undo.png
# (Ctrl+Z's question), docs/windows-undo-report.png (a file left alone) and
# docs/windows-history.png (「変更履歴」) and docs/windows-passed-over.png (a
# name in another case, said under the rows): the native
# window under wine's X11 driver on Xvfb, with Debian's IPA fonts standing in
# for the Japanese Windows fonts.
# Usage: scripts/screenshots-windows.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows
build="${1:-build-windows}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQDRFIX_BUILD_WINDOW=OFF -DQDRFIX_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)" --target win32_screenshots
build="$(cd "$build" && pwd)"
docs="$(pwd)/docs"

# A prefix of its own, never the tests' one, which uses the null driver.
wine_dir="$build/wine-shots"
display=:57
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp -ac >/dev/null 2>&1 &
xvfb=$!
source scripts/wine-user.sh
wine_as_user "$wine_dir" "$wine_dir" DISPLAY="$display"
"${in_wine[@]}" wineserver -p
trap '"${in_wine[@]}" wineserver -k || true; kill "$xvfb" 2>/dev/null || true' EXIT
"${in_wine[@]}" wineboot --init >/dev/null 2>&1 </dev/null
"${in_wine[@]}" wine cmd /c exit >/dev/null 2>&1 </dev/null
for font in "ＭＳ Ｐゴシック:IPAPGothic" "MS UI Gothic:IPAGothic" "MS Shell Dlg:IPAPGothic" \
    "MS Shell Dlg 2:IPAPGothic"; do
    "${in_wine[@]}" wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${font%%:*}" \
        /d "${font#*:}" /f >/dev/null 2>&1 </dev/null
done

# Xvfb has no window manager: wine draws the frames itself.
"${in_wine[@]}" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
    >/dev/null 2>&1 </dev/null

# Named qdrfix.exe, in a folder of its own, as a user would have it.
program_dir="$wine_dir/prefix/drive_c/qdrfix"
mkdir -p "$program_dir"
cp "$build/tests/win32_screenshots.exe" "$program_dir/qdrfix.exe"
[[ ${#as_user[@]} -eq 0 ]] || chown -R qdrfix-wine: "$program_dir"

for state in start detected rewritten error progress stopping windows10 maximized undo \
    undo-report history passed-over; do
    rect="$wine_dir/rect-$state"
    rm -f "$rect"
    "${in_wine[@]}" wine 'C:\qdrfix\qdrfix.exe' "$state" 'Z:'"${rect//\//\\}" \
        >/dev/null 2>&1 </dev/null &
    shown=$!
    for _ in $(seq 600); do
        [[ -s "$rect" ]] && break
        sleep 0.1
    done
    sleep 0.5
    DISPLAY="$display" import -window root -crop "$(cat "$rect")" +repage "$docs/windows-$state.png"
    wait "$shown"
    echo "docs/windows-$state.png"
done
