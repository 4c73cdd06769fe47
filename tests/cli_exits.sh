#!/usr/bin/env bash
# The command-line client's exit statuses and messages for good and bad command lines.
#   cli_exits.sh CLIENT   (INETCALL_TARGET=win32: CLIENT is the Windows build, run under wine)
set -uo pipefail
client=$1
failures=0

run() {
    if [[ ${INETCALL_TARGET:-} == win32 ]]; then
        wine "$client" "$@"
    else
        "$client" "$@"
    fi
}

# expect STATUS STREAM TEXT -- ARGS...: the exit status, and TEXT within stdout (out) or stderr
# (err), or stdout exactly TEXT (out=).
expect() {
    local status=$1 stream=$2 text=$3
    shift 4
    local out err code
    out=$(run "$@" 2>"$tmp/err" | tr -d '\r')
    code=${PIPESTATUS[0]}
    err=$(tr -d '\r' <"$tmp/err")
    local seen=$out matches=0
    [[ $stream == err ]] && seen=$err
    if [[ $stream == out= ]]; then
        [[ $seen == "$text" ]] && matches=1
    else
        [[ $seen == *"$text"* ]] && matches=1
    fi
    if [[ $code != "$status" || $matches == 0 ]]; then
        echo "FAIL: inetcall $*: status $code (want $status), $stream: ${seen:0:300} (want '$text')"
        failures=$((failures + 1))
    fi
}

tmp=$(mktemp -d /tmp/inetcall-cli.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

expect 64 err "usage: inetcall COMMAND" --
expect 64 err "inetcall: unknown command 'fetch'" -- fetch x
expect 0 out "commands:" -- --help
expect 0 out "usage: inetcall ping HOST [TIMEOUT_MS]" -- ping --help
expect 0 out "--timeout MS" -- ping 127.0.0.1 --help
expect 64 err "inetcall resolve: missing argument" -- resolve
expect 64 err "inetcall ping: missing argument" -- ping --timeout 100
expect 64 err "inetcall resolve: unexpected argument 'b'" -- resolve a b
expect 64 err "inetcall resolve: unknown option '--bogus'" -- resolve --bogus localhost
expect 64 err "unknown option '-h' (options are spelt --name)" -- resolve -h
expect 64 err "option --timeout needs a value MS" -- ping 127.0.0.1 --timeout
expect 64 err "--timeout: 'soon' is not a number of milliseconds" -- ping 127.0.0.1 --timeout=soon
expect 64 err "'-5' is not a number of milliseconds" -- ping 127.0.0.1 -5
expect 64 err "option --quiet takes no value" -- ping 127.0.0.1 --quiet=yes
expect 64 err "inetcall message: 'x' is not a result code" -- message x
expect 64 err "unexpected argument" -- open a b
expect 0 out "Host not found" -- message -31
expect 0 out "Unknown error code" -- message 10091
expect 0 out "127.0.0.1" -- resolve localhost
expect 1 err "inetcall: no-such-host.invalid: Host not found (-31)" -- resolve no-such-host.invalid
expect 1 err "inetcall: -x: Host not found (-31)" -- resolve -- -x
expect 0 out "127.0.0.1 is reachable" -- ping 127.0.0.1 --timeout 2000
expect 0 out= "" -- ping 127.0.0.1 --quiet
expect 2 out "no-such-host.invalid is not reachable" -- ping no-such-host.invalid 100
expect 1 err "inetcall: : Invalid parameter (-1)" -- ping ""

[[ $failures == 0 ]] || exit 1
echo OK
