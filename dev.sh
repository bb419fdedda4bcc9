#!/usr/bin/env bash
# The project's commands (see README):
#   ./dev.sh run [ARGS]  install what is missing, build, start the program (on macOS: build
#                        "Vorlo Collector.app" and open it as an app, ARGS passed on)
#   ./dev.sh package     macOS only: a self-contained, ad hoc signed app in a .dmg (build/)
#   ./dev.sh test        install what is missing, build, run every test
#   ./dev.sh test-asan   the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./dev.sh test-libcxx clang 16 with LLVM libc++ (Apple's C++ library, as in the oldest Xcode in
#                        use): build what links no Qt, run the tests, compile the window's and the
#                        benchmarks' sources without linking them, check that nothing uses a part
#                        of libc++ that macOS 11 lacks (tools/check-libcxx-symbols.sh)
#   ./dev.sh bench       build and run every benchmark
#   ./dev.sh fuzz-smoke  build the libFuzzer targets (clang) and run each a few seconds over its seeds
# Dependencies are listed once, in deps.txt.
set -euo pipefail
cd "$(dirname "$0")"
BUILD=${BUILD:-build}
ASAN_BUILD=${ASAN_BUILD:-build-asan}
JOBS=${JOBS:-$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)}

cmake_platform=()
if [ "$(uname -s)" = Darwin ]; then
  prefix="$(brew --prefix)"
  # No curl here: the build links the SDK's own libcurl, which trusts what macOS trusts.
  cmake_platform=(-DCMAKE_PREFIX_PATH="$prefix;$prefix/opt/qt;$prefix/opt/openssl@3;$prefix/opt/sqlite")
  export PKG_CONFIG_PATH="$prefix/opt/openssl@3/lib/pkgconfig:$prefix/opt/sqlite/lib/pkgconfig:$prefix/lib/pkgconfig:${PKG_CONFIG_PATH:-}"
fi
APP="Vorlo Collector.app"  # the macOS bundle, in the build folder

configure_and_build() { # $1 = build folder, rest = extra cmake options
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "${cmake_platform[@]}" "$@"
  cmake --build "$dir" -j "$JOBS"
}

cmd=${1:-}
case "$cmd" in
  run)
    ./tools/setup-deps.sh
    configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    shift
    if [ "$(uname -s)" = Darwin ]; then
      # Opened as an app, so that macOS asks for Vorlo Collector's permissions, not the
      # terminal's; -W waits for it to quit, its output comes here, the inbox address with it.
      out=/dev/null
      if tty -s; then out="$(tty)"; fi
      open_options=(-W --stdout "$out" --stderr "$out")
      if [ -n "${VORLO_INBOX_URL+set}" ]; then
        open_options+=(--env "VORLO_INBOX_URL=$VORLO_INBOX_URL")
      fi
      # (${1+"$@"}: macOS's bash 3.2 takes "$@" of no arguments for an unset variable.)
      if [ $# -gt 0 ]; then set -- --args "$@"; fi
      exec open "${open_options[@]}" "./$BUILD/$APP" ${1+"$@"}
    fi
    exec "./$BUILD/vorlo-collector" "$@"
    ;;
  package)
    # The app with Homebrew's libraries and Qt's plugins copied in (macdeployqt), signed ad hoc
    # (enough for this Mac and for a test; not notarized), in a disk image beside it.
    if [ "$(uname -s)" != Darwin ]; then
      echo "./dev.sh package: packaging makes a macOS app; run it on a Mac" >&2
      exit 1
    fi
    ./tools/setup-deps.sh
    configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "$(brew --prefix qt)/bin/macdeployqt" "$BUILD/$APP" -always-overwrite
    codesign --force --deep -s - "$BUILD/$APP"
    codesign --verify --deep --strict "$BUILD/$APP"
    version="$(/usr/libexec/PlistBuddy -c 'Print :CFBundleShortVersionString' "$BUILD/$APP/Contents/Info.plist")"
    dmg="$BUILD/Vorlo-Collector-$version.dmg"
    rm -f "$dmg"
    hdiutil create -volname "Vorlo Collector" -srcfolder "$BUILD/$APP" -ov -format UDZO "$dmg"
    echo "$dmg"
    ;;
  test)
    ./tools/setup-deps.sh
    configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
    ;;
  test-asan)
    ./tools/setup-deps.sh
    configure_and_build "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DVORLO_SANITIZE=ON \
      -DVORLO_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "$ASAN_BUILD" --output-on-failure -j "$JOBS"
    ;;
  test-libcxx)
    # Debian's C++ libraries are built for libstdc++; see VORLO_LIBCXX in CMakeLists.txt for what
    # that changes. -O0 and no -g: the build is there to compile, link and pass the tests, and
    # -O0 halves its compile time.
    if [ "$(uname -s)" = Darwin ]; then
      echo "test-libcxx: on macOS ./dev.sh test already builds with Apple's libc++"
      exit 0
    fi
    ./tools/setup-deps.sh
    LIBCXX_BUILD=${LIBCXX_BUILD:-build-libcxx}
    CC=${LIBCXX_CC:-clang-16} CXX=${LIBCXX_CXX:-clang++-16} configure_and_build "$LIBCXX_BUILD" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O0 -DNDEBUG" \
      -DVORLO_LIBCXX=ON -DVORLO_BUILD_APP=OFF
    echo "test-libcxx: linked: the libraries, vorlo-scan, tools/*, tests/vorlo-tests (GoogleTest"
    echo "             from /usr/src/googletest), run: the tests (none with TagLib: not built in)"
    echo "test-libcxx: compiled only, not linked: the window (src/app: Qt), the benchmarks (bench/:"
    echo "             Google Benchmark), both built for libstdc++ here; the fuzz targets (fuzz/)"
    symbols=0
    ./tools/check-libcxx-symbols.sh "$LIBCXX_BUILD" || symbols=1
    ctest --test-dir "$LIBCXX_BUILD" --output-on-failure -j "$JOBS"
    exit $symbols
    ;;
  bench)
    ./tools/setup-deps.sh
    configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    for b in "$BUILD"/bench/bench_*; do
      [ -x "$b" ] || continue
      echo "== $b"
      "$b"
    done
    ;;
  fuzz-smoke)
    # Every target replays its seeds and past crash inputs (fuzz/corpus), then fuzzes briefly.
    ./tools/setup-deps.sh
    fuzz_cc=clang fuzz_cxx=clang++
    if [ "$(uname -s)" = Darwin ]; then # Apple's clang has no libFuzzer; Homebrew's llvm has
      fuzz_cc="$(brew --prefix llvm)/bin/clang" fuzz_cxx="$(brew --prefix llvm)/bin/clang++"
    fi
    CC=$fuzz_cc CXX=$fuzz_cxx configure_and_build "${FUZZ_BUILD:-build-fuzz}" -DVORLO_FUZZ=ON \
      -DVORLO_BUILD_APP=OFF -DVORLO_BUILD_TESTS=OFF -DVORLO_BUILD_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
    BUILD="${FUZZ_BUILD:-build-fuzz}" WORK="${FUZZ_BUILD:-build-fuzz}/fuzz-smoke" JOBS="$JOBS" \
      ./tools/run-fuzzers.sh "${FUZZ_SECONDS:-5}"
    ;;
  demo)
    # A synthetic home with all four sources, a local receiver, and the window pointed at both.
    ./tools/setup-deps.sh
    configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    exec ./tools/demo.sh "$BUILD"
    ;;
  *)
    echo "usage: ./dev.sh run [ARGS]|package|test|test-asan|test-libcxx|bench|fuzz-smoke|demo" >&2
    exit 2
    ;;
esac
