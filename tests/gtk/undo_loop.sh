#!/bin/sh
# Runs the window's undo loop (undo_loop_test.py) in its own D-Bus session.
exec "$(dirname "$0")/in_session.sh" "undo loop" undo_loop_test.py "$@"
