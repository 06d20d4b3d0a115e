#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test;
# the concurrency tests run once more under ThreadSanitizer first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test

# The concurrency tests under ThreadSanitizer (a build of only them).
tsan=${DRAWLYNE_TSAN_BUILD_DIR:-build/tsan}
concurrency_tests=(app_appcore_test app_logbook_commands_test app_dialog_commands_test)
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAWLYNE_TSAN=ON -DDRAWLYNE_BENCH=OFF >/dev/null
cmake --build "$tsan" --target "${concurrency_tests[@]}"
for t in "${concurrency_tests[@]}"; do
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} "$tsan/$t" --gtest_brief=1
done

# The dispatcher under libFuzzer for a bounded time.
fuzz=${DRAWLYNE_FUZZ_BUILD_DIR:-build/fuzz}
CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAWLYNE_FUZZ=ON -DDRAWLYNE_TESTS=OFF \
  -DDRAWLYNE_BENCH=OFF >/dev/null
cmake --build "$fuzz" --target dispatch_fuzz
mkdir -p "$fuzz/corpus"
if ! "$fuzz/dispatch_fuzz" -max_total_time="${DRAWLYNE_FUZZ_SECONDS:-60}" -timeout=20 -dict=tests/fuzz/dispatch.dict \
    -print_final_stats=1 "$fuzz/corpus" >"$fuzz/fuzz.log" 2>&1; then
  tail -n 60 "$fuzz/fuzz.log"
  echo "the dispatcher fuzz target failed"
  exit 1
fi
grep -E "^stat::number_of_executed_units" "$fuzz/fuzz.log" || true

build=${DRAWLYNE_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDRAWLYNE_SANITIZE=ON >/dev/null
cmake --build "$build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
