#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan/UBSan) and runs each for SECONDS (default 30) on a copy
# of its seed corpus, one line per target; fails on any crash, leak, undefined behaviour or a
# target that does not run. Findings are kept in build/fuzz/findings/NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build/fuzz
jobs=${FUZZ_JOBS:-8}

cmake -S . -B "$build" -DINETCALL_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One target on a fresh copy of its seeds; its line goes to work/NAME/line, and it fails by its status.
run_target() {
  local name=$1 work="$build/work/$1" findings="$build/findings/$1"
  rm -rf "$work" && mkdir -p "$work/corpus" "$findings"
  # A target built for another code page (NAME_932) shares the seeds of NAME.
  cp -r "tests/fuzz/corpus/${name%_[0-9][0-9][0-9]}/." "$work/corpus/" 2>/dev/null || true
  local log="$work/log" result=ok status=0 runs
  "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$work/corpus" >"$log" 2>&1 || result=FAILED
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$result" = FAILED ] || grep -qE '^(SUMMARY: |==[0-9]+==ERROR)' "$log"; then
    result="FAILED ($(grep -m1 -oE 'SUMMARY: .*|fuzz check failed: .*|ERROR: .*' "$log" || echo "see $log"))"
    status=1
  fi
  printf '%-24s %12s runs  %s\n' "$name" "${runs:-0}" "$result" >"$work/line"
  return $status
}

# FUZZ_PARALLEL=N runs up to N targets at a time (default 1: one after another); the lines come
# in the order of the target list either way.
parallel=${FUZZ_PARALLEL:-1}
mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")
status=0
pids=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$name" &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$build/work/${targets[$i]}/line"
done
exit $status
