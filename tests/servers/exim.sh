#!/usr/bin/env bash
# A fast SMTP server that offers PIPELINING, for the benchmarks: Debian's exim4 (the light daemon),
# unpacked from its package into a folder of its own (as an installed package it conflicts with
# opensmtpd's), on 127.0.0.10 in the foreground: port 2527 offering PIPELINING in its EHLO reply and
# port 2528 the same daemon without it. No TLS, no login, no lookups of the client (DNS or ident);
# every recipient of inetcall.test accepted but those whose local part begins with "refused" (550),
# others refused; each accepted message is only queued (spooled into DIR/spool/input, never
# delivered). run.sh starts it only when --only names it.
#
#   exim.sh packages | fetch | start DIR | stop DIR
#
# The package file is fetched by "exim.sh fetch" (scripts/install-deps.sh runs it; the test
# namespace has no network) into EXIM_DEBS (default /var/cache/inetcall-exim) and unpacked there
# once.
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
pipelining_port=2527
serial_port=2528
debs=${EXIM_DEBS:-/var/cache/inetcall-exim}
package=exim4-daemon-light

# unpack [download]: the server's packages, downloaded when asked and missing, unpacked once.
unpack() {
    unpack_packages "$debs" usr/sbin/exim4 "${1:-}" "$package"
}

case ${1:-} in
packages)
    # The libraries of the unpacked daemon; exim4 itself is fetched, not installed.
    echo libcrypt1 libdb5.3 libgnutls-dane0 libgnutls30 libidn12 libidn2-0 libnsl2 libpcre2-8-0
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
    mkdir -p "$dir/spool" "$dir/log"
    # The daemon is built to run as the user "Debian-exim" and looks that name up before it reads
    # its configuration. The package's scripts would add the user; here it lives only in the
    # daemon's own mount namespace, over copies of the account files, as nobody's ids.
    cp /etc/passwd "$dir/passwd"
    cp /etc/group "$dir/group"
    getent passwd Debian-exim >/dev/null ||
        echo "Debian-exim:x:$(id -u nobody):$(id -g nobody)::/nonexistent:/usr/sbin/nologin" >>"$dir/passwd"
    getent group Debian-exim >/dev/null || echo "Debian-exim:x:$(id -g nobody):" >>"$dir/group"
    chown -R nobody: "$dir/spool" "$dir/log"
    cat >"$dir/exim.conf" <<CONF
primary_hostname = exim.inetcall.test
spool_directory = $dir/spool
log_file_path = $dir/log/%slog
exim_user = Debian-exim
exim_group = Debian-exim
daemon_smtp_ports = $pipelining_port : $serial_port
local_interfaces = <; $host.$pipelining_port ; $host.$serial_port
# The offer of PIPELINING by the port the client came to.
pipelining_advertise_hosts = \${if =={\$received_port}{$pipelining_port}{*}{}}
keep_environment =
# Only PIPELINING differs between the two ports: no TLS, no early pipelining, no BDAT.
tls_advertise_hosts =
pipelining_connect_advertise_hosts =
chunking_advertise_hosts =
host_lookup =
rfc1413_hosts =
rfc1413_query_timeout = 0s
queue_only = true
smtp_accept_max = 200
smtp_accept_queue_per_connection = 0
smtp_accept_max_per_connection = 10000
recipients_max = 0
message_size_limit = 64M
domainlist local_domains = inetcall.test
acl_smtp_rcpt = check_rcpt
acl_smtp_data = accept_data

begin acl
check_rcpt:
  deny    local_parts = ^refused
          message = 5.1.1 <\$local_part@\$domain>: no such user here
  accept  domains = +local_domains
  deny    message = 5.7.1 relay not permitted
accept_data:
  accept

begin routers
local:
  driver = accept
  domains = +local_domains
  transport = discard

begin transports
discard:
  driver = appendfile
  file = /dev/null
  user = Debian-exim
CONF
    # -bdf: the daemon in the foreground; -C: this configuration (as root, privilege is kept).
    # shellcheck disable=SC2016
    unshare --mount --propagation private bash -c '
        mount --bind "$1/passwd" /etc/passwd && mount --bind "$1/group" /etc/group &&
        exec "$2" -C "$1/exim.conf" -bdf' _ "$dir" "$debs/root/usr/sbin/exim4" \
        </dev/null >>"$dir/exim.out" 2>&1 &
    echo $! >"$dir/pids"
    if await_greeting "$host" "$pipelining_port" "$dir" "220" && await_greeting "$host" "$serial_port" "$dir" "220"; then
        echo "INETCALL_EXIM_HOST=$host"
        echo "INETCALL_EXIM_PIPELINING_PORT=$pipelining_port"
        echo "INETCALL_EXIM_SERIAL_PORT=$serial_port"
        echo "INETCALL_EXIM_SPOOL=$dir/spool"
        exit 0
    fi
    start_failed "exim did not answer on $host:$pipelining_port and $serial_port" "$dir/exim.out" \
        "$dir"/log/*
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage "packages | fetch | start DIR | stop DIR"
    ;;
esac
