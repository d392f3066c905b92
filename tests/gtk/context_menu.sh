#!/bin/sh
# Right clicks in the real window under Xvfb (the demo program, so the main
# screen has mails without a server):
#  1. on a message row and on a blank area no native menu opens (the web
#     view's own menu with "Neu laden" is suppressed; no new window appears);
#  2. Ctrl+N opens the composer, and a right click in its text still opens
#     the native edit menu (copy, paste, spelling), a new popup window.
# The host reports each suppressed or kept menu on its error output while
# the test hooks are on.
set -eu
BUILD=${1:-build}
DEMO=$(cd "$BUILD" && pwd)/quorvel-demo
[ -x "$DEMO" ] || { echo "gtk context menu: $DEMO is missing (ninja -C $BUILD quorvel-demo)" >&2; exit 1; }
NAME="gtk context menu"
. "$(dirname "$0")/window_env.sh"
export QUORVEL_TEST_HOOKS=1

"$DEMO" >"$WORK/app.out" 2>"$WORK/app.log" &
APP_PID=$!
wait_page_ready
WIN=$(xdotool search --onlyvisible --name '^Quorvel\.app$' | head -n1)
[ -n "$WIN" ] || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$WIN")"
WIN_X=$X
WIN_Y=$Y

windows() { xdotool search --onlyvisible --name '' 2>/dev/null | wc -l; }
count() { grep -c "context menu $1" "$WORK/app.log" || true; }
# Right click at a point of the window (window coordinates).
right_click() {
  xdotool mousemove --sync $((WIN_X + $1)) $((WIN_Y + $2)) click 3
}
# Waits (up to $3 tenths of a second, default 100) until the log holds more
# than $2 lines "context menu $1".
wait_count() {
  for _ in $(seq 1 "${3:-100}"); do
    [ "$(count "$1")" -gt "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

# The demo mailbox fills the list on its first sync: wait for the rows to
# paint (the list column turns from blank to text).
row_x=$((72 + 248 + 150))
row_y=200
for _ in $(seq 1 100); do
  import -window "$WIN" -crop "300x80+$((row_x - 100))+$((row_y - 30))" "$WORK/row.png" 2>/dev/null || true
  [ "$(convert "$WORK/row.png" -format '%k' info: 2>/dev/null || echo 1)" -gt 8 ] && break
  sleep 0.1
done

before=$(windows)
suppressed=$(count suppressed)
# A message row: the page opens its own menu or nothing, never the native one.
right_click "$row_x" "$row_y"
xdotool key --clearmodifiers Escape
# A blank area of the reading pane (nothing selected).
right_click 1000 640
wait_count suppressed "$suppressed" || fail "the right click on a blank area did not reach the web view's menu signal"
[ "$(windows)" -eq "$before" ] || fail "a native menu opened on a right click outside text fields"
grep -q 'context menu shown' "$WORK/app.log" && fail "a native menu was kept outside an editable field"

# N opens an empty composer; its text area fills the middle of the
# dialog, which the page centres in the window. Right clicks go there until
# the composer is up (it loads on first use). A right click that still met
# the list behind it opens the page's own menu: a click on the composer's
# title (or, before it is up, the folder pane) closes that menu again.
xdotool mousemove --sync $((WIN_X + 640)) $((WIN_Y + 60)) click 1
xdotool key --clearmodifiers n
shown=0
for _ in $(seq 1 30); do
  right_click 640 480
  if wait_count 'shown (editable)' 0 10; then shown=1; break; fi
  xdotool mousemove --sync $((WIN_X + 200)) $((WIN_Y + 140)) click 1
done
[ "$shown" -eq 1 ] || fail "no native edit menu in the composer's text (did N open the composer?)"
for _ in $(seq 1 50); do [ "$(windows)" -gt "$before" ] && break; sleep 0.1; done
[ "$(windows)" -gt "$before" ] || fail "the native edit menu did not open in the composer's text"
import -window root "$WORK/menu.png"
cp "$WORK/menu.png" "$BUILD/gtk-context-menu.png"
xdotool key --clearmodifiers Escape

kill -TERM "$APP_PID"
for _ in $(seq 1 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
APP_PID=""
echo "gtk context menu: ok (screenshot of the edit menu in $BUILD/gtk-context-menu.png)"
