#!/usr/bin/env bash
# The TLS peer of the transport tests: tls_peer.py (Python's ssl module) on 127.0.0.10, with the
# test certificates of this run, one port per case: a good certificate (TLS 1.2 and 1.3), one
# from the other CA, an expired one, one for another name, one that never answers the handshake
# and a good one that stops at TLS 1.2. It also gives every test the paths of the test CAs.
#
#   tls.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
good=4431
otherca=4432
expired=4433
wrongname=4434
stall=4435
tls12=4436

case ${1:-} in
packages)
    echo python3 openssl
    ;;
start)
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    pki=$(test_pki "$dir")
    /usr/bin/python3 "$(dirname "$0")/tls_peer.py" "$host" "$pki" good=$good otherca=$otherca \
        expired=$expired wrongname=$wrongname stall=$stall tls12=$tls12 \
        </dev/null >>"$dir/tls_peer.log" 2>&1 &
    echo $! >"$dir/pids"
    # The listeners open together, the stall one last: once it accepts, all do.
    if await_listener "$host" "$stall" "$dir"; then
        pki_env "$pki"
        echo "INETCALL_TLS_PEER_HOST=$host"
        echo "INETCALL_TLS_PEER_GOOD=$good"
        echo "INETCALL_TLS_PEER_OTHERCA=$otherca"
        echo "INETCALL_TLS_PEER_EXPIRED=$expired"
        echo "INETCALL_TLS_PEER_WRONGNAME=$wrongname"
        echo "INETCALL_TLS_PEER_STALL=$stall"
        echo "INETCALL_TLS_PEER_TLS12=$tls12"
        exit 0
    fi
    start_failed "the TLS peer did not listen on $host:$stall" "$dir/tls_peer.log"
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage
    ;;
esac
