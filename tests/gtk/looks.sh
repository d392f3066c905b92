#!/bin/sh
# The demo program's screens in the real window under Xvfb, in German, in the
# light and the dark design, on a 1400x900 screen (the shared display) and on
# an 800x600 one (a display of its own):
#  1. on the small screen the window opens inside it although the size kept
#     from an earlier run (1600x1200) is larger than the screen;
#  2. the main screen, the reader, the rule dialog, the composer, the
#     settings and the IMAP sign-in form are reached by the steps the
#     Chromium test takes (web/e2e/screenSteps.js), each screenshot left in
#     BUILD/screenshots/gtk/ for a person to look at;
#  3. on the small screen no element of any of these screens lies outside
#     the window, and the list shows mail;
#  4. a tooltip showing when a dialog opens is gone once the dialog is there.
# The page is driven through the host's test-hook page scripts (SIGUSR1 runs
# the file named by QUORVEL_TEST_PAGE_SCRIPT and logs its answer).
set -eu
BUILD=${1:-build}
DEMO=$(cd "$BUILD" && pwd)/quorvel-demo
[ -x "$DEMO" ] || { echo "gtk looks: $DEMO is missing (ninja -C $BUILD quorvel-demo)" >&2; exit 1; }
NAME="gtk looks"
HERE=$(cd "$(dirname "$0")" && pwd)
STEPS="$HERE/../../web/e2e/screenSteps.js"
. "$HERE/window_env.sh"
export QUORVEL_TEST_HOOKS=1 QUORVEL_TEST_PAGE_SCRIPT="$WORK/script.js"
OUT=$(cd "$BUILD" && pwd)/screenshots/gtk
mkdir -p "$OUT"
SHARED_DISPLAY=$DISPLAY

# The small screen: a display of its own, ended with the test.
mkdir -p "$WORK/small"
start_small() {
  . "$HERE/xvfb.sh"
  start_xvfb "$WORK/small" 800x600 || fail "the 800x600 Xvfb did not start"
  SMALL_PID=$XVFB_PID
  SMALL_DISPLAY=$XVFB_DISPLAY
}
SMALL_PID=""
trap 'cleanup; [ -n "$SMALL_PID" ] && kill "$SMALL_PID" 2>/dev/null || true' EXIT INT TERM

count() { grep -c "$1" "$WORK/app.log" 2>/dev/null || true; }

# Runs the script on standard input in the page and prints its answer.
page_js() {
  cat >"$WORK/script.js"
  before=$(count 'page script:')
  kill -USR1 "$APP_PID"
  for _ in $(seq 1 600); do
    [ "$(count 'page script:')" -gt "$before" ] && break
    sleep 0.05
  done
  grep 'page script:' "$WORK/app.log" | tail -n1 | sed 's/.*page script: //'
}

# Runs one step of screenSteps.js in the page and prints its answer.
page_step() {
  { printf 'const STEP = "%s"; const ARG = %s;\n' "$1" "${2:-null}"; cat "$STEPS"; } | page_js
}

shoot() { import -window root "$OUT/$1.png"; }

# Starts the demo in fresh folders on DISPLAY; $1 names the run.
start_demo() {
  mkdir -p "$WORK/$1/data/app.quorvel.desktop" "$WORK/$1/config"
  [ -n "${2:-}" ] && echo "$2" >"$WORK/$1/data/app.quorvel.desktop/window-size"
  : >"$WORK/app.log"
  XDG_DATA_HOME="$WORK/$1/data" XDG_CONFIG_HOME="$WORK/$1/config" "$DEMO" >"$WORK/app.out" 2>>"$WORK/app.log" &
  APP_PID=$!
  wait_page_ready
  WIN=""
  for _ in $(seq 1 50); do
    WIN=$(xdotool search --onlyvisible --name '^Quorvel\.app$' 2>/dev/null | head -n1)
    [ -n "$WIN" ] && break
    sleep 0.1
  done
  [ -n "$WIN" ] || fail "no window on $1"
}

stop_demo() {
  kill -TERM "$APP_PID"
  for _ in $(seq 1 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
  APP_PID=""
}

# Every screen in both designs; on the small screen also the layout checks.
screens() {
  tag=$1
  for theme in light dark; do
    ready=$(count 'page ready (main)')
    page_step theme "\"$theme\"" >/dev/null
    for _ in $(seq 1 300); do [ "$(count 'page ready (main)')" -gt "$ready" ] && break; sleep 0.1; done
    for screen in main reader rule compose settings signin; do
      answer=$(page_step "$screen")
      [ "$answer" = "ok" ] || fail "$screen ($theme, $tag): $answer"
      sleep 0.3
      shoot "$screen-$theme-$tag"
      if [ "$tag" = 800x600 ]; then
        outside=$(page_step outside)
        [ "$outside" = "[]" ] || fail "$screen ($theme, $tag) has elements outside the window: $outside"
        if [ "$screen" = main ]; then
          rows=$(page_step visibleRows)
          [ "$rows" -ge 2 ] || fail "the list shows $rows mails at $tag"
        fi
      fi
    done
  done
}

# --- 1400x900: the screens, and a tooltip under a dialog ---
start_demo large
eval "$(xdotool getwindowgeometry --shell "$WIN")"
WIN_X=$X
WIN_Y=$Y
page_step theme '"light"' >/dev/null
sleep 3
# The pointer rests on "Neue E-Mail" until its tooltip shows (in the upper
# part of the button: the command bar's scroll bar lies over its lower edge);
# the composer then opens by its key or by a click, and the tooltip must
# not stay above it.
set -- $(echo 'const b = [...document.querySelectorAll(".commandbar button")].find((e) => e.textContent.includes("Neue E-Mail")); const r = b.getBoundingClientRect(); return Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 4);' | page_js)
BUTTON_X=$((WIN_X + $1))
BUTTON_Y=$((WIN_Y + $2))
# The window and, while one shows, its tooltip (a small window of the program's class).
windows() { xdotool search --onlyvisible --class '^Quorvel-demo$' 2>/dev/null | wc -l; }
tooltip_under_composer() {
  page_step main >/dev/null
  # A click on the empty reader gives the window the keyboard (there is no
  # window manager; an earlier test's window may have held it).
  xdotool mousemove --sync $((WIN_X + 900)) $((WIN_Y + 500)) click 1
  plain=$(windows)
  xdotool mousemove --sync "$BUTTON_X" "$BUTTON_Y"
  sleep 0.2
  xdotool mousemove --sync $((BUTTON_X + 2)) $((BUTTON_Y + 1))
  tipped=""
  for _ in $(seq 1 40); do [ "$(windows)" -gt "$plain" ] && tipped=1 && break; sleep 0.1; done
  [ -n "$tipped" ] || fail "no tooltip showed on the button ($plain windows; the test cannot see what it checks)"
  if [ "$1" = key ]; then xdotool key --clearmodifiers n; else xdotool click 1; fi
  up=""
  for _ in $(seq 1 50); do [ "$(echo 'return document.querySelector(".rte-area") ? "up" : "no"' | page_js)" = up ] && up=1 && break; sleep 0.1; done
  [ -n "$up" ] || fail "the composer did not open by $1"
  gone=""
  for _ in $(seq 1 30); do [ "$(windows)" -le "$plain" ] && gone=1 && break; sleep 0.1; done
  # The tooltip could come back once the dialog has painted.
  sleep 1
  [ "$(windows)" -le "$plain" ] || gone=""
  shoot "tooltip-$1"
  [ -n "$gone" ] || fail "the tooltip stayed above the composer opened by $1"
}
tooltip_under_composer key
tooltip_under_composer click
screens 1400x900

stop_demo

# --- 800x600: a kept size larger than the screen, then the screens ---
start_small
DISPLAY=$SMALL_DISPLAY
export DISPLAY
start_demo small "1600 1200"
eval "$(xdotool getwindowgeometry --shell "$WIN")"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 800 ] && [ $((Y + HEIGHT)) -le 600 ] ||
  fail "the window ($WIDTH x $HEIGHT at $X,$Y) does not fit the 800x600 screen"
screens 800x600
stop_demo
DISPLAY=$SHARED_DISPLAY
echo "gtk looks: ok (screenshots in $OUT)"
