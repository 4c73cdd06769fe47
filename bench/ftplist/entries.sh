#!/usr/bin/env bash
# Runs the entries benchmark inside the test namespace with pure-ftpd from tests/servers/mlsd.sh.
#
#   bench/ftplist/entries.sh [NAMES [ROUNDS]]   (defaults: 10000 names, 9 rounds; build/native
#                                               built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
names=${1:-10000}
rounds=${2:-9}
bench=${INETCALL_BUILD:-$root/build/native}/bench/ftplist/inetcall_ftpentries_bench
[[ -x $bench ]] || { echo "$0: $bench is missing (build build/native first)" >&2; exit 2; }
command -v curl >/dev/null || { echo "$0: curl is missing" >&2; exit 2; }
# The server's files and curl's output in memory, so that the run measures the clients and not a disk.
scratch=$(mktemp -d /dev/shm/inetcall-ftpentries-bench.XXXXXX)
chmod 0755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/client" "$scratch/server"
INETCALL_MLSD_ROOT=$scratch/server "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only mlsd -- \
    "$bench" "$names" "$rounds" "$scratch/client"
