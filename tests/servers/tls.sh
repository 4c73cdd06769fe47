#!/usr/bin/env bash
# The TLS peer of the transport tests: tls_peer.py (Python's ssl module) on 127.0.0.10, with the
# test certificates of this run, one port per case: a good certificate (TLS 1.2 and 1.3), one
# from the other CA, an expired one, one for another name, one with no subject alternative names,
# one that never answers the handshake, a good one that stops at TLS 1.2, good ones that offer only
# TLS 1.1 or only TLS 1.0, a TLS 1.2 one that starts a renegotiation on request, one whose names
# try the name checks (names.pem) and one for client authentication only. It also gives
# every test the paths of the test CAs and of the peer's log (every line it received).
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
tls11=4437
tls10=4438
nosan=4439
renegotiate=4440
names=4441
clientauth=4442

case ${1:-} in
packages)
    echo python3 python3-openssl openssl
    ;;
start)
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    pki=$(test_pki "$dir")
    /usr/bin/python3 "$(dirname "$0")/tls_peer.py" "$host" "$pki" good=$good otherca=$otherca \
        expired=$expired wrongname=$wrongname tls12=$tls12 tls11=$tls11 tls10=$tls10 nosan=$nosan \
        renegotiate=$renegotiate names=$names clientauth=$clientauth stall=$stall \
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
        echo "INETCALL_TLS_PEER_TLS11=$tls11"
        echo "INETCALL_TLS_PEER_TLS10=$tls10"
        echo "INETCALL_TLS_PEER_NOSAN=$nosan"
        echo "INETCALL_TLS_PEER_RENEGOTIATE=$renegotiate"
        echo "INETCALL_TLS_PEER_NAMES=$names"
        echo "INETCALL_TLS_PEER_CLIENTAUTH=$clientauth"
        echo "INETCALL_TLS_PEER_LOG=$dir/tls_peer.log"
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
