#!/usr/bin/env bash
# Remakes the README's screenshots under Xvfb with a window manager
# (openbox), so that frames and titles show: docs/start.png,
# docs/detected.png, docs/progress.png, docs/stopping.png, docs/error.png,
# docs/rewritten.png, docs/nothing.png, docs/changed.png, docs/partly.png,
# docs/elsewhere.png, docs/maximized.png, docs/passed-over.png, docs/undo.png,
# docs/undo-report.png, docs/undone.png, docs/history.png and docs/menu.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target window_screenshots
mkdir -p docs
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" bash -c '
    openbox & wm=$!
    sleep 1
    build/tests/window_screenshots docs; status=$?
    kill $wm
    exit $status'
echo "written: docs/{start,detected,progress,stopping,error,rewritten,nothing,changed,partly,elsewhere,maximized,passed-over,undo,undo-report,undone,history,menu}.png"
