#!/usr/bin/env bash
# Makes the window pictures of the README in docs/, on a virtual X screen, with the demo's
# synthetic home and local receiver:
#
#   tools/demo_screenshots.sh [BUILD_FOLDER]          (default: build)
#
#   docs/window-idle.png     the window as it opens, every program detected and ticked
#   docs/window-running.png  a run under way (the receiver holds its answer back)
#   docs/window-success.png  the summary box after an accepted upload
#
# Needs Xvfb, xdotool and python3 (tools/screenshot_xwd2png.py turns the screen into a PNG).
# Emoji show only when a colour emoji font is installed (fonts-noto-color-emoji).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is needed" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlo-shots.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

./tools/demo_home.sh "$build" "$work/home" 20000 >/dev/null

display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
mkdir -p "$work/fb"
Xvfb ":$display" -screen 0 1280x1024x24 -fbdir "$work/fb" -wr -nocursor -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.1
done
export DISPLAY=":$display"

shot() { python3 tools/screenshot_xwd2png.py "$work/fb/Xvfb_screen0" "$1" "#ffffff"; }

# The centre of the start button: the largest block of the accent colour on the screen.
button_centre() {
  python3 - "$work/fb/Xvfb_screen0" <<'PY'
import sys
sys.path.insert(0, "tools")
from screenshot_xwd2png import read_xwd
width, height, rows = read_xwd(open(sys.argv[1], "rb").read())
accent = (0xC0, 0xA0, 0xFF)
points = [(x, y) for y in range(height) for x in range(width) if rows[y][x] == accent]
if not points:
    raise SystemExit("screenshots: no start button on the screen")
xs = sorted(p[0] for p in points)
ys = sorted(p[1] for p in points)
print(xs[len(xs) // 2], ys[len(ys) // 2])
PY
}

# One window per picture run, each with its own receiver; $1 = receiver delay in seconds.
start_window() {
  rm -f "$work/port"
  "$build/tools/demo_receiver" --port-file "$work/port" --delay "$1" >"$work/receiver-$1.log" &
  pids+=($!)
  for _ in $(seq 50); do
    [ -s "$work/port" ] && break
    sleep 0.1
  done
  HOME="$work/home" VORLO_INBOX_URL="http://127.0.0.1:$(cat "$work/port")/api/submit" \
    QT_QPA_PLATFORM=xcb "$build/vorlo-collector" >/dev/null 2>&1 &
  app=$!
  pids+=("$app")
  sleep 3
}

mkdir -p docs
start_window 0
shot docs/window-idle.png
read -r x y < <(button_centre)
xdotool mousemove "$x" "$y" click 1
for _ in $(seq 120); do
  grep -q accepted "$work/receiver-0.log" && break
  sleep 0.5
done
sleep 2
shot docs/window-success.png
kill "$app" 2>/dev/null || true
cat "$work/receiver-0.log"

start_window 30
read -r x y < <(button_centre)
xdotool mousemove "$x" "$y" click 1
sleep 1.5
shot docs/window-running.png
