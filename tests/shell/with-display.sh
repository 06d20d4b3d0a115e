#!/usr/bin/env bash
# Runs a command on a virtual display of its own and a private session bus, as
# a desktop session would give it, and answers the command's exit status.
# Xvfb picks a free display number itself, so many of these run side by side.
set -euo pipefail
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
# No portal and no accessibility bus: the tests talk to GTK's own dialogs.
export GTK_USE_PORTAL=0 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
