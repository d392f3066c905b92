#!/bin/sh
# Runs one Python window test in a D-Bus session of its own, on the display
# of tests/gtk/run.sh or, run alone, in an X server of its own:
#   tests/gtk/in_session.sh NAME SCRIPT [BUILD]
# NAME is how failures to start Xvfb are reported ("gtk NAME: …").
set -eu
NAME=$1
SCRIPT=$2
BUILD=$(cd "${3:-build}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
if [ -n "${QUORVEL_TEST_DISPLAY:-}" ]; then
  export DISPLAY="$QUORVEL_TEST_DISPLAY"
  exec dbus-run-session -- /usr/bin/python3 "$HERE/$SCRIPT" "$BUILD"
fi
WORK=$(mktemp -d)
XVFB_PID=""
trap 'kill "$XVFB_PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT INT TERM
. "$HERE/xvfb.sh"
start_xvfb "$WORK" || { echo "gtk $NAME: Xvfb did not start" >&2; exit 1; }
export DISPLAY="$XVFB_DISPLAY"
dbus-run-session -- /usr/bin/python3 "$HERE/$SCRIPT" "$BUILD"
