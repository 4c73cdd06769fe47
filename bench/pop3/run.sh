#!/usr/bin/env bash
# Runs the POP3 benchmark against the test's dovecot inside the test namespace.
#   bench/pop3/run.sh [BUILD_DIR] [-- pop3_bench options]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/native
if [[ $# -gt 0 && $1 != -- ]]; then
    build=$1
    shift
fi
[[ ${1:-} == -- ]] && shift
exec "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only pop3 -- \
    "$build/bench/pop3/pop3_bench" "$@"
