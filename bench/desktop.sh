# Shared by the benchmarks that run the real program (sourced, not run): a
# virtual display with a private session bus, WebKitWebDriver over plain HTTP,
# the program's process tree and its memory.
#
# The program is a Release or RelWithDebInfo build: DRAWLYNE_BINARY, or
# build/relwithdebinfo/main/drawlyne, the build that scripts/run.sh makes
# (cmake -S . -B build/relwithdebinfo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# && ninja -C build/relwithdebinfo drawlyne).

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DRAWLYNE_BINARY=${DRAWLYNE_BINARY:-$bench_root/build/relwithdebinfo/main/drawlyne}

# Runs the calling script again on a display and bus of its own, once.
desktop_reexec() {
  if [ -z "${DRAWLYNE_BENCH_DESKTOP:-}" ]; then
    [ -x "$DRAWLYNE_BINARY" ] || { echo "no program at $DRAWLYNE_BINARY (set DRAWLYNE_BINARY)" >&2; exit 2; }
    DRAWLYNE_BENCH_DESKTOP=1 exec "$bench_root/tests/shell/with-display.sh" "$0" "$@"
  fi
}

# A fresh home, data folder and configuration under $work; the variables the
# program reads are exported.
desktop_fresh_home() {
  work=$(mktemp -d)
  mkdir -p "$work/home/Downloads" "$work/home/Documents" "$work/home/Desktop" "$work/data" "$work/logs"
  export DRAWLYNE_HOME=$work/home DRAWLYNE_DATA_DIR=$work/data XDG_CONFIG_HOME=$work/config \
    XDG_DATA_HOME=$work/share XDG_CACHE_HOME=$work/cache LANGUAGE=en
  unset DRAWLYNE_SANDBOX_PROBE APP_SANDBOX_CONTAINER_ID
}

# Writes the configuration the program makes on its first start, changed by a
# jq filter (e.g. '.settings.close_prompted = true').
desktop_config() {
  local filter=$1
  if [ ! -s "$DRAWLYNE_DATA_DIR/config.json" ]; then
    # Probe mode ends before anything is made; a start that is killed once
    # the file is there leaves the fresh configuration.
    "$DRAWLYNE_BINARY" >"$work/logs/first.out" 2>&1 &
    local pid=$!
    for _ in $(seq 400); do [ -s "$DRAWLYNE_DATA_DIR/config.json" ] && break; sleep 0.05; done
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  fi
  jq "$filter" "$DRAWLYNE_DATA_DIR/config.json" >"$work/config.tmp" && mv "$work/config.tmp" "$DRAWLYNE_DATA_DIR/config.json"
}

# A fresh home whose Downloads holds $1 files, 60% of them ten days old, and
# a configuration with only "Keep Downloads clean" on, which moves the old
# ones (files older than 3 days) at once; closing keeps the program in the
# tray. Sets $old to the count of old files.
desktop_downloads_to_clean() {
  local files=$1
  desktop_fresh_home
  desktop_config '.settings.close_prompted = true | .settings.close_to_tray = true | .settings.settle_seconds = 0 |
    .rules |= map(.enabled = (.id == "clean-downloads"))'
  old=$((files * 6 / 10))
  (cd "$DRAWLYNE_HOME/Downloads" && seq -f 'old-%06g.dat' 1 "$old" | xargs touch -d '10 days ago' &&
    seq -f 'new-%06g.dat' 1 $((files - old)) | xargs touch)
}

# How many old files are still in Downloads.
old_left() { find "$DRAWLYNE_HOME/Downloads" -maxdepth 1 -type f -name 'old-*' | wc -l; }

# -- WebKitWebDriver ------------------------------------------------------------

wd_port=
wd_pid=
wd_session=

wd_start_driver() {
  wd_port=$(( (RANDOM % 20000) + 30000 ))
  WebKitWebDriver --port="$wd_port" >"$work/logs/driver.out" 2>"$work/logs/driver.err" &
  wd_pid=$!
  for _ in $(seq 200); do curl -sf "http://127.0.0.1:$wd_port/status" >/dev/null && return 0; sleep 0.05; done
  echo "WebKitWebDriver did not start" >&2
  return 1
}

# Starts the program under the driver (it passes --automation); sets wd_session.
wd_start_program() {
  local caps
  caps=$(jq -n --arg b "$DRAWLYNE_BINARY" '{capabilities:{alwaysMatch:{"webkitgtk:browserOptions":{binary:$b,args:["--automation"]}}}}')
  wd_session=$(curl -s -X POST -H 'Content-Type: application/json' -d "$caps" "http://127.0.0.1:$wd_port/session" |
    jq -r '.value.sessionId // empty')
  [ -n "$wd_session" ] || { echo "no session: $(cat "$work/logs/driver.err")" >&2; return 1; }
}

# A W3C call in the session: method, path, JSON body; prints the "value".
wd_call() {
  curl -s -X "$1" -H 'Content-Type: application/json' ${3:+-d "$3"} \
    "http://127.0.0.1:$wd_port/session/$wd_session$2" | jq -c '.value'
}

# Runs a script in the page (sync), or with `async` one that calls arguments[0].
wd_script() {
  local body
  body=$(jq -n --arg s "$1" '{script:$s,args:[]}')
  wd_call POST "/execute/${2:-sync}" "$body"
}

# A command through the page bridge; prints its answer, or {"error":…}.
wd_invoke() {
  wd_script "const done = arguments[0]; window.__drawlyne_bridge.invoke('$1', ${2:-{\}})
    .then((v) => done(v ?? null), (e) => done({error: String(e)}));" async
}

# Waits until the page has asked the back end for its state (its version shows).
wd_wait_page() {
  for _ in $(seq 600); do
    [ "$(wd_script "return document.getElementById('app-version')?.textContent ?? ''")" != '""' ] && return 0
    sleep 0.1
  done
  echo "the page did not come up" >&2
  return 1
}

wd_stop() {
  [ -n "$wd_session" ] && curl -s -X DELETE "http://127.0.0.1:$wd_port/session/$wd_session" >/dev/null || true
  [ -n "$wd_pid" ] && { kill "$wd_pid" 2>/dev/null; wait "$wd_pid" 2>/dev/null || true; }
  wd_session=
  wd_pid=
}

# -- processes ------------------------------------------------------------------

# The program started by the driver: the driver's child running our binary.
program_pid() {
  local p
  for p in $(ps -o pid= --ppid "$wd_pid"); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$(readlink -f "$DRAWLYNE_BINARY")" ] && { echo "$p"; return 0; }
  done
  return 1
}

# The process and all its descendants, one pid a line.
process_tree() {
  echo "$1"
  local c
  for c in $(ps -o pid= --ppid "$1"); do process_tree "$c"; done
}

# "name pss_kib" for each process of the tree; the helpers that only start
# another process (bwrap, the D-Bus proxy) count too.
tree_pss() {
  local p
  for p in $(process_tree "$1"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    printf '%s %s\n' "$(cat "/proc/$p/comm")" "$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup")"
  done
}

# How many WebKit web processes the tree holds.
web_processes() {
  local n=0 p
  for p in $(process_tree "$1"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && n=$((n + 1)); done
  echo "$n"
}

# -- the X server ----------------------------------------------------------------

# The id of the shown top-level window with this title (GTK keeps hidden
# helper windows beside it), or nothing.
x_window() {
  local id
  for id in $(xwininfo -root -children 2>/dev/null | awk -v t="\"$1\":" '$2 == t {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}

# True when a window with this title is shown.
x_mapped() { x_window "$1" >/dev/null; }

# What the window manager sends when the user closes the window with this
# title (WM_DELETE_WINDOW); the X library through Python's ctypes. With
# `timed` as the second argument, it then reads the window's state every
# millisecond and prints the milliseconds until it is no longer viewable (or
# "never" after 30 s), then the monotonic clock's reading in milliseconds as
# the close was sent.
x_request_close() {
  /usr/bin/python3 - "$(x_window "$1")" "${2:-}" <<'PY'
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
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1], 16)
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
t0 = time.monotonic()
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
a = Attributes()
while sys.argv[2] == "timed":
    if not x.XGetWindowAttributes(d, e.xclient.window, ctypes.byref(a)) or a.map_state != 2:  # IsViewable
        print("%.1f %.1f" % ((time.monotonic() - t0) * 1000, t0 * 1000))
        break
    if time.monotonic() - t0 > 30:
        print("never %.1f" % (t0 * 1000))
        break
    time.sleep(0.001)
PY
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
