#!/usr/bin/env bash
# Builds the Linux library (plain, with ASan/UBSan and with ThreadSanitizer) and the Windows DLL,
# and runs every suite: natively and under wine, each inside a private network namespace, and the
# unit suite under ThreadSanitizer; then runs the fuzz targets for
# a moment each.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
jobs=$(nproc)

build() {
  local name=$1; shift
  echo "== build $name"
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/$name" -j"$jobs" >/dev/null
}
build native
build asan -DINETCALL_SANITIZE=ON -DINETCALL_BENCH=OFF
build win -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
build tsan -DINETCALL_TSAN=ON -DINETCALL_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

status=0
run() {
  local name=$1; shift
  echo "== test $name"
  "$@" ctest --test-dir "build/$name" --output-on-failure --timeout 600 || status=1
}
# Each suite runs beside the real servers, started afresh inside its namespace.
servers=tests/servers/run.sh
run native tests/run-in-netns.sh -- $servers --
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run asan tests/run-in-netns.sh -- $servers --
run win tests/run-in-netns.sh --wine "$PWD/build/wineprefix" -- $servers --
# ThreadSanitizer: the unit suite with the concurrency tests, beside the real servers.
echo "== test tsan"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" tests/run-in-netns.sh -- $servers -- \
  build/tsan/tests/inetcall_tests --gtest_brief=1 || status=1
# The fuzz targets build and run briefly over their seeds; scripts/fuzz.sh SECONDS runs them longer.
echo "== fuzz"
FUZZ_JOBS=$jobs scripts/fuzz.sh 2 || status=1
exit $status
