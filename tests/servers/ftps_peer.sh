#!/usr/bin/env bash
# The scripted FTPS server of the data-end tests: ftps_peer.py (Python's ssl module) on
# 127.0.0.10, with the test certificates of this run; the user name chooses how a download ends.
#
#   ftps_peer.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
port=4450

case ${1:-} in
packages)
    echo python3 openssl
    ;;
start)
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    pki=$(test_pki "$dir")
    /usr/bin/python3 "$(dirname "$0")/ftps_peer.py" "$host" "$pki" "$port" \
        </dev/null >>"$dir/ftps_peer.log" 2>&1 &
    echo $! >"$dir/pids"
    if await_greeting "$host" "$port" "$dir" "220 "; then
        pki_env "$pki"
        echo "INETCALL_FTPS_PEER_HOST=$host"
        echo "INETCALL_FTPS_PEER_PORT=$port"
        exit 0
    fi
    start_failed "the FTPS peer did not greet on $host:$port" "$dir/ftps_peer.log"
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage
    ;;
esac
