#!/bin/sh
# Runs every window test under one Xvfb, started once: the tests take turns
# on its display (each with its own folders and D-Bus session), so the X
# server's start is paid once and the stage can run beside the end-to-end
# tests, which need no display. Usage: tests/gtk/run.sh BUILD
set -eu
BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
XVFB_PID=""
trap '[ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$WORK"' EXIT INT TERM
. "$HERE/xvfb.sh"
start_xvfb "$WORK" || { echo "gtk: Xvfb did not start" >&2; exit 1; }
# The tests see the display through QUORVEL_TEST_DISPLAY and start no X server of their own.
QUORVEL_TEST_DISPLAY=$XVFB_DISPLAY
export QUORVEL_TEST_DISPLAY
for test in smoke background context_menu crash_loop mail_images; do
  sh "$HERE/$test.sh" "$BUILD"
done
