#!/usr/bin/env bash
# Runs the FTP benchmark inside the test namespace with vsftpd from tests/servers/ftp.sh.
#
#   bench/ftp/run.sh [MIB [ROUNDS [plain|tls|both]]]   (defaults: 1024 MiB, 5 rounds, both; build/native first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mib=${1:-1024}
rounds=${2:-5}
bench=${INETCALL_BUILD:-$root/build/native}/bench/ftp/inetcall_ftp_bench
[[ -x $bench ]] || { echo "$0: $bench is missing (build build/native first)" >&2; exit 2; }
command -v curl >/dev/null || { echo "$0: curl is missing" >&2; exit 2; }
# The files of both sides in memory, so that the run measures the clients and not a disk.
scratch=$(mktemp -d /dev/shm/inetcall-ftp-bench.XXXXXX)
chmod 0755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/client" "$scratch/server"
INETCALL_FTP_ROOT=$scratch/server "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only ftp -- \
    "$bench" "$mib" "$rounds" "$scratch/client" "${3:-both}"
