#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)"
cmake --preset dev
cmake --build --preset dev --target qdrfix
exec build/window/qdrfix "$@"
