#!/usr/bin/env bash
# The command-line client's exit statuses and messages for good and bad command lines.
#   cli_exits.sh CLIENT   (INETCALL_TARGET=win32: CLIENT is the Windows build, run under wine)
set -uo pipefail
client=$1

source "$(dirname "$0")/cli_lib.sh"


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

expect 64 err "inetcall pop3: unknown action 'fetch' (list, get, headers or delete)" -- pop3 host fetch --user u
expect 64 err "inetcall pop3: missing argument (usage: inetcall pop3 HOST list|get N" -- pop3 host
expect 64 err "inetcall pop3: get needs a message number" -- pop3 host get --user u
expect 64 err "'0' is not a message number (they count from 1)" -- pop3 host headers 0 --user u
expect 64 err "inetcall pop3: list takes no message number" -- pop3 host list 3 --user u
expect 64 err "inetcall pop3: --user is required" -- pop3 host list
expect 64 err "inetcall pop3: --field goes with headers" -- pop3 host get 1 --field from --user u
expect 1 err "cannot read the password file" -- pop3 host list --user u --password-file "$tmp/none"
expect 64 err "inetcall pop3: --tls and --tls-implicit exclude each other" -- pop3 host list --user u --tls --tls-implicit
expect 64 err "inetcall pop3: --cacert and --insecure need --tls or --tls-implicit" -- pop3 host list --user u --insecure
expect 64 err "inetcall pop3: --port: '70000' is no port from 1 to 65535" -- pop3 host list --user u --port 70000
expect 64 err "inetcall ftp: unknown action 'list'" -- ftp host list
expect 64 err "inetcall ftp: usage: inetcall ftp HOST[:PORT] raw 'COMMAND LINE'" -- ftp host raw
expect 64 err "inetcall ftp: --receive goes with raw" -- ftp host get a --receive
expect 64 err "inetcall ftp: usage: inetcall ftp HOST[:PORT] mv FROM TO" -- ftp host mv a
expect 64 err "inetcall ftp: usage: inetcall ftp HOST[:PORT] pwd" -- ftp host pwd x
expect 64 err "--passive and --active exclude each other" -- ftp host pwd --active --passive
expect 64 err "inetcall ftp: --tls and --tls-implicit exclude each other" -- ftp host pwd --tls --tls-implicit
expect 64 err "inetcall ftp: --cacert and --insecure need --tls or --tls-implicit" -- ftp host pwd --insecure
expect 64 err "inetcall ftp: --port: '70000' is no port from 1 to 65535" -- ftp host pwd --port 70000
expect 64 err "inetcall ftp: missing argument" -- ftp host
expect 1 err "cannot read the password file" -- ftp host pwd --password-file "$tmp/none"
expect 1 err "inetcall: $tmp/none.bin: cannot read: " -- ftp no-such-host.invalid put "$tmp/none.bin"
expect 64 err "inetcall mail: unknown action 'post' (send)" -- mail post
expect 64 err "inetcall mail: --server is required" -- mail send --from a --to b
expect 64 err "inetcall mail: --from is required" -- mail send --server s --to b
expect 64 err "inetcall mail: --to is required" -- mail send --server s --from a
expect 64 err "inetcall mail: --attach: 'a;b' holds a ';'" -- mail send --server s --from a --to b --attach "a;b"
mail=(mail send --server 127.0.0.1 --from a --to b)
expect 64 err "inetcall mail: --tls and --tls-implicit exclude each other" -- "${mail[@]}" --tls --tls-implicit
expect 64 err "inetcall mail: --cacert and --insecure need --tls or --tls-implicit" -- "${mail[@]}" --insecure
expect 64 err "inetcall mail: --port: '70000' is no port from 1 to 65535" -- "${mail[@]}" --port 70000
INETCALL_PASSWORD= expect 64 err "inetcall mail: --user needs a password" -- "${mail[@]}" --user ann
expect 1 err "cannot read the password file" -- "${mail[@]}" --user ann --password-file "$tmp/none"
# A login in plain text to an address that is no loopback one: refused before any connection.
INETCALL_PASSWORD=secret expect 1 err "inetcall: a login to 10.0.0.1 (not a loopback address) needs TLS: nothing was sent" \
    -- mail send --server 10.0.0.1:587 --from a --to b --user ann
expect 64 err "inetcall telnet: '0' is not a port (1 to 65535)" -- telnet host 0
expect 64 err "inetcall telnet: missing argument" -- telnet host
expect 64 err "--line-end: 'crlf2' is not crlf, lf, cr or none" -- telnet host 23 --line-end crlf2
expect 1 err "cannot read the script" -- telnet host 23 --script "$tmp/none"
printf 'wait a\nsned b\n' >"$tmp/bad.script"
expect 1 err "line 2: expected 'wait TEXT', 'send TEXT', 'password' or a '#' comment" -- telnet host 23 --script "$tmp/bad.script"

finish
