#!/bin/bash
# Runs a command in a private network and mount namespace: loopback up, ping sockets open to all
# groups, the test hosts file over /etc/hosts; with --wine, a wine server started inside it.
set -euo pipefail

usage() {
    echo "usage: $0 [--wine PREFIX] -- command args..." >&2
    exit 2
}

prefix=""
while [[ $# -gt 0 ]]; do
    case $1 in
        --wine) [[ $# -ge 2 ]] || usage; prefix=$2; shift 2 ;;
        --) shift; break ;;
        *) usage ;;
    esac
done
[[ $# -gt 0 ]] || usage

here=$(cd "$(dirname "$0")" && pwd)
for tool in unshare ip mount; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 2; }
done
if [[ -n $prefix ]]; then
    command -v wineserver >/dev/null || { echo "$0: wineserver is missing" >&2; exit 2; }
    mkdir -p "$(dirname "$prefix")"
    prefix=$(cd "$(dirname "$prefix")" && pwd)/$(basename "$prefix")
    # A wine server already running for this prefix lives outside the namespace: its sockets would be too.
    WINEPREFIX=$prefix timeout 30 wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$prefix timeout 30 wineserver -w >/dev/null 2>&1 || true
fi

inside() {
    set -euo pipefail
    mount --make-rprivate /
    ip link set lo up
    # Addresses that are no loopback ones, on the same device, for the tests of what goes only to
    # loopback (TEST-NET-1 and the IPv6 documentation prefix: never anyone's real address).
    ip addr add 192.0.2.10/32 dev lo
    ip -6 addr add 2001:db8::10/128 dev lo nodad
    echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range
    mount --bind "$INETCALL_NETNS_HOSTS" /etc/hosts
    export INETCALL_NETNS=1
    unset INETCALL_NETNS_HOSTS
    # The command runs as a child so that a stop of this script reaches it and the clean-up still runs.
    # A background child of a non-interactive shell starts with SIGINT and SIGQUIT ignored (as
    # does everything when this script itself was started in the background), and an ignore
    # inherited at shell start cannot be undone by trap: env puts both back to their defaults, so
    # Ctrl-C stops the command.
    run() {
        env --default-signal=INT,QUIT "$@" <&0 &
        child=$!
        trap 'kill -TERM "$child" 2>/dev/null; exit 143' TERM INT HUP
        wait "$child"
    }
    if [[ -z $INETCALL_NETNS_WINE ]]; then
        unset INETCALL_NETNS_WINE
        status=0
        run "$@" || status=$?
        exit "$status"
    fi

    export WINEPREFIX=$INETCALL_NETNS_WINE WINEDEBUG=-all
    unset INETCALL_NETNS_WINE
    stop_wine() {
        timeout 30 wineserver -k >/dev/null 2>&1 || true
        timeout 30 wineserver -w >/dev/null 2>&1 || true
    }
    trap stop_wine EXIT
    mkdir -p "$WINEPREFIX"
    wineserver -p
    # Boot the prefix here, so that wine's background services start with no handle on the
    # command's output: a test runner waits for its tests' pipes to close. No browser engine or
    # runtime installers on a first boot: nothing here needs them.
    local boot=-u
    [[ -f $WINEPREFIX/system.reg ]] || boot=-i
    WINEDLLOVERRIDES="mscoree,mshtml=" timeout 300 wineboot "$boot" </dev/null >/dev/null 2>&1 ||
        { echo "wineboot failed for $WINEPREFIX" >&2; exit 2; }
    status=0
    run "$@" || status=$?
    exit "$status"
}

export INETCALL_NETNS_HOSTS=$here/fixtures/hosts INETCALL_NETNS_WINE=$prefix
exec unshare --net --mount -- bash -c "$(declare -f inside); inside \"\$@\"" inside "$@"
