#!/bin/sh
# A web process that cannot start (here: no EGL vendor library, so WebKit
# aborts it at once) is started anew a few times, then the window is left as
# it is: the program keeps running, says so once, and starts no more web
# processes.
set -eu
BUILD=${1:-build}
BIN=$(cd "$BUILD" && pwd)/quorvel
NAME="gtk crash loop"
. "$(dirname "$0")/window_env.sh"

__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent dbus-run-session -- "$BIN" >"$WORK/app.out" 2>"$WORK/app.log" &
APP_PID=$!
for _ in $(seq 1 150); do
  grep -q 'wiederholt abgestürzt' "$WORK/app.log" && break
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended"
  sleep 0.1
done
grep -q 'wiederholt abgestürzt' "$WORK/app.log" || fail "the page was reloaded without end"
# No further web process after the last allowed one.
sleep 3
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended"
STARTS=$(grep -c 'Could not create default EGL display' "$WORK/app.log" || true)
[ "$STARTS" -le 4 ] || fail "$STARTS web processes were started"
[ "$(grep -c 'wiederholt abgestürzt' "$WORK/app.log")" -eq 1 ] || fail "the message came more than once"
echo "$NAME: ok ($STARTS web processes)"
