#!/usr/bin/env bash
# Runs the Telnet benchmark against the test's busybox telnetd inside the test namespace.
#   bench/telnet/run.sh [BUILD_DIR] [-- telnet_bench options]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/native
if [[ $# -gt 0 && $1 != -- ]]; then
    build=$1
    shift
fi
[[ ${1:-} == -- ]] && shift
exec "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only telnet -- \
    "$build/bench/telnet/telnet_bench" "$@"
