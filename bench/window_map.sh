#!/usr/bin/env bash
# How long after start the main window maps, with 10^5 files in a watched
# folder (60% of them moved by the shipped "Keep Downloads clean" recipe in
# the first pass) and with none, beside the time the first pass takes (its
# logbook written). Goal: the window maps before the first pass ends. Median
# of three starts each. DRAWLYNE_BENCH_FILES changes the count.
set -euo pipefail
source "$(dirname "$0")/desktop.sh"
desktop_reexec "$@"

files=${DRAWLYNE_BENCH_FILES:-100000}
runs=${DRAWLYNE_BENCH_RUNS:-3}

now_ms() { date +%s%3N; }

# Starts the program; prints "map_ms pass_ms" (pass_ms "-" when nothing moves).
one_start() {
  local count=$1 t0 pid mapped="" passed=""
  desktop_fresh_home
  desktop_config '.settings.close_prompted = true | .settings.settle_seconds = 0 |
    .rules |= map(.enabled = (.id == "clean-downloads"))'
  if [ "$count" -gt 0 ]; then
    local old=$((count * 6 / 10))
    (cd "$DRAWLYNE_HOME/Downloads" && seq -f 'old-%06g.dat' 1 "$old" | xargs touch -d '10 days ago' &&
      seq -f 'new-%06g.dat' 1 $((count - old)) | xargs touch)
  fi
  sync
  t0=$(now_ms)
  "$DRAWLYNE_BINARY" >"$work/logs/run.out" 2>"$work/logs/run.err" &
  pid=$!
  while [ -z "$mapped" ] || { [ "$count" -gt 0 ] && [ -z "$passed" ]; }; do
    if [ -z "$mapped" ] && x_mapped Drawlyne; then mapped=$(( $(now_ms) - t0 )); fi
    if [ -z "$passed" ] && [ -s "$DRAWLYNE_DATA_DIR/undo-log.jsonl" ]; then passed=$(( $(now_ms) - t0 )); fi
    [ $(( $(now_ms) - t0 )) -gt 120000 ] && break
    sleep 0.01
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || true
  echo "${mapped:-?} ${passed:--}"
}

for count in "$files" 0; do
  maps=()
  passes=()
  for run in $(seq "$runs"); do
    read -r map pass < <(one_start "$count")
    echo "  $count files, start $run: window mapped after $map ms; first pass written after $pass ms"
    maps+=("$map")
    passes+=("$pass")
  done
  m=$(printf '%s\n' "${maps[@]}" | median)
  if [ "$count" -gt 0 ]; then
    p=$(printf '%s\n' "${passes[@]}" | median)
    printf 'window maps after %s ms with %s files; the first pass ends after %s ms (median of %s)   goal: maps before the pass ends (%s)\n' \
      "$m" "$count" "$p" "$runs" "$([ "$m" -lt "$p" ] && echo met || echo not met)"
  else
    printf 'window maps after %s ms with no files (median of %s)\n' "$m" "$runs"
  fi
done
