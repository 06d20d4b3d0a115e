#!/usr/bin/env bash
# Runs a command on a virtual display of its own and a private session bus, as
# a desktop session would give it, and answers the command's exit status.
# Xvfb picks a free display number itself, so many of these run side by side.
# With --a11y first, the session has an accessibility bus of its own, started
# before the command, and programs talk to it as they do for a screen reader.
set -euo pipefail
a11y=0
if [ "${1:-}" = --a11y ]; then
  a11y=1
  shift
fi
tmp=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$tmp"' EXIT
# Up to a minute: a loaded machine can take seconds to start the server.
for _ in $(seq 1200); do
  [ -s "$tmp/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then cat "$tmp/xvfb.log" >&2; exit 1; fi
  sleep 0.05
done
if [ ! -s "$tmp/display" ]; then echo "Xvfb gave no display number" >&2; cat "$tmp/xvfb.log" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$tmp/display")"
# GTK and WebKit run inside our sanitized programs: their own leaks and their
# RTTI-less code are excused, nothing of ours. Full stacks, because the
# libraries have no frame pointers to unwind by.
here=$(cd "$(dirname "$0")" && pwd)
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/sanitizers.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/leaks.supp:fast_unwind_on_malloc=0"
# No portal: the tests talk to GTK's own dialogs.
export GTK_USE_PORTAL=0
unset WAYLAND_DISPLAY
status=0
if [ "$a11y" = 0 ]; then
  # No accessibility bus either.
  export NO_AT_BRIDGE=1
  dbus-run-session -- "$@" || status=$?
  exit "$status"
fi
unset NO_AT_BRIDGE
# The bus's socket goes in a folder of this session's own, not one shared
# with every other session on the machine. Programs ask for its address once,
# as they start, so it is up before the command runs.
mkdir -m 700 "$tmp/run"
export XDG_RUNTIME_DIR="$tmp/run"
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 --screen-reader=1 &
  launcher=$!
  trap "kill $launcher 2>/dev/null || true" EXIT
  gdbus wait --session --timeout 120 org.a11y.Bus
  "$@"' a11y-session "$@" || status=$?
exit "$status"
