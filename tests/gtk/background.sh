#!/bin/sh
# Runs the background-mode test (background_test.py) in its own D-Bus session.
exec "$(dirname "$0")/in_session.sh" background background_test.py "$@"
