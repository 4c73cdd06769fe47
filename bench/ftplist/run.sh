#!/usr/bin/env bash
# Runs the listing and callback benchmark inside the test namespace with vsftpd from
# tests/servers/ftp.sh.
#
#   bench/ftplist/run.sh [NAMES [MIB [ROUNDS]]]   (defaults: 10000 names, 1024 MiB, 5 rounds;
#                                                  build/native built first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
names=${1:-10000}
mib=${2:-1024}
rounds=${3:-5}
bench=${INETCALL_BUILD:-$root/build/native}/bench/ftplist/inetcall_ftplist_bench
[[ -x $bench ]] || { echo "$0: $bench is missing (build build/native first)" >&2; exit 2; }
command -v curl >/dev/null || { echo "$0: curl is missing" >&2; exit 2; }
# The server's files and curl's output in memory, so that the run measures the clients and not a disk.
scratch=$(mktemp -d /dev/shm/inetcall-ftplist-bench.XXXXXX)
chmod 0755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/client" "$scratch/server"
INETCALL_FTP_ROOT=$scratch/server "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only ftp -- \
    "$bench" "$names" "$mib" "$rounds" "$scratch/client"
