# What every server script shares: the bounded wait for a server's first bytes and the stop by
# process id. Sourced by NAME.sh; not a server itself.

# await_greeting HOST PORT DIR BYTES: waits (10 s at most) until a connection to HOST:PORT starts
# with BYTES, while the process in DIR/pids lives. False when it never does.
await_greeting() {
    local host=$1 port=$2 dir=$3 want got _
    want=$(printf '%s' "$4" | od -An -tx1 | tr -d ' \n')
    for _ in $(seq 1 100); do
        got=$(timeout 1 bash -c "exec 3<>/dev/tcp/$host/$port && head -c $((${#want} / 2)) <&3" 2>/dev/null |
            od -An -tx1 | tr -d ' \n') || true
        [[ $got == "$want" ]] && return 0
        kill -0 "$(cat "$dir/pids")" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# stop_pids DIR: ends every process that DIR/pids names (TERM, then KILL after 5 s).
stop_pids() {
    local dir=$1 pid _
    [[ -f $dir/pids ]] || return 0
    for pid in $(cat "$dir/pids"); do
        kill "$pid" 2>/dev/null || continue
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -f "$dir/pids"
}
