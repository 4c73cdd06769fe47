#!/usr/bin/env bash
# The Telnet server of the tests: busybox's telnetd on 127.0.0.10 port 2323, running for each
# connection a login dialogue and shell of our own (DIR/login.sh): a banner, "login: ", "Password: "
# (not echoed), a greeting, then the prompt "lab> " before each command line, which the login
# shell itself runs in HOME (DIR/home, where tests and benchmarks put their files), so that "exit",
# also at the end of a line, ends the session. A second telnetd serves the same on [::1]:2323.
#
#   telnet.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
port=2323
user=inetcall
prompt='lab> '
host6=::1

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
    busybox telnetd -F -b "[$host6]:$port" -p "$port" -l "$dir/login.sh" </dev/null >>"$dir/telnetd.log" 2>&1 &
    echo $! >>"$dir/pids"
    # Up once it accepts a connection and sends its first option request (IAC).
    if await_greeting "$host" "$port" "$dir" $'\xff' && await_greeting "$host6" "$port" "$dir" $'\xff'; then
        echo "INETCALL_TELNET_HOST=$host"
        echo "INETCALL_TELNET_PORT=$port"
        echo "INETCALL_TELNET_HOST6=$host6"
        echo "INETCALL_TELNET_USER=$user"
        echo "INETCALL_TELNET_PASSWORD=$password"
        echo "INETCALL_TELNET_PROMPT=$prompt"
        echo "INETCALL_TELNET_HOME=$dir/home"
        exit 0
    fi
    start_failed "telnetd did not answer on $host:$port" "$dir/telnetd.log"
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage
    ;;
esac
