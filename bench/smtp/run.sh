#!/usr/bin/env bash
# Runs the SMTP benchmark in the test namespace against tests/servers/smtp.sh, for a small and a
# large attachment (one process each, so that each peak memory is its own):
#
#   bench/smtp/run.sh [BUILD_DIR] [ROUNDS] [SIZES_MIB...]     (defaults: build/native 5 1 16 50)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
rounds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1 16 50)
bench=$(cd "$build" && pwd)/bench/smtp/inetcall_smtp_bench
[[ -x $bench ]] || { echo "$0: build $bench first" >&2; exit 2; }
script=""
for size in "${sizes[@]}"; do
    script+="\"$bench\" $size $rounds && "
done
exec "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only smtp -- bash -c "${script}true"
