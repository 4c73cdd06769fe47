#!/usr/bin/env bash
# The SMTP server of the tests: Debian's opensmtpd on 127.0.0.10 port 25 (the library's fixed
# port), accepting mail from this host for the test domain and delivering every recipient of it
# into one maildir under DIR, owned by the throwaway user that delivery runs as. The tests put
# their attachments into DIR/files and read the delivered mail back with Python's email package.
#
#   smtp.sh packages | start DIR | stop DIR
#
# Its queue folder is fixed at build time (/var/spool/smtpd), so start mounts a folder of DIR over
# /var/spool: inside the test namespace (a private mount namespace) only, gone with it.
set -euo pipefail

host=127.0.0.10
port=25
domain=inetcall.test
mail_uid=nobody

case ${1:-} in
packages)
    echo opensmtpd python3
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
    mount --bind "$dir/spool" /var/spool
    echo /var/spool >"$dir/mounts"
    cat >"$dir/smtpd.conf" <<EOF
table recipients { "@$domain" = "$mail_uid" }
smtp max-message-size 200M
listen on $host port $port hostname mail.$domain
action "deliver" maildir "$maildir" virtual <recipients>
match from local for domain "$domain" action "deliver"
EOF
    smtpd -n -f "$dir/smtpd.conf" >"$dir/smtpd.log" 2>&1
    smtpd -d -f "$dir/smtpd.conf" </dev/null >>"$dir/smtpd.log" 2>&1 &
    echo $! >"$dir/pids"
    # Bounded wait for the greeting.
    for _ in $(seq 1 100); do
        if greeting=$(timeout 1 bash -c "exec 3<>/dev/tcp/$host/$port && head -c 3 <&3" 2>/dev/null) &&
            [[ $greeting == "220" ]]; then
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
        kill -0 "$(cat "$dir/pids")" 2>/dev/null || break
        sleep 0.1
    done
    echo "smtp.sh: opensmtpd did not answer on $host:$port; its log:" >&2
    cat "$dir/smtpd.log" >&2 || true
    exit 1
    ;;
stop)
    dir=$2
    if [[ -f $dir/pids ]]; then
        # The foreground smtpd stops its own worker processes when it ends.
        for pid in $(cat "$dir/pids"); do
            kill "$pid" 2>/dev/null || continue
            for _ in $(seq 1 50); do
                kill -0 "$pid" 2>/dev/null || break
                sleep 0.1
            done
            kill -9 "$pid" 2>/dev/null || true
        done
        rm -f "$dir/pids"
    fi
    if [[ -f $dir/mounts ]]; then
        umount "$(cat "$dir/mounts")" 2>/dev/null || true
        rm -f "$dir/mounts"
    fi
    ;;
*)
    echo "usage: $0 packages | start DIR | stop DIR" >&2
    exit 2
    ;;
esac
