# Starts a private Xvfb on a display number it chooses itself (sourced, POSIX
# sh): start_xvfb FOLDER [WIDTHxHEIGHT] sets XVFB_PID and XVFB_DISPLAY (":N"),
# or returns 1 with the server's log on standard error. The one start the
# window tests share (run.sh, 1400x900) and the private ones of a test run
# alone or on a screen of another size.
start_xvfb() {
  exec 3>"$1/display"
  Xvfb -displayfd 3 -screen 0 "${2:-1400x900}x24" -nolisten tcp >"$1/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 50); do [ -s "$1/display" ] && break; sleep 0.1; done
  exec 3>&-
  if [ ! -s "$1/display" ]; then
    cat "$1/xvfb.log" >&2
    return 1
  fi
  XVFB_DISPLAY=":$(head -n1 "$1/display")"
}
