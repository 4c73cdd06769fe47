#!/usr/bin/env bash
# The bash completion is what the client writes from its tables ('inetcall --completion'), and it
# completes what the client takes: commands, actions in their place, options, an option's values.
#   cli_completion.sh CLIENT   (INETCALL_TARGET=win32: CLIENT is the Windows build, run under wine)
set -uo pipefail
client=$1
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/cli_lib.sh"

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

written=$(run --completion | tr -d '\r')
[[ $written == "$(cat "$here/tools/cli/inetcall.bash")" ]] ||
    fail "tools/cli/inetcall.bash is not what 'inetcall --completion' writes: $(diff <(echo "$written") "$here/tools/cli/inetcall.bash" | head -20)"

# candidates WORDS... -- EXPECTED: the candidates for the last word, in order, joined by blanks.
candidates() {
    local words=() expected
    while [[ $1 != -- ]]; do
        words+=("$1")
        shift
    done
    expected=$2
    local got
    got=$(
        cd "$tmp" || exit
        source "$here/tools/cli/inetcall.bash"
        COMP_WORDS=(inetcall "${words[@]}")
        COMP_CWORD=${#words[@]}
        COMPREPLY=()
        _inetcall
        echo "${COMPREPLY[*]}"
    )
    [[ $got == "$expected" ]] || fail "inetcall ${words[*]}<TAB>: '$got' (want '$expected')"
}
touch "$tmp/notes.txt"
mkdir -p "$tmp/saved"
candidates p -- "pop3 ping"
candidates ftp host "" -- "ls pwd mkdir rmdir rm mv get put raw"
candidates ftp host r -- "rmdir rm raw"
candidates ftp host get --tls-i -- "--tls-implicit"
candidates ftp --co -- "--continue"
candidates pop3 host "" -- "list get headers delete"
candidates pop3 host get 1 --fi -- "--field"
candidates pop3 host get 1 --save-attachments "" -- "saved"
candidates mail "" -- "send"
candidates mail send --to-a -- "--to-accepted"
candidates telnet host 23 --line-end "" -- "crlf lf cr none"
candidates telnet host 23 --script no -- "notes.txt"
candidates resolve --i -- "--ipv4 --ipv6"
candidates open --h -- "--help"
candidates frobnicate -- ""
# An option's values only in the families that take the option; in another, the word is no value.
candidates ftp host ls --line-end "" -- "notes.txt saved"
candidates pop3 host list --line-end l -- ""
# The action's place is counted among the arguments: options and their values are skipped,
# "--port=21" as bash splits it too.
candidates ftp --tls host "" -- "ls pwd mkdir rmdir rm mv get put raw"
candidates ftp --port 21 host r -- "rmdir rm raw"
candidates ftp --port = 21 --user anna host g -- "get"
candidates ftp host --timeout 5000 p -- "pwd put"
candidates ftp --tls host ls "" -- "notes.txt saved"
candidates pop3 --user anna --tls host h -- "headers"
candidates mail --to a@x "" -- "send"
# The word after an option that takes a value is that value: a file, one of its values, or nothing.
candidates ftp host --port "" -- ""
candidates ftp --user "" -- ""
candidates ftp --cacert no -- "notes.txt"
candidates telnet --line-end = "" -- "crlf lf cr none"
candidates telnet --line-end = c -- "crlf cr"
# A value that looks like an option is the value: --line-end is the script's file here.
candidates telnet --script --line-end "" -- "notes.txt saved"

finish
