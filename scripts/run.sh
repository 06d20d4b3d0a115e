#!/usr/bin/env bash
# Builds Drawlyne and starts it: a tray program with its main window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
build=${DRAWLYNE_BUILD_DIR:-build/relwithdebinfo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAWLYNE_TESTS=OFF -DDRAWLYNE_BENCH=OFF >/dev/null
cmake --build "$build"
exec "$build/main/drawlyne" "$@"
