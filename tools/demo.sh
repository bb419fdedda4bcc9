#!/usr/bin/env bash
# The whole program on one machine, without a DJ library (./dev.sh demo calls it after a build):
#
#   tools/demo.sh [BUILD_FOLDER]          (default: build)
#
# 1. makes a synthetic home folder in a temporary folder with all four sources
#    (tools/demo_home.sh);
# 2. starts tools/demo_receiver, a local collection server on 127.0.0.1 (free port) that accepts
#    POST /api/submit, checks the archive and prints what it received;
# 3. starts the window with HOME on the synthetic home and VORLO_INBOX_URL on the receiver.
# Closing the window stops the receiver and removes the synthetic home.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

program="$build/vorlo-collector"
if [ "$(uname -s)" = Darwin ] && [ -x "$build/Vorlo Collector.app/Contents/MacOS/Vorlo Collector" ]; then
  program="$build/Vorlo Collector.app/Contents/MacOS/Vorlo Collector"
fi
for tool in "$program" "$build/tools/demo_receiver" "$build/tools/gen_serato" \
  "$build/tools/gen_djay_library" "$build/tools/gen_itunes" "$build/tools/gen_traktor" \
  "$build/tools/gen_engine"; do
  if [ ! -x "$tool" ]; then
    echo "demo: $tool is missing; build first (./dev.sh demo does)" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vorlo-demo.XXXXXX")"
home="$work/home"
mkdir -p "$home"
receiver_pid=""
cleanup() {
  if [ -n "$receiver_pid" ]; then
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "demo: synthetic home in $home"
./tools/demo_home.sh "$build" "$home"

port_file="$work/port"
"$build/tools/demo_receiver" --port-file "$port_file" &
receiver_pid=$!
for _ in $(seq 50); do
  [ -s "$port_file" ] && break
  sleep 0.1
done
if [ ! -s "$port_file" ]; then
  echo "demo: the receiver did not start" >&2
  exit 1
fi
url="http://127.0.0.1:$(cat "$port_file")/api/submit"

echo "demo: starting the window (HOME=$home, VORLO_INBOX_URL=$url); close it to end the demo"
status=0
HOME="$home" VORLO_INBOX_URL="$url" "$program" || status=$?
exit "$status"
