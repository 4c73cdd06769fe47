#!/usr/bin/env bash
# The mail submission server of the tests: submit_server.py (Debian's aiosmtpd) on 127.0.0.10 with
# the good certificate of the test PKI. Port 587 wants STARTTLS before anything but EHLO, and then
# a login (AUTH PLAIN or LOGIN) before MAIL; port 465 is TLS from the first byte and wants the
# same login. One user with a fresh random password; a wrong login gets 535. Each accepted message
# lands in DIR/maildir (new/), its envelope as a JSON line in DIR/envelopes, and every byte that a
# client sent before its TLS handshake in a file of DIR/cleartext/ per connection. opensmtpd
# (smtp.sh) stays the server without TLS.
#
#   submit.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
port=587
implicit_port=465
user=inetcall-submit

case ${1:-} in
packages)
    echo python3 python3-aiosmtpd openssl
    ;;
start)
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 0755 "$dir"
    pki=$(test_pki "$dir")
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    (umask 077 && printf '%s\n' "$password" >"$dir/password")
    mkdir -p "$dir/maildir/new" "$dir/maildir/cur" "$dir/maildir/tmp" "$dir/cleartext"
    : >"$dir/envelopes"
    /usr/bin/python3 "$(dirname "$0")/submit_server.py" "$host" "$port" "$implicit_port" \
        "$pki/server.pem" "$pki/server.key" "$user" "$dir/password" "$dir" \
        </dev/null >>"$dir/submit.log" 2>&1 &
    echo $! >"$dir/pids"
    if await_greeting "$host" "$port" "$dir" "220"; then
        # The greeting wait's own connection sent nothing: no record of it.
        pki_env "$pki"
        echo "INETCALL_SUBMIT_HOST=$host"
        echo "INETCALL_SUBMIT_PORT=$port"
        echo "INETCALL_SUBMIT_IMPLICIT_PORT=$implicit_port"
        echo "INETCALL_SUBMIT_USER=$user"
        echo "INETCALL_SUBMIT_PASSWORD=$password"
        echo "INETCALL_SUBMIT_MAILDIR=$dir/maildir"
        echo "INETCALL_SUBMIT_ENVELOPES=$dir/envelopes"
        echo "INETCALL_SUBMIT_CLEARTEXT=$dir/cleartext"
        exit 0
    fi
    start_failed "the submission server did not answer on $host:$port" "$dir/submit.log"
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage
    ;;
esac
