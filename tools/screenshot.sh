#!/usr/bin/env bash
# Starts the program on a virtual X screen (Xvfb) with the given home folder, waits for its
# window, and saves a PNG of the window.
#
#   tools/screenshot.sh HOME_DIR OUT.png [PROGRAM] [SECONDS]
#
# PROGRAM defaults to build/vorlo-collector, SECONDS (time given to the window to appear) to 3.
# Needs Xvfb (package xvfb) and python3. Nothing is written in HOME_DIR; the program is ended
# afterwards. Emoji show only when a colour emoji font is installed (fonts-noto-color-emoji).
set -euo pipefail

if [ $# -lt 2 ]; then
  sed -n '2,9p' "$0" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
home_dir="$(cd "$1" && pwd)"
out="$2"
program="${3:-$here/../build/vorlo-collector}"
wait_seconds="${4:-3}"

fbdir="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$fbdir"
}
trap cleanup EXIT

# A free display number.
display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done

# White root, so the window's dark frame stands out for the crop.
Xvfb ":$display" -screen 0 1280x1024x24 -fbdir "$fbdir" -wr -nocursor -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.1
done

env -u WAYLAND_DISPLAY HOME="$home_dir" DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
  "$program" >/dev/null 2>&1 &
app_pid=$!
sleep "$wait_seconds"
if ! kill -0 "$app_pid" 2>/dev/null; then
  echo "screenshot: the program ended before its window could be taken" >&2
  exit 1
fi
python3 "$here/screenshot_xwd2png.py" "$fbdir/Xvfb_screen0" "$out" "#ffffff"
