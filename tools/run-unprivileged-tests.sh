#!/usr/bin/env bash
# Runs the tests that need file modes to bind, as an unprivileged user: the AccessRefused group
# (every program with its library's place made unreadable) and the few other tests that skip as
# root. File modes never refuse the superuser, and CI runs as root, so `./dev.sh test` skips them
# there; this runs them again as nobody, and fails if any of them fails or skips.
#
#   tools/run-unprivileged-tests.sh [build folder]      (default: build)
#
# As root the test binary is copied to a fresh folder nobody can reach (the clone may lie under a
# folder nobody cannot enter, such as /root) and run there with setpriv, with a temporary folder
# nobody can write. As another user it runs the same way without changing user.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
FILTER='AccessRefused*'
FILTER+=':SeratoDiscovery.RefusedFolderContributesNothing'
FILTER+=':MusicdbRoad.LibraryFileAccess:MusicdbRoad.RefusedFileWithoutExportGivesTheReason'
FILTER+=':ItunesFindXml.RefusedAccessIsAFailureNotAbsence'
FILTER+=':Platform.AccessRefusedTellsTheFileSystemsRefusal'

binary="$BUILD/tests/vorlo-tests"
if [ ! -x "$binary" ]; then
  echo "run-unprivileged-tests: no test binary at $binary (build first)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$binary" "$work/vorlo-tests"
chmod 755 "$work/vorlo-tests"
mkdir "$work/tmp"
run=("$work/vorlo-tests" "--gtest_filter=$FILTER")
if [ "$(id -u)" = 0 ]; then
  chown nobody:nogroup "$work/tmp"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups "${run[@]}")
fi

expected=$("$work/vorlo-tests" "--gtest_filter=$FILTER" --gtest_list_tests | grep -c '^  ' || true)
status=0
(cd "$work/tmp" && env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/tmp" TMPDIR="$work/tmp" \
  "${run[@]}") >"$work/output" 2>&1 || status=$?
cat "$work/output"

if [ "$status" -ne 0 ]; then
  echo "run-unprivileged-tests: the tests failed (status $status)" >&2
  exit 1
fi
if grep -q '^\[  SKIPPED \]' "$work/output"; then
  echo "run-unprivileged-tests: a test skipped; as an unprivileged user none may" >&2
  exit 1
fi
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' "$work/output")
if [ "$expected" -lt 1 ] || [ "$passed" != "$expected" ]; then
  echo "run-unprivileged-tests: ${passed:-0} of $expected tests passed" >&2
  exit 1
fi
who=$(id -un)
[ "$(id -u)" = 0 ] && who=nobody
echo "run-unprivileged-tests: $passed tests passed as $who"
