#!/usr/bin/env bash
# A logout (SIGTERM) while the first pass works through a folder of 10^5
# files, 60% of which a shipped recipe moves ("Keep Downloads clean": files
# older than 3 days). The figure, the median of three runs, beside its goal:
#
# - the time from the signal until the program has ended: at most 2 s.
#
# Printed beside it for each run: the exit status (0 is the goal), how many
# files had left Downloads and how many lines the logbook holds (the same).
#
# The program runs as a user starts it, on a virtual display with a private
# session bus; the signal is sent once a tenth of the files have moved.
# DRAWLYNE_BENCH_FILES changes the count.
set -euo pipefail
source "$(dirname "$0")/desktop.sh"
desktop_reexec "$@"

end_goal_ms=2000
files=${DRAWLYNE_BENCH_FILES:-100000}
runs=${DRAWLYNE_BENCH_RUNS:-3}

now_ms() { date +%s%3N; }

ends=()
for run in $(seq "$runs"); do
  desktop_downloads_to_clean "$files"

  "$DRAWLYNE_BINARY" >"$work/logs/run.out" 2>"$work/logs/run.err" &
  pid=$!
  for _ in $(seq 60000); do [ "$(old_left)" -le $((old * 9 / 10)) ] && break; sleep 0.001; done
  sent=$(now_ms)
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  ended=$(($(now_ms) - sent))
  gone=$((old - $(old_left)))
  lines=0
  [ -f "$DRAWLYNE_DATA_DIR/undo-log.jsonl" ] && lines=$(wc -l <"$DRAWLYNE_DATA_DIR/undo-log.jsonl")
  printf 'run %s: SIGTERM with %s of %s files moved; ended after %s ms with status %s; logbook lines %s\n' \
    "$run" "$gone" "$old" "$ended" "$status" "$lines"
  [ "$gone" -lt "$old" ] || echo "  (the pass had ended before the signal: use more files)" >&2
  ends+=("$ended")
  rm -rf "$work" 2>/dev/null || true
done

printf 'SIGTERM during the first pass over %s files until the program has ended: %s ms (median of %s)   goal <= %s ms\n' \
  "$files" "$(printf '%s\n' "${ends[@]}" | median)" "$runs" "$end_goal_ms"
