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
#
# DRAWLYNE_BENCH_UNSAVED=1: the window is closed with a recipe's editor open
# and typed into, which keeps its page (and web process) in the tray. Typing
# needs WebDriver, so the program then runs under it, inspector and all: the
# figures are a little higher than a user's; there is no goal for them.
set -euo pipefail
source "$(dirname "$0")/desktop.sh"
desktop_reexec "$@"

open_goal=220
tray_goal=100
settle=${DRAWLYNE_BENCH_SETTLE:-12}
tray_wait=${DRAWLYNE_BENCH_TRAY_WAIT:-60}
runs=${DRAWLYNE_BENCH_RUNS:-3}
unsaved=${DRAWLYNE_BENCH_UNSAVED:-}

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
  if [ -n "$unsaved" ]; then
    wd_start_driver
    wd_start_program
    wd_wait_page
    pid=$(program_pid)
    ln -sf "$work/logs/driver.err" "$work/logs/run.err"
    typed=$(wd_script "const done = arguments[0];
      const type = () => {
        const field = document.querySelector('.card.open input.ed-field');
        if (!field) { document.querySelector('.card-toggle')?.click(); return setTimeout(type, 100); }
        field.value = 'holiday, trip photos';
        field.dispatchEvent(new Event('input', {bubbles: true}));
        done(window.__drawlyne_view.leave().keep);
      };
      type();" async)
    [ "$typed" = true ] || echo "  (the editor did not hold the typing: $typed)" >&2
  else
    "$DRAWLYNE_BINARY" >"$work/logs/run.out" 2>"$work/logs/run.err" &
    pid=$!
  fi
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
  [ -n "$unsaved" ] && wd_stop
  rm -rf "$work" 2>/dev/null || true
done

open_median=$(printf '%s\n' "${open_totals[@]}" | median)
tray_median=$(printf '%s\n' "${tray_totals[@]}" | median)
if [ -n "$unsaved" ]; then
  printf 'with an unsaved editor, under WebDriver (no goal):\n'
  printf '  window open:                 %.1f MB PSS (median of %s)\n' "$(bc -l <<<"$open_median / 1024")" "$runs"
  printf '  closed to the tray, %s s after: %.1f MB PSS (median of %s)\n' \
    "$tray_wait" "$(bc -l <<<"$tray_median / 1024")" "$runs"
  exit 0
fi
printf 'window open on the Recipes tab: %.1f MB PSS (median of %s)   goal <= %s MB\n' \
  "$(bc -l <<<"$open_median / 1024")" "$runs" "$open_goal"
printf 'closed to the tray, %s s after:  %.1f MB PSS (median of %s)   goal <= %s MB%s\n' \
  "$tray_wait" "$(bc -l <<<"$tray_median / 1024")" "$runs" "$tray_goal" \
  "$([ "$tray_wait" = 60 ] || echo ' (the goal is judged after 60 s)')"
