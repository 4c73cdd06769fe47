#!/usr/bin/env bash
# Runs the SMTP benchmark in the test namespace, one process per size and mode (so that each peak
# memory is its own): plain against tests/servers/smtp.sh, starttls (STARTTLS and a login) against
# tests/servers/submit.sh.
#
#   bench/smtp/run.sh [BUILD_DIR] [ROUNDS] [SIZES_MIB...]     (defaults: build/native 5 1 16 50)
#   INETCALL_BENCH_MODES="starttls" bench/smtp/run.sh ...      (default: "plain starttls")
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
rounds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1 16 50)
modes=${INETCALL_BENCH_MODES:-plain starttls}
bench=$(cd "$build" && pwd)/bench/smtp/inetcall_smtp_bench
[[ -x $bench ]] || { echo "$0: build $bench first" >&2; exit 2; }
script=""
for mode in $modes; do
    for size in "${sizes[@]}"; do
        script+="\"$bench\" $size $rounds $mode && "
    done
done
exec "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only smtp,submit -- bash -c "${script}true"
