#!/usr/bin/env bash
# Runs every libFuzzer target (or the ones named) for a given time each, a few at once.
#   tools/run-fuzzers.sh SECONDS [target...]
# Environment: BUILD (default build-fuzz, configured as fuzz/CMakeLists.txt says), JOBS (fuzzers at
# once, default 2), WORK (where new corpus units, crash inputs and logs go, default $BUILD/fuzz-work),
# EXTRA_CORPUS (a folder holding <target>/ seed folders read in addition to fuzz/corpus/).
# Exit status 1 when a target found a crash; its input is then under $WORK/<target>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: tools/run-fuzzers.sh SECONDS [target...]}
shift
BUILD=${BUILD:-build-fuzz}
JOBS=${JOBS:-2}
WORK=${WORK:-$BUILD/fuzz-work}
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/fuzz_*.cpp; do
    n=$(basename "$f" .cpp)
    targets+=("${n#fuzz_}")
  done
fi
run_one() {
  local t=$1
  local exe="$BUILD/fuzz/fuzz_$t"
  [ -x "$exe" ] || { echo "$t: $exe not built" >&2; return 1; }
  mkdir -p "$WORK/$t/corpus" "$WORK/$t/artifacts"
  local dirs=("$WORK/$t/corpus")
  [ -d "fuzz/corpus/$t" ] && dirs+=("fuzz/corpus/$t")
  [ -n "${EXTRA_CORPUS:-}" ] && [ -d "$EXTRA_CORPUS/$t" ] && dirs+=("$EXTRA_CORPUS/$t")
  local status=0
  "$exe" "${dirs[@]}" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
    -artifact_prefix="$WORK/$t/artifacts/" -print_final_stats=1 >"$WORK/$t/log" 2>&1 || status=$?
  local execs cov
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$WORK/$t/log" | grep -o '[0-9]*$' || true)
  cov=$(grep -o 'cov: [0-9]*' "$WORK/$t/log" | tail -1 | grep -o '[0-9]*' || true)
  echo "$t: status $status, ${seconds}s, ${execs:-?} executions, coverage ${cov:-?} edges"
  return "$status"
}
export -f run_one
export BUILD WORK seconds EXTRA_CORPUS
printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one "$@"' _ {}
