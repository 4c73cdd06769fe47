#!/usr/bin/env bash
# The plain relay server: relay_server.py (Debian's aiosmtpd) on 127.0.0.10, port 2525 offering
# PIPELINING and port 2526 the same server without it. No TLS, no login; every recipient accepted
# but those whose local part begins with "refused". Each accepted message lands in DIR/maildir
# (new/), its envelope as a JSON line in DIR/envelopes.
#
#   relay.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
pipelining_port=2525
serial_port=2526

case ${1:-} in
packages)
    echo python3 python3-aiosmtpd
    ;;
start)
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 0755 "$dir"
    mkdir -p "$dir/maildir/new" "$dir/maildir/cur" "$dir/maildir/tmp"
    : >"$dir/envelopes"
    /usr/bin/python3 "$(dirname "$0")/relay_server.py" "$host" "$pipelining_port" "$serial_port" "$dir" \
        </dev/null >>"$dir/relay.log" 2>&1 &
    echo $! >"$dir/pids"
    # The serial port listens first: once the pipelining one greets, both are up.
    if await_greeting "$host" "$pipelining_port" "$dir" "220"; then
        echo "INETCALL_RELAY_HOST=$host"
        echo "INETCALL_RELAY_PIPELINING_PORT=$pipelining_port"
        echo "INETCALL_RELAY_SERIAL_PORT=$serial_port"
        echo "INETCALL_RELAY_MAILDIR=$dir/maildir"
        echo "INETCALL_RELAY_ENVELOPES=$dir/envelopes"
        exit 0
    fi
    start_failed "the relay server did not answer on $host:$pipelining_port" "$dir/relay.log"
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage
    ;;
esac
