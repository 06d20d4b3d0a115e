#!/usr/bin/env bash
# The memory of the whole program (the main process and every process it
# starts) as PSS, in two states, each printed beside its goal:
#
# - the window open on the Recipes tab (the tab it opens on), 12 s after
#   start: at most 220 MB;
# - closed to the tray, 60 s after it was hidden (an empty configuration shows
#   no notice, so that is also 60 s after the last notice): at most 100 MB.
#
# Three fresh starts; the median of their totals is the figure. Each start has
# an empty configuration (closing keeps the program in the tray) in folders of
# its own, on a virtual display with a private session bus. The program runs
# as a user starts it: WebDriver's automation keeps an inspector in every
# process and would add to the figures, so the window is closed the way the
# window manager closes it. DRAWLYNE_BENCH_TRAY_WAIT shortens the 60 s for
# quick runs (the figure against the goal is the 60 s one). PSS shares each
# library page among the processes that map it, so other WebKit programs
# running on the machine at the same time lower the figures a little.
set -euo pipefail
source "$(dirname "$0")/desktop.sh"
desktop_reexec "$@"

open_goal=220
tray_goal=100
settle=${DRAWLYNE_BENCH_SETTLE:-12}
tray_wait=${DRAWLYNE_BENCH_TRAY_WAIT:-60}
runs=${DRAWLYNE_BENCH_RUNS:-3}

# Prints one state's processes and answers its total in KiB in $total.
show_state() {
  local label=$1 pid=$2 rows
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended early:" >&2
    tail -n 20 "$work/logs/run.err" >&2
    exit 1
  fi
  rows=$(tree_pss "$pid")
  total=$(awk '{s += $2} END {print s}' <<<"$rows")
  printf '  %-28s' "$label"
  awk '{printf " %s %.1f MB,", $1, $2 / 1024}' <<<"$rows"
  printf ' total %.1f MB (%s web process)\n' "$(bc -l <<<"$total / 1024")" "$(web_processes "$pid")"
}

open_totals=()
tray_totals=()
for run in $(seq "$runs"); do
  desktop_fresh_home
  desktop_config '.settings.close_prompted = true | .settings.close_to_tray = true'
  "$DRAWLYNE_BINARY" >"$work/logs/run.out" 2>"$work/logs/run.err" &
  pid=$!
  for _ in $(seq 600); do x_mapped Drawlyne && break; sleep 0.05; done
  sleep "$settle"
  echo "run $run:"
  show_state "window open, Recipes tab:" "$pid"
  open_totals+=("$total")
  x_request_close Drawlyne
  for _ in $(seq 200); do x_mapped Drawlyne || break; sleep 0.05; done
  x_mapped Drawlyne && echo "  (the window did not close to the tray)" >&2
  sleep "$tray_wait"
  show_state "in the tray after ${tray_wait} s:" "$pid"
  tray_totals+=("$total")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || true
done

open_median=$(printf '%s\n' "${open_totals[@]}" | median)
tray_median=$(printf '%s\n' "${tray_totals[@]}" | median)
printf 'window open on the Recipes tab: %.1f MB PSS (median of %s)   goal <= %s MB\n' \
  "$(bc -l <<<"$open_median / 1024")" "$runs" "$open_goal"
printf 'closed to the tray, %s s after:  %.1f MB PSS (median of %s)   goal <= %s MB%s\n' \
  "$tray_wait" "$(bc -l <<<"$tray_median / 1024")" "$runs" "$tray_goal" \
  "$([ "$tray_wait" = 60 ] || echo ' (the goal is judged after 60 s)')"
