#!/usr/bin/env bash
# Starts the real servers (one script per server in this folder) on loopback inside the test
# namespace, runs a command with their settings in the environment, and stops every server it
# started by its process id, however the command ends.
#
#   tests/run-in-netns.sh -- tests/servers/run.sh [--only ftp,pop3] -- command args...
#
# A server script NAME.sh answers three verbs:
#   packages      prints the Debian packages it needs (scripts/install-deps.sh collects them)
#   start DIR     configures and starts its server with DIR as its private folder, waits (bounded)
#                 until it answers, writes the process ids to stop into DIR/pids and prints the
#                 settings for the tests as NAME=VALUE lines (INETCALL_<NAME>_...)
#   stop DIR      stops what DIR/pids names
# Servers listen on 127.0.0.10 (the scripted test server keeps 127.0.0.1 and its fixed ports).
# The servers that only the benchmarks use start only when --only names them.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
only=""
while [[ $# -gt 0 ]]; do
    case $1 in
        --only) only=$2; shift 2 ;;
        --) shift; break ;;
        *) echo "usage: $0 [--only a,b] -- command args..." >&2; exit 2 ;;
    esac
done
[[ $# -gt 0 ]] || { echo "usage: $0 [--only a,b] -- command args..." >&2; exit 2; }
[[ ${INETCALL_NETNS:-} == 1 ]] || { echo "$0: run me inside tests/run-in-netns.sh" >&2; exit 2; }

on_request=(exim)
names=()
for script in "$here"/*.sh; do
    name=$(basename "$script" .sh)
    [[ $name == run ]] && continue
    if [[ -z $only ]]; then
        [[ " ${on_request[*]} " == *" $name "* ]] || names+=("$name")
    elif [[ ,$only, == *,$name,* ]]; then
        names+=("$name")
    fi
done

state=$(mktemp -d /tmp/inetcall-servers.XXXXXX)
chmod 0755 "$state"
started=()
stop_all() {
    local name
    for name in "${started[@]}"; do
        bash "$here/$name.sh" stop "$state/$name" || true
    done
    rm -rf "$state"
}
trap stop_all EXIT
trap 'exit 143' TERM INT HUP

for name in "${names[@]}"; do
    mkdir -p "$state/$name"
    chmod 0755 "$state/$name"
    started+=("$name")
    if ! bash "$here/$name.sh" start "$state/$name" >"$state/$name.env"; then
        echo "$0: the $name server did not start" >&2
        exit 1
    fi
    while IFS= read -r line; do
        [[ $line == INETCALL_*=* ]] && export "$line"
    done <"$state/$name.env"
done

status=0
"$@" || status=$?
exit "$status"
