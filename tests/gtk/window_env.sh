# Shared by the window tests (sourced, POSIX sh): a private Xvfb display, a
# work folder with the program's XDG folders, clean-up on exit, and the wait
# for the page to report itself ready. The sourcing script sets NAME (used in
# failure messages) and afterwards APP_PID for the program it starts.
WORK=$(mktemp -d)
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM
fail() { echo "$NAME: FAILED: $*" >&2; [ -f "$WORK/app.log" ] && cat "$WORK/app.log" >&2; exit 1; }

# The display of tests/gtk/run.sh, or a private one with a free display
# number, chosen by Xvfb itself.
if [ -n "${QUORVEL_TEST_DISPLAY:-}" ]; then
  export DISPLAY="$QUORVEL_TEST_DISPLAY"
else
  . "$(dirname "$0")/xvfb.sh"
  start_xvfb "$WORK" || fail "Xvfb did not start"
  export DISPLAY="$XVFB_DISPLAY"
fi

mkdir -p "$WORK/data" "$WORK/config" "$WORK/runtime" "$WORK/tmp"
chmod 700 "$WORK/runtime"
export XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime" TMPDIR="$WORK/tmp"
export QUORVEL_PROGRAMDATA="$WORK/programdata" NO_AT_BRIDGE=1

# Waits until the program APP_PID wrote "page ready (main)" to $WORK/app.log.
wait_page_ready() {
  for _ in $(seq 1 300); do
    grep -q 'page ready (main)' "$WORK/app.log" && return 0
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended during start-up"
    sleep 0.1
  done
  fail "the page did not report itself ready"
}
