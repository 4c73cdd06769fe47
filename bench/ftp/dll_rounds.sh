#!/usr/bin/env bash
# Inside the test namespace (bench/ftp/run.sh MIB ROUNDS dll): the DLL's classic upload under wine
# (build/win's inetcall_ftp_stor_once.exe) and curl -T, alternately, each round to a name that the
# server does not have yet; medians of the rate and of the client's CPU (user + system of the wine
# process or of curl; the wine server's own CPU is not counted).
#   dll_rounds.sh EXE LOCAL_FILE ROUNDS
set -euo pipefail
exe=$1 local=$2 rounds=$3
bytes=$(stat -c %s "$local")
url="ftp://$INETCALL_FTP_USER:$INETCALL_FTP_PASSWORD@$INETCALL_FTP_HOST:$INETCALL_FTP_PORT"
ours=() theirs=()
times=$(mktemp)
trap 'rm -f "$times"' EXIT
one() {  # the wall, user and system seconds of one command, which must succeed
    /usr/bin/time -f "%e %U %S" -o "$times" "$@" >/dev/null 2>&1 || { echo "$0: $* failed" >&2; exit 1; }
    cat "$times"
}
for ((i = 0; i < rounds; i++)); do
    rm -f "$INETCALL_FTP_HOME"/dll-up.bin "$INETCALL_FTP_HOME"/curl-up.bin
    ours+=("$(one wine "$exe" "Z:${local//\//\\}" dll-up.bin)")
    theirs+=("$(one curl -sS -T "$local" "$url/curl-up.bin")")
done
rm -f "$INETCALL_FTP_HOME"/dll-up.bin "$INETCALL_FTP_HOME"/curl-up.bin
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }
report() {  # NAME then "wall user system" per round
    local name=$1 walls=() cpus=()
    shift
    for round in "$@"; do
        read -r wall user system <<<"$round"
        walls+=("$wall")
        cpus+=("$(echo "$user + $system" | bc)")
    done
    local wall
    wall=$(median "${walls[@]}")
    printf '%-12s %8.1f MB/s  %.2f s CPU\n' "$name" "$(echo "$bytes / $wall / 1000000" | bc -l)" "$(median "${cpus[@]}")"
}
echo "STOR, the DLL under wine against curl: $((bytes >> 20)) MiB, $rounds rounds, medians"
report "DLL (wine)" "${ours[@]}"
report "curl" "${theirs[@]}"
