#!/usr/bin/env bash
# Runs the proxy benchmark inside the test namespace with vsftpd (tests/servers/ftp.sh) and the
# proxies (tests/servers/proxy.sh); both sides' files in memory.
#
#   bench/proxy/run.sh [MIB [ROUNDS]]   (defaults: 1024 MiB, 3 rounds; build build/native first)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mib=${1:-1024}
rounds=${2:-3}
bench=${INETCALL_BUILD:-$root/build/native}/bench/proxy/inetcall_proxy_bench
[[ -x $bench ]] || { echo "$0: $bench is missing (build build/native first)" >&2; exit 2; }
command -v curl >/dev/null || { echo "$0: curl is missing" >&2; exit 2; }
scratch=$(mktemp -d /dev/shm/inetcall-proxy-bench.XXXXXX)
chmod 0755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/client" "$scratch/server"
INETCALL_FTP_ROOT=$scratch/server "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only ftp,proxy -- \
    "$bench" "$mib" "$rounds" "$scratch/client"
