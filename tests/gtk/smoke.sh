#!/bin/sh
# GTK window smoke test under Xvfb: the real program in a real window.
#  1. a start with "--minimized" loads the page (it reports itself ready) but shows no window;
#  2. a second start hands over to the first copy, which shows its window, and ends;
#  3. the window shows the embedded page (screenshot is not blank);
#  4. the program ends on SIGTERM;
#  5. the demo program shows its main screen with the demo mailbox
#     (screenshot for a person to look at, in the machine's language; not blank);
#  6. the settings dialog opens from the main screen's top bar (its backdrop
#     darkens the window; screenshot for a person to look at).
set -eu
BUILD=${1:-build}
BIN=$(cd "$BUILD" && pwd)/quorvel
NAME="gtk smoke"
. "$(dirname "$0")/window_env.sh"

visible_window() { xdotool search --onlyvisible --name '^Quorvel\.app$' 2>/dev/null | head -n1; }

"$BIN" --minimized >"$WORK/app.out" 2>"$WORK/app.log" &
APP_PID=$!
wait_page_ready
[ -z "$(visible_window)" ] || fail "window main is visible after a start with --minimized"

# The second start must hand over and end at once; the first copy shows its window.
timeout 20 "$BIN" >"$WORK/second.log" 2>&1 || fail "the second start did not end cleanly"
for _ in $(seq 1 50); do [ -n "$(visible_window)" ] && break; sleep 0.1; done
WIN=$(visible_window)
[ -n "$WIN" ] || fail "the second start did not bring window main to the front"
kill -0 "$APP_PID" 2>/dev/null || fail "the first copy ended"

# A window shown from the tray paints its page a moment later (longer on a busy machine).
COLOURS=0
for _ in $(seq 1 50); do
  sleep 0.2
  import -window root "$WORK/shot.png"
  COLOURS=$(convert "$WORK/shot.png" -format '%k' info:)
  [ "$COLOURS" -gt 2 ] && break
done
cp "$WORK/shot.png" "$BUILD/gtk-smoke.png"
[ "$COLOURS" -gt 2 ] || fail "the screenshot is blank ($COLOURS colours)"

kill -TERM "$APP_PID"
for _ in $(seq 1 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$APP_PID" 2>/dev/null; then fail "the program did not end on SIGTERM"; fi
APP_PID=""

DEMO=$(cd "$BUILD" && pwd)/quorvel-demo
if [ -x "$DEMO" ]; then
  mkdir -p "$WORK/demo-data" "$WORK/demo-config"
  XDG_DATA_HOME="$WORK/demo-data" XDG_CONFIG_HOME="$WORK/demo-config" \
    "$DEMO" >"$WORK/demo.out" 2>"$WORK/app.log" &
  APP_PID=$!
  wait_page_ready
  # The demo mailbox fills its store on the first sync, and "Synchronisieren"
  # is disabled (so out of the Tab order) until that sync ends: wait until two
  # screenshots a second apart are the same, up to a minute on a busy machine.
  import -window root "$WORK/demo.png"
  for _ in $(seq 1 60); do
    sleep 1
    import -window root "$WORK/next.png"
    SAME=$(convert "$WORK/demo.png" "$WORK/next.png" -compose difference -composite -colorspace Gray -threshold 1% -format '%[fx:mean]' info:)
    mv "$WORK/next.png" "$WORK/demo.png"
    awk -v c="$SAME" 'BEGIN { exit !(c == 0) }' && break
  done
  cp "$WORK/demo.png" "$BUILD/gtk-demo.png"
  COLOURS=$(convert "$WORK/demo.png" -format '%k' info:)
  [ "$COLOURS" -gt 2 ] || fail "the demo screenshot is blank ($COLOURS colours)"

  # The top bar's fourth control is "Einstellungen" (search field, reminder bell, "Synchronisieren", "Einstellungen").
  WIN=$(visible_window)
  [ -n "$WIN" ] || fail "the demo window is not visible"
  xdotool windowfocus --sync "$WIN" 2>/dev/null || xdotool windowfocus "$WIN"
  xdotool key --window "$WIN" Tab Tab Tab Tab Return
  OPENED=""
  for _ in $(seq 1 50); do
    sleep 0.2
    import -window root "$WORK/settings.png"
    # How much of the picture changed against the main screen: the dialog and its backdrop cover most of it.
    CHANGED=$(convert "$WORK/demo.png" "$WORK/settings.png" -compose difference -composite -colorspace Gray -threshold 3% -format '%[fx:mean]' info:)
    if awk -v c="$CHANGED" 'BEGIN { exit !(c > 0.3) }'; then OPENED=1; break; fi
  done
  [ -n "$OPENED" ] || fail "the settings dialog did not open from the main screen"
  sleep 1
  import -window root "$WORK/settings.png"
  cp "$WORK/settings.png" "$BUILD/gtk-settings.png"
  kill -TERM "$APP_PID"
  for _ in $(seq 1 100); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.1; done
  APP_PID=""
fi
echo "gtk smoke: ok (screenshots in $BUILD/gtk-smoke.png, $BUILD/gtk-demo.png and $BUILD/gtk-settings.png)"
