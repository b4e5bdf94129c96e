#!/usr/bin/env bash
# Remakes the README's screenshots under Xvfb: docs/start.png,
# docs/detected.png and docs/error.png.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target window_screenshots
mkdir -p docs
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" build/tests/window_screenshots docs
echo "written: docs/start.png docs/detected.png docs/error.png"
