# Shared by the client's command-line tests: run the client (the Windows build under wine when
# INETCALL_TARGET is win32) and check its exit status and output. Source it with $client set.
failures=0

run() {
    if [[ ${INETCALL_TARGET:-} == win32 ]]; then
        wine "$client" "$@"
    else
        "$client" "$@"
    fi
}

# expect STATUS STREAM TEXT -- ARGS...: the exit status, and TEXT within stdout (out) or stderr
# (err), or stdout exactly TEXT (out=). Standard input is the file $stdin, else empty.
expect() {
    local status=$1 stream=$2 text=$3
    shift 4
    local out err code
    out=$(run "$@" <"${stdin:-/dev/null}" 2>"$tmp/err" | tr -d '\r')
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

# Ends the test: status 1 when an expectation failed.
finish() {
    [[ $failures == 0 ]] || exit 1
    echo OK
}
