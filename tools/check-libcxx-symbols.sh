#!/usr/bin/env bash
# Fails when an object or a program of the libc++ build (./dev.sh test-libcxx) refers to a part of
# libc++'s shared library that Apple ships only in later macOS versions than the program supports
# (LSMinimumSystemVersion 11.0 in src/app/Info.plist.in). Apple's libc++ headers mark some of
# these unavailable, which fails the compile on a Mac with an older deployment target; others
# (std::pmr) carry no mark and fail only when the program starts on the older system. Linux's
# libc++ has no such marks, hence this look at the symbols.
#
# Usage: tools/check-libcxx-symbols.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check-libcxx-symbols.sh BUILD_DIR}
cd "$build"

# name | first macOS with it in libc++'s dylib | pattern over `nm -C` output (extended regex).
# libc++ 16 has neither <print>, the time zone database nor the floating-point from_chars (a
# compile error there); their lines are for a build with a later libc++.
gated=(
  "floating-point std::to_chars|13.3|std::__1::to_chars\\(char\\*, char\\*, (float|double|long double)"
  "std::pmr memory resources|14.0|std::__1::pmr::"
  "C++23 <print> terminal output|15.0|std::__1::__is_posix_terminal"
  "time zone database (std::chrono::tzdb, time_zone, locate_zone, current_zone)|15.4|std::__1::chrono::(tzdb|time_zone|get_tzdb|locate_zone|current_zone|reload_tzdb|remote_version|__tz::)"
  "floating-point std::from_chars|26.0|std::__1::(from_chars\\(char const\\*, char const\\*, (float|double|long double)|__from_chars_floating_point)"
)
# Not gated in libc++ 16, but against the house rules for the program's own code: a floating-point
# value written to a stream (the stream's number formatting goes through the floating-point
# to_chars in later libc++ releases). The tests are left out: GoogleTest writes the doubles they
# compare to streams itself. (std::format needs no look: libc++ 16 has it only under
# -fexperimental-library, so using it fails the compile.)
house=(
  "a float or double written to a std::ostream|std::__1::basic_ostream<char, std::__1::char_traits<char> >::operator<<\\((float|double|long double)\\)"
)

objects=()
while IFS= read -r -d '' f; do objects+=("$f"); done < <(find . -name '*.o' -print0 | sort -z)
programs=()
while IFS= read -r -d '' f; do
  if head -c 4 "$f" | grep -q 'ELF'; then programs+=("$f"); fi
done < <(find . -path ./CMakeFiles -prune -o -type f -perm -u+x ! -name '*.o' ! -name '*.sh' \
           ! -name '*.py' -print0 | sort -z)
# The program's own objects: src/, tools/, bench/, fuzz/ (not GoogleTest's, not the tests').
own=()
for f in "${objects[@]}"; do
  case "$f" in ./googletest/* | ./tests/*) ;; *) own+=("$f") ;; esac
done
if [ ${#objects[@]} -eq 0 ]; then
  echo "check-libcxx-symbols: no objects in $build (build it first)" >&2
  exit 1
fi

undefined=$(mktemp)
defined_and_undefined=$(mktemp)
trap 'rm -f "$undefined" "$defined_and_undefined"' EXIT
printf '%s\0' "${objects[@]}" "${programs[@]}" | xargs -0 nm -C -A --undefined-only 2>/dev/null \
  >"$undefined" || true
printf '%s\0' "${own[@]}" | xargs -0 nm -C -A 2>/dev/null >"$defined_and_undefined" || true

echo "check-libcxx-symbols: ${#objects[@]} objects (${#own[@]} of them the program's: src/, tools/," \
     "bench/, fuzz/) and ${#programs[@]} programs in $build:"
echo "  ${programs[*]#./}"
status=0
report() { # $1 = label, $2 = pattern, $3 = nm output to search
  local hits
  hits=$(grep -E -- "$2" "$3" | sed -E 's|^\./||' | sort -u || true)
  if [ -n "$hits" ]; then
    echo "  FOUND  $1:"
    head -n 20 <<<"$hits" | sed 's/^/           /'
    local n
    n=$(wc -l <<<"$hits")
    if [ "$n" -gt 20 ]; then echo "           ... $((n - 20)) more"; fi
    status=1
  else
    echo "  none   $1"
  fi
}
echo " Symbols of libc++'s dylib that macOS 11 lacks, referred to by any object or program:"
for g in "${gated[@]}"; do
  IFS='|' read -r label since pattern <<<"$g"
  report "$label (macOS $since)" "$pattern" "$undefined"
done
echo " House rules, over the program's objects:"
for h in "${house[@]}"; do
  IFS='|' read -r label pattern <<<"$h"
  report "$label" "$pattern" "$defined_and_undefined"
done
if [ $status -ne 0 ]; then
  echo "check-libcxx-symbols: FAILED (see the lines marked FOUND)" >&2
fi
exit $status
