#!/bin/sh
# Right clicks in the real window under Xvfb (the demo program, so the main
# screen has mails without a server):
#  1. on a blank area and on a message row no native menu opens (the web
#     view's own menu with "Neu laden" is suppressed; no new window appears),
#     and the row shows the page's menu of the mail;
#  2. on the text of an opened mail the page's own menu "Mailtext" opens and
#     no native one;
#  3. Ctrl+N opens the composer, and a right click in its text still opens
#     the native edit menu (copy, paste, spelling), a new popup window.
# The host reports each suppressed or kept menu on its error output while
# the test hooks are on; the page is asked what it shows through the test
# control (JSON lines on the program's standard input, answers on its
# standard output).
set -eu
BUILD=${1:-build}
DEMO=$(cd "$BUILD" && pwd)/quorvel-demo
[ -x "$DEMO" ] || { echo "gtk context menu: $DEMO is missing (ninja -C $BUILD quorvel-demo)" >&2; exit 1; }
NAME="gtk context menu"
. "$(dirname "$0")/window_env.sh"
export QUORVEL_TEST_HOOKS=1 QUORVEL_TEST_STDIN=1

mkfifo "$WORK/control"
"$DEMO" <"$WORK/control" >"$WORK/app.out" 2>"$WORK/app.log" &
APP_PID=$!
exec 3>"$WORK/control"
wait_page_ready

# Evaluates a script in the page; prints its answer (as JSON) or fails. The
# call number lives in a file: callers read the answer in a subshell.
echo 0 >"$WORK/calls"
page_eval() {
  CALL=$(($(cat "$WORK/calls") + 1))
  echo "$CALL" >"$WORK/calls"
  python3 -c 'import json, sys; print(json.dumps({"id": int(sys.argv[1]), "command": "__eval", "args": {"script": sys.argv[2]}}))' "$CALL" "$1" >&3
  for _ in $(seq 1 100); do
    line=$(grep "^{\"id\":$CALL," "$WORK/app.out" | head -n1)
    if [ -n "$line" ]; then
      printf '%s' "$line" | PYTHONIOENCODING=utf-8 python3 -c 'import json, sys; m = json.load(sys.stdin); print(json.dumps(m.get("answer"), ensure_ascii=False) if "reject" not in m else sys.exit("rejected: %s" % m["reject"]))'
      return
    fi
    sleep 0.1
  done
  fail "no answer from the page to: $1"
}

# Waits until the page shows its own menu with the label $1.
MENU='(() => { const m = document.querySelector("#context-menu-host [role=menu]"); return m ? m.getAttribute("aria-label") : ""; })()'
page_menu_is() {
  label='""'
  for _ in $(seq 1 50); do
    label=$(page_eval "$MENU")
    [ "$label" = "\"$1\"" ] && return 0
    sleep 0.1
  done
  return 1
}

# German texts, as the menus' labels are checked by name: the page loads again in German.
page_eval "localStorage.setItem('quorvel.language', 'de'); setTimeout(() => location.reload(), 0); true" >/dev/null
for _ in $(seq 1 300); do
  [ "$(grep -c 'page ready (main)' "$WORK/app.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c 'page ready (main)' "$WORK/app.log")" -ge 2 ] || fail "the page did not come back in German"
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

# The demo mailbox fills the list on its first sync, and the notes above the
# list (follow-ups, inbox sections) come in after it: wait until the first
# row stands still and take the middle of it.
ROW_AT='(() => { const row = document.querySelector(".msg-row"); if (!row) return ""; const r = row.getBoundingClientRect(); return Math.round(r.left + r.width / 2) + " " + Math.round(r.top + r.height / 2); })()'
row='""'
still=0
for _ in $(seq 1 100); do
  next=$(page_eval "$ROW_AT")
  if [ "$next" != '""' ] && [ "$next" = "$row" ]; then still=$((still + 1)); else still=0; fi
  row=$next
  [ "$still" -ge 3 ] && break
  sleep 0.2
done
[ "$row" != '""' ] || fail "the demo mailbox showed no message row"
set -- $(printf '%s' "$row" | tr -d '"')
row_x=$1
row_y=$2

before=$(windows)
suppressed=$(count suppressed)
# A blank area of the reading pane (nothing selected yet).
right_click 1000 640
wait_count suppressed "$suppressed" || fail "the right click on a blank area did not reach the web view's menu signal"
# A message row: the page opens its own menu, never the native one.
suppressed=$(count suppressed)
right_click "$row_x" "$row_y"
wait_count suppressed "$suppressed" || fail "the right click on a message row did not reach the web view's menu signal"
page_menu_is "Aktionen für diese Mail" || fail "the right click on a message row showed no page menu (got $label)"
xdotool key --clearmodifiers Escape
[ "$(windows)" -eq "$before" ] || fail "a native menu opened on a right click outside text fields"
grep -q 'context menu shown' "$WORK/app.log" && fail "a native menu was kept outside an editable field"

# The first mail of the list opens; a right click on its text shows the
# page's menu for the mail text, and the web view's own menu stays suppressed.
xdotool mousemove --sync $((WIN_X + row_x)) $((WIN_Y + row_y)) click 1
TEXT_AT='(() => {
  const pre = document.querySelector(".reading-pane .plain-mail pre");
  if (pre) { const r = pre.getBoundingClientRect(); return Math.round(r.left + 30) + " " + Math.round(r.top + 8); }
  const frame = document.querySelector(".reading-pane iframe.mail-frame");
  const text = frame && frame.contentDocument && frame.contentDocument.querySelector("p, td");
  if (!text) return "";
  const f = frame.getBoundingClientRect(), r = text.getBoundingClientRect();
  return Math.round(f.left + r.left + 10) + " " + Math.round(f.top + r.top + 8);
})()'
at='""'
for _ in $(seq 1 100); do
  at=$(page_eval "$TEXT_AT")
  [ "$at" != '""' ] && break
  sleep 0.1
done
[ "$at" != '""' ] || fail "the opened mail showed no body text"
set -- $(printf '%s' "$at" | tr -d '"')
suppressed=$(count suppressed)
right_click "$1" "$2"
wait_count suppressed "$suppressed" || fail "the right click on the mail text did not reach the web view's menu signal"
page_menu_is "Mailtext" || fail "the right click on the mail text showed no page menu \"Mailtext\" (got $label)"
[ "$(windows)" -eq "$before" ] || fail "a native menu opened on the mail text"
grep -q 'context menu shown' "$WORK/app.log" && fail "a native menu was kept on the mail text"
xdotool key --clearmodifiers Escape

# N opens an empty composer; its text area fills the middle of the
# dialog, which the page centres in the window. Right clicks go there until
# the composer is up (it loads on first use). A right click that still met
# the list behind it opens the page's own menu: a click on the composer's
# title (or, before it is up, the folder pane) closes that menu again. The
# first click, on the list's title, gives the page the focus for N and hits
# no command of the open mail.
TITLE_AT='(() => { const r = document.querySelector(".list-title").getBoundingClientRect(); return Math.round(r.left + 10) + " " + Math.round(r.top + r.height / 2); })()'
set -- $(page_eval "$TITLE_AT" | tr -d '"')
xdotool mousemove --sync $((WIN_X + $1)) $((WIN_Y + $2)) click 1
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
exec 3>&-
echo "gtk context menu: ok (screenshot of the edit menu in $BUILD/gtk-context-menu.png)"
