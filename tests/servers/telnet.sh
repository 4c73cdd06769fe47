#!/usr/bin/env bash
# The Telnet server of the tests: busybox's telnetd on 127.0.0.10 port 2323, running for each
# connection a login dialogue and shell of our own (DIR/login.sh): a banner, "login: ", "Password: "
# (not echoed), a greeting, then the prompt "lab> " before each command line, which the login
# shell itself runs in HOME (DIR/home, where tests and benchmarks put their files), so that "exit",
# also at the end of a line, ends the session.
#
#   telnet.sh packages | start DIR | stop DIR
set -euo pipefail

host=127.0.0.10
port=2323
user=inetcall
prompt='lab> '

case ${1:-} in
packages)
    echo busybox-static
    ;;
start)
    dir=$2
    mkdir -p "$dir/home"
    dir=$(cd "$dir" && pwd)
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    # The pty turns each "\n" written into CR LF; telnetd hands the client's CR LF on as one line end.
    cat >"$dir/login.sh" <<EOF
#!/bin/sh
printf 'inetcall test host\n\nlogin: '
IFS= read -r user || exit 1
stty -echo 2>/dev/null
printf 'Password: '
IFS= read -r password || exit 1
stty echo 2>/dev/null
printf '\n'
if [ "\$user" != '$user' ] || [ "\$password" != '$password' ]; then
    printf 'Login incorrect\n'
    exit 1
fi
cd '$dir/home' || exit 1
printf 'Welcome, %s\n' "\$user"
while printf '$prompt' && IFS= read -r line; do
    eval "\$line" 2>&1
done
EOF
    chmod 0755 "$dir/login.sh"
    busybox telnetd -F -b "$host" -p "$port" -l "$dir/login.sh" </dev/null >>"$dir/telnetd.log" 2>&1 &
    echo $! >"$dir/pids"
    # Bounded wait until it accepts a connection and sends its first option request (IAC = 0xff).
    for _ in $(seq 1 100); do
        if first=$(timeout 1 bash -c "exec 3<>/dev/tcp/$host/$port && head -c 1 <&3 | od -An -tx1" 2>/dev/null) &&
            [[ $first == *ff* ]]; then
            echo "INETCALL_TELNET_HOST=$host"
            echo "INETCALL_TELNET_PORT=$port"
            echo "INETCALL_TELNET_USER=$user"
            echo "INETCALL_TELNET_PASSWORD=$password"
            echo "INETCALL_TELNET_PROMPT=$prompt"
            echo "INETCALL_TELNET_HOME=$dir/home"
            exit 0
        fi
        kill -0 "$(cat "$dir/pids")" 2>/dev/null || break
        sleep 0.1
    done
    echo "telnet.sh: telnetd did not answer on $host:$port; its log:" >&2
    cat "$dir/telnetd.log" >&2 || true
    exit 1
    ;;
stop)
    dir=$2
    [[ -f $dir/pids ]] || exit 0
    for pid in $(cat "$dir/pids"); do
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -f "$dir/pids"
    ;;
*)
    echo "usage: $0 packages | start DIR | stop DIR" >&2
    exit 2
    ;;
esac
