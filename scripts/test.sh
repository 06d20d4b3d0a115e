#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# the concurrency tests run once more under ThreadSanitizer first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

# The concurrency tests under ThreadSanitizer (a build of only them).
tsan=${DRAWLYNE_TSAN_BUILD_DIR:-build/tsan}
concurrency_tests=(app_appcore_test)
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAWLYNE_TSAN=ON -DDRAWLYNE_BENCH=OFF >/dev/null
cmake --build "$tsan" --target "${concurrency_tests[@]}"
for t in "${concurrency_tests[@]}"; do
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$tsan/$t" --gtest_brief=1
done

build=${DRAWLYNE_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAWLYNE_SANITIZE=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
