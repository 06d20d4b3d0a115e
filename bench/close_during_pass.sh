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

# Sends the close to the window with this title and prints the milliseconds
# until it is no longer viewable (or "never" after 30 s).
close_and_time() {
  /usr/bin/python3 - "$(x_window "$1")" <<'PY'
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attributes)]
d = x.XOpenDisplay(None)
w = int(sys.argv[1], 16)
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = w
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
a = Attributes()
t0 = time.monotonic()
x.XSendEvent(d, w, 0, 0, ctypes.byref(e))
x.XFlush(d)
while True:
    if not x.XGetWindowAttributes(d, w, ctypes.byref(a)) or a.map_state != 2:  # IsViewable
        print("%.1f" % ((time.monotonic() - t0) * 1000))
        break
    if time.monotonic() - t0 > 30:
        print("never")
        break
    time.sleep(0.001)
PY
}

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
  before=$(probe_lines)
  unmap=$(close_and_time Drawlyne)
  # The second after the window went counts too.
  sleep 1.5
  stall=$(probe_longest "$before")
  printf 'run %s: close sent with %s of %s files still to move; unmapped after %s ms; longest stall %s ms\n' \
    "$run" "$left" "$old" "$unmap" "$stall"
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
