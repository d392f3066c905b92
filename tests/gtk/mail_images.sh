#!/bin/sh
# Runs the window test of remote images in mail bodies (mail_images_test.py)
# in its own D-Bus session, on the display of tests/gtk/run.sh or in an X
# server of its own.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
if [ -n "${QUORVEL_TEST_DISPLAY:-}" ]; then
  export DISPLAY="$QUORVEL_TEST_DISPLAY"
  exec dbus-run-session -- /usr/bin/python3 "$HERE/mail_images_test.py" "$BUILD"
fi
WORK=$(mktemp -d)
XVFB_PID=""
trap 'kill "$XVFB_PID" 2>/dev/null || true; rm -rf "$WORK"' EXIT INT TERM
. "$HERE/xvfb.sh"
start_xvfb "$WORK" || { echo "gtk mail images: Xvfb did not start" >&2; exit 1; }
export DISPLAY="$XVFB_DISPLAY"
dbus-run-session -- /usr/bin/python3 "$HERE/mail_images_test.py" "$BUILD"
