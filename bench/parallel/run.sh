#!/usr/bin/env bash
# Runs the parallel-sessions benchmark inside the test namespace with vsftpd and dovecot from
# tests/servers/.
#
#   bench/parallel/run.sh [MIB [ROUNDS [LONG_MIB]]]   (defaults: 256 MiB a thread, 3 rounds, a
#                                                      1024 MiB download beside POP3; build/native first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mib=${1:-256}
rounds=${2:-3}
long=${3:-1024}
bench=${INETCALL_BUILD:-$root/build/native}/bench/parallel/inetcall_parallel_bench
[[ -x $bench ]] || { echo "$0: $bench is missing (build build/native first)" >&2; exit 2; }
command -v curl >/dev/null || { echo "$0: curl is missing" >&2; exit 2; }
# The files of both sides in memory, so that the run measures the clients and not a disk.
scratch=$(mktemp -d /dev/shm/inetcall-parallel-bench.XXXXXX)
chmod 0755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/client" "$scratch/server"
INETCALL_FTP_ROOT=$scratch/server "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only ftp,pop3 -- \
    "$bench" "$mib" "$rounds" "$long" "$scratch/client"
