#!/usr/bin/env bash
# The longest time the real program's main loop goes without turning while
# "run_now" works through a folder of 10^5 files, 60% of which a shipped
# recipe moves ("Clean up Downloads": files older than 3 days). Goal: at most
# 50 ms, the median of three runs. Printed beside it: the time run_now took.
#
# The program runs with DRAWLYNE_STALL_PROBE=1 (a tick every 5 ms; each
# second's longest gap goes to standard error) on a virtual display, driven
# by WebKitWebDriver; the page calls run_now through its bridge as the "Run all
# now" button does. The files are new when the program starts, so its first
# passes move nothing; 60% of them are made 10 days old just before run_now
# (the watcher would pass over them 2 s later, after run_now has them).
# DRAWLYNE_BENCH_FILES changes the count.
set -euo pipefail
source "$(dirname "$0")/desktop.sh"
desktop_reexec "$@"

goal_ms=50
files=${DRAWLYNE_BENCH_FILES:-100000}
runs=${DRAWLYNE_BENCH_RUNS:-3}

# The probe's lines so far; the longest gap in those after line $1.
probe_lines() { grep -c '^\[stall-probe\]' "$work/logs/driver.err" || true; }
probe_longest() {
  grep '^\[stall-probe\]' "$work/logs/driver.err" | tail -n +$(($1 + 1)) | awk '$2 > m {m = $2} END {print m + 0}'
}

stalls=()
for run in $(seq "$runs"); do
  desktop_fresh_home
  desktop_config '.settings.close_prompted = true | .settings.settle_seconds = 0 |
    .rules |= map(.enabled = (.id == "clean-downloads"))'
  old=$((files * 6 / 10))
  (cd "$DRAWLYNE_HOME/Downloads" && seq -f 'old-%06g.dat' 1 "$old" | xargs touch &&
    seq -f 'new-%06g.dat' 1 $((files - old)) | xargs touch)

  export DRAWLYNE_STALL_PROBE=1
  wd_start_driver
  wd_start_program
  wd_wait_page
  pid=$(program_pid)
  # Past the watcher's passes at start.
  sleep 6
  idle=$(probe_longest $(($(probe_lines) - 2)))
  (cd "$DRAWLYNE_HOME/Downloads" && seq -f 'old-%06g.dat' 1 "$old" | xargs touch -d '10 days ago')
  before=$(probe_lines)
  answer=$(wd_script "const done = arguments[0]; const t0 = performance.now();
    window.__drawlyne_bridge.invoke('run_now')
      .then((r) => done([r.entries.length, performance.now() - t0]), (e) => done({error: String(e)}));" async)
  # What the answer brings about on the main thread afterwards counts too.
  sleep 2
  stall=$(probe_longest "$before")
  moved=$(jq '.[0]' <<<"$answer" 2>/dev/null || echo "?")
  took=$(jq '.[1] / 1000' <<<"$answer" 2>/dev/null || echo "?")
  printf 'run %s: %s of %s files moved in %.2f s; longest stall %s ms (idle, 2 s before: %s ms)\n' \
    "$run" "$moved" "$files" "$took" "$stall" "$idle"
  [ "$moved" = "$old" ] || echo "  (expected $old moved: $answer)" >&2
  stalls+=("$stall")
  kill "$pid" 2>/dev/null || true
  wd_stop
  unset DRAWLYNE_STALL_PROBE
  rm -rf "$work" 2>/dev/null || true
done

printf 'longest main-loop stall during run_now over %s files: %s ms (median of %s)   goal <= %s ms\n' \
  "$files" "$(printf '%s\n' "${stalls[@]}" | median)" "$runs" "$goal_ms"
