#!/usr/bin/env bash
# Runs the SMTP benchmark in the test namespace, one process per size (or recipient count) and mode,
# so that each peak memory is its own: plain and modern against tests/servers/smtp.sh, starttls
# (STARTTLS and a login) against tests/servers/submit.sh, recipients against tests/servers/exim.sh
# and tests/servers/relay.sh (each with PIPELINING and without).
#
#   bench/smtp/run.sh [BUILD_DIR] [ROUNDS] [SIZES_MIB...]     (defaults: build/native 5 1 16 50)
#   INETCALL_BENCH_MODES="modern recipients" bench/smtp/run.sh ...
#                                          (default: "plain starttls modern recipients")
#   INETCALL_BENCH_RECIPIENTS="1 100"      the recipient counts of recipients mode (the default)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
rounds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1 16 50)
modes=${INETCALL_BENCH_MODES:-plain starttls modern recipients}
bench=$(cd "$build" && pwd)/bench/smtp/inetcall_smtp_bench
[[ -x $bench ]] || { echo "$0: build $bench first" >&2; exit 2; }
script=""
for mode in $modes; do
    counts=("${sizes[@]}")
    # shellcheck disable=SC2206
    [[ $mode == recipients ]] && counts=(${INETCALL_BENCH_RECIPIENTS:-1 100})
    for count in "${counts[@]}"; do
        script+="\"$bench\" $count $rounds $mode && "
    done
done
exec "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only smtp,submit,relay,exim -- bash -c "${script}true"
