#!/usr/bin/env bash
# Closing the window while the first pass works through a folder of 10^5
# files, 60% of which a shipped recipe moves ("Clean up Downloads": files
# older than 3 days). Closing keeps the program in the tray. Two figures, the
# median of three runs, each beside its goal:
#
# - the longest time the main loop went without turning, from the close
#   request until a second after the window went: at most 50 ms;
# - the time from the close request until the window is unmapped: at most
#   100 ms.
#
# The program runs as a user starts it, with DRAWLYNE_STALL_PROBE=1 (a tick
# every 5 ms; each second's longest gap goes to standard error), on a virtual
# display with a private session bus. The close is sent the way the window
# manager sends it, once the pass has begun to move files, and the window's
# state is read from the X server every millisecond until it is unmapped.
# DRAWLYNE_BENCH_FILES changes the count.
set -euo pipefail
source "$(dirname "$0")/desktop.sh"
desktop_reexec "$@"

stall_goal_ms=50
unmap_goal_ms=100
files=${DRAWLYNE_BENCH_FILES:-100000}
runs=${DRAWLYNE_BENCH_RUNS:-3}

probe_lines() { grep -c '^\[stall-probe\]' "$work/logs/run.err" || true; }
probe_longest() {
  grep '^\[stall-probe\]' "$work/logs/run.err" | tail -n +$(($1 + 1)) | awk '$2 > m {m = $2} END {print m + 0}'
}
listed() { find "$DRAWLYNE_HOME/Downloads" -maxdepth 1 -type f -name 'old-*' | wc -l; }

stalls=()
unmaps=()
for run in $(seq "$runs"); do
  desktop_fresh_home
  desktop_config '.settings.close_prompted = true | .settings.close_to_tray = true | .settings.settle_seconds = 0 |
    .rules |= map(.enabled = (.id == "clean-downloads"))'
  old=$((files * 6 / 10))
  (cd "$DRAWLYNE_HOME/Downloads" && seq -f 'old-%06g.dat' 1 "$old" | xargs touch -d '10 days ago' &&
    seq -f 'new-%06g.dat' 1 $((files - old)) | xargs touch)

  DRAWLYNE_STALL_PROBE=1 "$DRAWLYNE_BINARY" >"$work/logs/run.out" 2>"$work/logs/run.err" &
  pid=$!
  for _ in $(seq 600); do x_mapped Drawlyne && break; sleep 0.05; done
  # The first pass holds the configuration from its start; once it moves
  # files it is well under way.
  for _ in $(seq 6000); do [ "$(listed)" -lt "$old" ] && break; sleep 0.01; done
  left=$(listed)
  # The main loop's longest stalls while the pass runs, before the close.
  during=$(probe_longest $(($(probe_lines) - 2)))
  before=$(probe_lines)
  unmap=$(x_request_close Drawlyne timed)
  # The second after the window went counts too.
  sleep 1.5
  stall=$(probe_longest "$before")
  printf 'run %s: close sent with %s of %s files still to move; unmapped after %s ms; longest stall %s ms (each second: %s; the 2 s before the close: %s ms)\n' \
    "$run" "$left" "$old" "$unmap" "$stall" "$(grep '^\[stall-probe\]' "$work/logs/run.err" | tail -n +$((before + 1)) | awk '{printf "%s ", $2}')" "$during"
  [ "$left" -gt 0 ] || echo "  (the pass had ended before the close: use more files)" >&2
  stalls+=("$stall")
  unmaps+=("$unmap")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || true
done

printf 'longest main-loop stall after a close during the first pass over %s files: %s ms (median of %s)   goal <= %s ms\n' \
  "$files" "$(printf '%s\n' "${stalls[@]}" | median)" "$runs" "$stall_goal_ms"
printf 'close request to window unmapped during that pass: %s ms (median of %s)   goal <= %s ms\n' \
  "$(printf '%s\n' "${unmaps[@]}" | median)" "$runs" "$unmap_goal_ms"
