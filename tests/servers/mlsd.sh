#!/usr/bin/env bash
# The FTP server of the tests that offers MLSD (vsftpd does not): Debian's pure-ftpd, unpacked from
# its package into a folder of its own (as an installed package it conflicts with vsftpd's), on
# 127.0.0.10 port 2124 in the foreground, passive ports 40500-40599, one virtual user (a fresh
# random password at every start, the files as nobody) whose folder is DIR/home. It holds the
# folder "entries" that the listing tests read (over this server and vsftpd alike), its times in UTC:
#   a.txt            3 bytes, 0640, 2020-03-04 05:06:07
#   sub/             0750, 2019-11-30 00:00:00
#   link -> a.txt    the link's own time 2019-11-30 00:00:00
#   with space.txt   empty, 0600, 2021-07-04 12:05:00
#   big.bin          5 GiB (sparse), 0644, 2019-11-30 00:00:00
#   recent.txt       1 byte, 0644, written at the start
#
#   mlsd.sh packages | start DIR | stop DIR
#
# The package files are fetched by "mlsd.sh fetch" (scripts/install-deps.sh runs it; the test
# namespace has no network) into MLSD_DEBS (default /var/cache/inetcall-mlsd) and unpacked there
# once.
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
port=2124
user=inetcall-mlsd
debs=${MLSD_DEBS:-/var/cache/inetcall-mlsd}

# unpack [download]: the server's packages, downloaded when asked and missing, unpacked once.
unpack() {
    unpack_packages "$debs" usr/sbin/pure-ftpd "${1:-}" pure-ftpd pure-ftpd-common
}

case ${1:-} in
packages)
    # The libraries of the unpacked server; pure-ftpd itself is fetched, not installed.
    echo libsodium23 libcap2 libssl3 libpam0g libcrypt1
    ;;
fetch)
    unpack download
    ;;
start)
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 0755 "$dir"
    unpack
    bin=$debs/root/usr
    # INETCALL_MLSD_ROOT may name another folder for the server's files (the benchmark keeps them
    # in memory).
    home=${INETCALL_MLSD_ROOT:-$dir}/home
    mkdir -p "$home"
    chown nobody: "$home"
    entries=$home/entries
    rm -rf "$entries"
    mkdir -p "$entries/sub"
    printf abc >"$entries/a.txt"
    : >"$entries/with space.txt"
    echo >"$entries/recent.txt"
    truncate -s 5G "$entries/big.bin"
    ln -s a.txt "$entries/link"
    chmod 0640 "$entries/a.txt"
    chmod 0750 "$entries/sub"
    chmod 0600 "$entries/with space.txt"
    chmod 0644 "$entries/big.bin" "$entries/recent.txt"
    TZ=UTC touch -d '2020-03-04 05:06:07' "$entries/a.txt"
    TZ=UTC touch -d '2019-11-30 00:00:00' "$entries/sub" "$entries/big.bin"
    TZ=UTC touch -h -d '2019-11-30 00:00:00' "$entries/link"
    TZ=UTC touch -d '2021-07-04 12:05:00' "$entries/with space.txt"
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    # The account line as pure-pw writes it (the home ends in "/./": the session is kept inside it),
    # with a SHA-512 crypt hash: pure-pw's own takes seconds to check at every login.
    printf '%s:%s:%s:%s::%s/./::::::::::::\n' "$user" "$(openssl passwd -6 "$password")" "$(id -u nobody)" \
        "$(id -g nobody)" "$home" >"$dir/passwd"
    "$bin/bin/pure-pw" mkdb "$dir/passwd.pdb" -f "$dir/passwd"
    # -L: listings of up to 100,000 names (the default stops at 2,000).
    "$bin/sbin/pure-ftpd" -S "$host,$port" -l "puredb:$dir/passwd.pdb" -E -H -4 -p 40500:40599 -P "$host" \
        -L 100000:8 -c 200 -C 200 -I 60 </dev/null >>"$dir/pure-ftpd.out" 2>&1 &
    echo $! >"$dir/pids"
    if await_greeting "$host" "$port" "$dir" "220"; then
        echo "INETCALL_MLSD_HOST=$host"
        echo "INETCALL_MLSD_PORT=$port"
        echo "INETCALL_MLSD_USER=$user"
        echo "INETCALL_MLSD_PASSWORD=$password"
        echo "INETCALL_MLSD_HOME=$home"
        exit 0
    fi
    start_failed "pure-ftpd did not answer on $host:$port" "$dir/pure-ftpd.out"
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage "packages | fetch | start DIR | stop DIR"
    ;;
esac
