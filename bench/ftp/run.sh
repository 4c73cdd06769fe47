#!/usr/bin/env bash
# Runs the FTP benchmark inside the test namespace with vsftpd from tests/servers/ftp.sh.
#
#   bench/ftp/run.sh [MIB [ROUNDS [plain|tls|both|resume|stor|retr|dll]]]   (defaults: 1024 MiB, 5
#                                                                           rounds, both; build/native
#                                                                           first, and build/win for dll)
# stor runs twice: the server's files in a folder on the disk of this tree's build/, then on a
# tmpfs mounted inside the namespace; retr runs twice too, the client's files there, then in memory;
# every other kind keeps both sides' files in memory.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
mib=${1:-1024}
rounds=${2:-5}
kind=${3:-both}
bench=${INETCALL_BUILD:-$root/build/native}/bench/ftp/inetcall_ftp_bench
[[ -x $bench ]] || { echo "$0: $bench is missing (build build/native first)" >&2; exit 2; }
command -v curl >/dev/null || { echo "$0: curl is missing" >&2; exit 2; }
# The files of both sides in memory, so that the run measures the clients and not a disk.
scratch=$(mktemp -d /dev/shm/inetcall-ftp-bench.XXXXXX)
chmod 0755 "$scratch"
disk=""
trap 'rm -rf "$scratch" ${disk:+"$disk"}' EXIT
mkdir "$scratch/client" "$scratch/server"
servers=("$root/tests/servers/run.sh" --only ftp --)
if [[ $kind == dll ]]; then
    exe=${INETCALL_WIN_BUILD:-$root/build/win}/inetcall_ftp_stor_once.exe
    [[ -f $exe ]] || { echo "$0: $exe is missing (build build/win first)" >&2; exit 2; }
    head -c "$((mib << 20))" /dev/urandom >"$scratch/client/source.bin"
    INETCALL_FTP_ROOT=$scratch/server "$root/tests/run-in-netns.sh" --wine "$root/build/wineprefix" -- \
        "${servers[@]}" "$root/bench/ftp/dll_rounds.sh" "$exe" "$scratch/client/source.bin" "$rounds"
    exit
fi
if [[ $kind != stor && $kind != retr ]]; then
    INETCALL_FTP_ROOT=$scratch/server "$root/tests/run-in-netns.sh" -- "${servers[@]}" \
        "$bench" "$mib" "$rounds" "$scratch/client" "$kind"
    exit
fi
mkdir -p "$root/build"
disk=$(mktemp -d "$root/build/ftp-bench-disk.XXXXXX")
chmod 0755 "$disk"
[[ $(stat -f -c %T "$disk") != tmpfs ]] || { echo "$0: $disk is not on a disk" >&2; exit 2; }
if [[ $kind == retr ]]; then
    # The server's files in memory; the client writes into the disk's folder, then into memory.
    for local in "$disk" "$scratch/client"; do
        INETCALL_FTP_ROOT=$scratch/server "$root/tests/run-in-netns.sh" -- "${servers[@]}" \
            "$bench" "$mib" "$rounds" "$local" retr
    done
    exit
fi
INETCALL_FTP_ROOT=$disk "$root/tests/run-in-netns.sh" -- "${servers[@]}" \
    "$bench" "$mib" "$rounds" "$scratch/client" stor
# The mount belongs to the namespace and goes with it.
mkdir "$scratch/tmpfs"
INETCALL_FTP_ROOT=$scratch/tmpfs "$root/tests/run-in-netns.sh" -- \
    bash -c 'mount -t tmpfs -o mode=0755 inetcall-bench "$INETCALL_FTP_ROOT" && exec "$@"' bench "${servers[@]}" \
    "$bench" "$mib" "$rounds" "$scratch/client" stor
