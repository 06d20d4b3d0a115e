#!/usr/bin/env bash
# Closing the window while the first pass works through a folder of 10^5
# files, 60% of which a shipped recipe moves ("Clean up Downloads": files
# older than 3 days). Closing keeps the program in the tray. Two figures, the
# median of three runs, each beside its goal:
#
# - the longest time the main loop went without turning, from the close
#   request until the hidden window lets its page go (a second later): at
#   most 50 ms;
# - the time from the close request until the window is unmapped: at most
#   100 ms.
#
# Printed beside them for each run: the longest stall over the 2 s before the
# close (the pass runs and the page is being built) and over the 1.5 s from
# the moment the page is let go.
#
# The program runs as a user starts it, with DRAWLYNE_STALL_PROBE=1 and
# DRAWLYNE_STALL_PROBE_MS=100 (a tick every 5 ms; each 100 ms's longest gap
# goes to standard error with the time), on a virtual display with a private
# session bus. The close is sent the way the window manager sends it, once the
# pass has begun to move files, and the window's state is read from the X
# server every millisecond until it is unmapped. DRAWLYNE_BENCH_FILES changes
# the count.
set -euo pipefail
source "$(dirname "$0")/desktop.sh"
desktop_reexec "$@"

stall_goal_ms=50
unmap_goal_ms=100
files=${DRAWLYNE_BENCH_FILES:-100000}
runs=${DRAWLYNE_BENCH_RUNS:-3}
let_go_ms=900  # the window keeps its page a second after it is hidden

# The longest gap reported in the probe lines of the time (from, to], in
# monotonic milliseconds; each line covers the 100 ms up to its time.
stall_between() {
  grep '^\[stall-probe\]' "$work/logs/run.err" |
    awk -v from="$1" -v to="$2" '$5 > from && $5 - 100 < to && $2 > m {m = $2} END {print m + 0}'
}

stalls=()
unmaps=()
for run in $(seq "$runs"); do
  desktop_downloads_to_clean "$files"

  DRAWLYNE_STALL_PROBE=1 DRAWLYNE_STALL_PROBE_MS=100 "$DRAWLYNE_BINARY" >"$work/logs/run.out" 2>"$work/logs/run.err" &
  pid=$!
  for _ in $(seq 600); do x_mapped Drawlyne && break; sleep 0.05; done
  # The first pass holds the configuration from its start; once it moves
  # files it is well under way.
  for _ in $(seq 6000); do [ "$(old_left)" -lt "$old" ] && break; sleep 0.01; done
  left=$(old_left)
  read -r unmap sent < <(x_request_close Drawlyne timed)
  # Past the moment the page is let go, and its aftermath.
  sleep 2.6
  stall=$(stall_between "$sent" "$(bc -l <<<"$sent + $let_go_ms")")
  before=$(stall_between "$(bc -l <<<"$sent - 2000")" "$(bc -l <<<"$sent - 100")")
  after=$(stall_between "$(bc -l <<<"$sent + $let_go_ms")" "$(bc -l <<<"$sent + $let_go_ms + 1500")")
  printf 'run %s: close sent with %s of %s files still to move; unmapped after %s ms; longest stall %s ms ' \
    "$run" "$left" "$old" "$unmap" "$stall"
  printf '(2 s before the close: %s ms; as the page is let go: %s ms)\n' "$before" "$after"
  [ "$left" -gt 0 ] || echo "  (the pass had ended before the close: use more files)" >&2
  stalls+=("$stall")
  unmaps+=("$unmap")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || true
done

printf 'longest main-loop stall from a close during the first pass over %s files until the page is let go: %s ms (median of %s)   goal <= %s ms\n' \
  "$files" "$(printf '%s\n' "${stalls[@]}" | median)" "$runs" "$stall_goal_ms"
printf 'close request to window unmapped during that pass: %s ms (median of %s)   goal <= %s ms\n' \
  "$(printf '%s\n' "${unmaps[@]}" | median)" "$runs" "$unmap_goal_ms"
