#!/usr/bin/env bash
# The SMTP server of the tests: Debian's opensmtpd on 127.0.0.10 port 25 (the library's fixed
# port), accepting mail from this host for the test domain and delivering every recipient of it
# into one maildir under DIR, owned by the throwaway user that delivery runs as. The tests put
# their attachments into DIR/files and read the delivered mail back with Python's email package.
#
#   smtp.sh packages | start DIR | stop DIR
#
# Its queue folder (/var/spool/smtpd) and its control socket (/var/run/smtpd.sock) are fixed at
# build time, so the server runs in a mount namespace of its own, with a folder of DIR over
# /var/spool and an empty /run: servers of runs side by side never meet, and nothing outside
# changes.
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
port=25
domain=inetcall.test
mail_uid=nobody

case ${1:-} in
packages)
    echo opensmtpd python3 util-linux
    ;;
start)
    dir=$2
    [[ ${INETCALL_NETNS:-} == 1 ]] || { echo "$0: run me inside tests/run-in-netns.sh" >&2; exit 2; }
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 0755 "$dir"
    maildir=$dir/maildir
    mkdir -p "$dir/spool" "$dir/files" "$maildir/new" "$maildir/cur" "$maildir/tmp"
    chown -R "$mail_uid:$(id -gn "$mail_uid")" "$maildir"
    chmod 0777 "$dir/files"
    cat >"$dir/smtpd.conf" <<EOF
table recipients { "@$domain" = "$mail_uid" }
smtp max-message-size 200M
listen on $host port $port hostname mail.$domain
action "deliver" maildir "$maildir" virtual <recipients>
match from local for domain "$domain" action "deliver"
EOF
    smtpd -n -f "$dir/smtpd.conf" >"$dir/smtpd.log" 2>&1
    # unshare and bash exec into smtpd: the process id is the server's.
    unshare -m --propagation private bash -c 'mount -t tmpfs -o mode=0755 tmpfs /run &&
        mount --bind "$1/spool" /var/spool && exec smtpd -d -f "$1/smtpd.conf"' smtpd "$dir" \
        </dev/null >>"$dir/smtpd.log" 2>&1 &
    echo $! >"$dir/pids"
    if await_greeting "$host" "$port" "$dir" "220"; then
        echo "INETCALL_SMTP_HOST=$host"
        echo "INETCALL_SMTP_PORT=$port"
        echo "INETCALL_SMTP_DOMAIN=$domain"
        echo "INETCALL_SMTP_MAILDIR=$maildir"
        echo "INETCALL_SMTP_FILES=$dir/files"
        # Debian's own Python (not a wrapper script in PATH), by its real file name: wine
        # starts a Linux program only so.
        echo "INETCALL_SMTP_PYTHON=$(readlink -f /usr/bin/python3)"
        exit 0
    fi
    start_failed "opensmtpd did not answer on $host:$port" "$dir/smtpd.log"
    ;;
stop)
    # The foreground smtpd stops its own worker processes when it ends.
    stop_pids "$2"
    ;;
*)
    usage
    ;;
esac
