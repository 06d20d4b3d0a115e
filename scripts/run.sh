#!/usr/bin/env bash
# Builds Drawlyne and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${DRAWLYNE_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAWLYNE_TESTS=OFF >/dev/null
cmake --build "$build"
if [ -x "$build/main/drawlyne" ]; then
  exec "$build/main/drawlyne" "$@"
fi
echo "Built the libraries in $build. The application entry does not exist yet, so there is nothing to start."
