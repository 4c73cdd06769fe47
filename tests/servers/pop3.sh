#!/usr/bin/env bash
# The POP3 server of the tests: Debian's dovecot on 127.0.0.10 port 110 (with STLS) and port 995
# (TLS from the first byte), and on 127.0.0.11 port 110 without TLS, with its own configuration
# under DIR, the good certificate of the test PKI, one throwaway user with a random password and a
# maildir that the tests (and the demo) fill by dropping messages into MAILDIR/new/. What each
# client sends before its login is kept as it crossed the wire (dovecot's pre-login rawlog:
# RAWLOG/*.in, one file per connection, each read after a time stamp), so a test can show that
# nothing secret went out before the TLS handshake: after STLS the file holds only TLS records.
#
#   pop3.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
# The same server without TLS (no STLS offered, no port 995), on another address of the namespace.
plain_host=127.0.0.11
# And on ::1 port 110, as on 127.0.0.10.
host6=::1
port=110
tls_port=995
user=inetcall
mail_uid=nobody

case ${1:-} in
packages)
    echo dovecot-pop3d
    ;;
start)
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 0755 "$dir"
    pki=$(test_pki "$dir")
    mail_group=$(id -gn "$mail_uid")
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    maildir=$dir/maildir
    mkdir -p "$dir/run/login/rawlogs" "$dir/state" "$maildir/new" "$maildir/cur" "$maildir/tmp"
    chown dovenull "$dir/run/login/rawlogs"
    chmod 0700 "$dir/run/login/rawlogs"
    chown -R "$mail_uid:$mail_group" "$maildir"
    printf '%s:{PLAIN}%s::::::\n' "$user" "$password" >"$dir/passwd"
    # Read by dovecot's auth process, which runs as its internal user.
    chgrp dovecot "$dir/passwd"
    chmod 0640 "$dir/passwd"
    cat >"$dir/dovecot.conf" <<EOF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
protocols = pop3
listen = $host
# TLS wherever the client asks for it, and a login in plain text still taken as the classic calls
# send it ("required" refuses USER before STLS even from loopback).
ssl = yes
ssl_cert = <$pki/server.pem
ssl_key = <$pki/server.key
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = no
auth_mechanisms = plain
# A refused login is answered at once (the default waits two seconds).
auth_failure_delay = 0
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/passwd
}
userdb {
  driver = static
  args = uid=$mail_uid gid=$mail_group home=$dir/home
}
mail_location = maildir:$maildir
default_internal_user = dovecot
pop3_uidl_format = %08Xu%08Xv
service pop3-login {
  # Relative to the login processes' folder: BASE_DIR/login/rawlogs, made above.
  executable = pop3-login -R rawlogs
  inet_listener pop3 {
    address = $host
    port = $port
  }
  inet_listener pop3-plain {
    address = $plain_host
    port = $port
  }
  inet_listener pop3-ipv6 {
    address = $host6
    port = $port
  }
  inet_listener pop3s {
    address = $host
    port = $tls_port
    ssl = yes
  }
}
local $plain_host {
  ssl = no
}
EOF
    dovecot -c "$dir/dovecot.conf" -F </dev/null >>"$dir/dovecot.log" 2>&1 &
    echo $! >"$dir/pids"
    if await_greeting "$host" "$port" "$dir" "+OK"; then
        echo "INETCALL_POP3_HOST=$host"
        echo "INETCALL_POP3_PORT=$port"
        echo "INETCALL_POP3S_PORT=$tls_port"
        echo "INETCALL_POP3_PLAIN_HOST=$plain_host"
        echo "INETCALL_POP3_HOST6=$host6"
        echo "INETCALL_POP3_RAWLOG=$dir/run/login/rawlogs"
        pki_env "$pki"
        echo "INETCALL_POP3_USER=$user"
        echo "INETCALL_POP3_PASSWORD=$password"
        echo "INETCALL_POP3_MAILDIR=$maildir"
        exit 0
    fi
    start_failed "dovecot did not answer on $host:$port" "$dir/dovecot.log"
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage
    ;;
esac
