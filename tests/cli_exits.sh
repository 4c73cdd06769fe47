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
expect 3 err "inetcall: no-such-host.invalid: Host not found (-31)" -- resolve no-such-host.invalid
expect 3 err "inetcall: -x: Host not found (-31)" -- resolve -- -x
expect 64 err "inetcall resolve: --ipv4 and --ipv6 exclude each other" -- resolve -4 -6 localhost
expect 64 err "inetcall ftp: --long goes with ls" -- ftp host pwd -l
# Both families in the resolver's order, or one (the test namespace's hosts file names
# inetcall-dual.test with ::1 and 127.0.0.1).
if [[ -n $(getent ahosts inetcall-dual.test 2>/dev/null) ]]; then
    both=$(getent ahosts inetcall-dual.test | awk '$2 == "STREAM" {print $1}')
    expect 0 out= "$both" -- resolve inetcall-dual.test
    expect 0 out= "::1" -- resolve -6 inetcall-dual.test
    expect 0 out= "127.0.0.1" -- resolve inetcall-dual.test --ipv4
    expect 3 err "Host not found (-31)" -- resolve -6 inetcall-three.test
fi
expect 0 out "127.0.0.1 is reachable" -- ping 127.0.0.1 --timeout 2000
expect 0 out= "" -- ping 127.0.0.1 --quiet
expect 2 out "no-such-host.invalid is not reachable" -- ping no-such-host.invalid 100
expect 1 err "inetcall: : Invalid parameter (-1)" -- ping ""

expect 64 err "inetcall pop3: unknown action 'fetch' (list, get, headers or delete)" -- pop3 host fetch --user u
expect 64 err "inetcall pop3: missing argument (usage: inetcall pop3 HOST[:PORT]|pop3://[USER@]HOST[:PORT] list|get N" -- pop3 host
expect 64 err "inetcall pop3: get needs a message number" -- pop3 host get --user u
expect 64 err "'0' is not a message number (they count from 1)" -- pop3 host headers 0 --user u
expect 64 err "inetcall pop3: list takes no message number" -- pop3 host list 3 --user u
expect 64 err "inetcall pop3: --user is required" -- pop3 host list
expect 64 err "inetcall pop3: --field goes with headers" -- pop3 host get 1 --field from --user u
expect 7 err "cannot read the password file" -- pop3 host list --user u --password-file "$tmp/none"
expect 64 err "inetcall pop3: --tls and --tls-implicit exclude each other" -- pop3 host list --user u --tls --tls-implicit
expect 64 err "inetcall pop3: --cacert, --server-name and --insecure need --tls or --tls-implicit" -- pop3 host list --user u --insecure
expect 64 err "inetcall pop3: --port: '70000' is no port from 1 to 65535" -- pop3 host list --user u --port 70000
expect 64 err "inetcall ftp: unknown action 'list'" -- ftp host list
expect 64 err "inetcall ftp: usage: inetcall ftp HOST[:PORT] raw 'COMMAND LINE'" -- ftp host raw
expect 64 err "inetcall ftp: --receive goes with raw" -- ftp host get a --receive
expect 64 err "inetcall ftp: usage: inetcall ftp HOST[:PORT] mv FROM TO" -- ftp host mv a
expect 64 err "inetcall ftp: usage: inetcall ftp HOST[:PORT] pwd" -- ftp host pwd x
expect 64 err "--passive and --active exclude each other" -- ftp host pwd --active --passive
expect 64 err "inetcall ftp: --tls and --tls-implicit exclude each other" -- ftp host pwd --tls --tls-implicit
expect 64 err "inetcall ftp: --cacert, --server-name and --insecure need --tls or --tls-implicit" -- ftp host pwd --insecure
expect 64 err "inetcall ftp: --port: '70000' is no port from 1 to 65535" -- ftp host pwd --port 70000
expect 64 err "inetcall ftp: missing argument" -- ftp
expect 64 err "inetcall ftp: missing action" -- ftp host
expect 7 err "cannot read the password file" -- ftp host pwd --password-file "$tmp/none"
expect 7 err "inetcall: $tmp/none.bin: cannot read: " -- ftp no-such-host.invalid put "$tmp/none.bin"
expect 7 err "inetcall: $tmp: cannot read: " -- ftp no-such-host.invalid put "$tmp"
expect 64 err "inetcall mail: unknown action 'post' (send)" -- mail post
expect 64 err "inetcall mail: --server is required" -- mail send --from a@x.test --to b@x.test
expect 64 err "inetcall mail: --from is required" -- mail send --server s --to b
expect 64 err "inetcall mail: --to is required" -- mail send --server s --from a
expect 64 err "inetcall mail: --attach: 'a;b' holds a ';'" -- mail send --server s --from a@x.test --to b@x.test --attach "a;b"
mail=(mail send --server 127.0.0.1 --from a@x.test --to b@x.test)
expect 64 err "inetcall mail: --tls and --tls-implicit exclude each other" -- "${mail[@]}" --tls --tls-implicit
expect 64 err "inetcall mail: --cacert, --server-name and --insecure need --tls or --tls-implicit" -- "${mail[@]}" --insecure
expect 64 err "inetcall mail: --port: '70000' is no port from 1 to 65535" -- "${mail[@]}" --port 70000
INETCALL_PASSWORD= expect 64 err "inetcall mail: the login to ann at 127.0.0.1 needs a password: put it in ~/.netrc" -- "${mail[@]}" --user ann
expect 7 err "cannot read the password file" -- "${mail[@]}" --user ann --password-file "$tmp/none"
expect 64 err "inetcall telnet: '0' is not a port (1 to 65535)" -- telnet host 0
expect 64 err "inetcall telnet: missing argument" -- telnet host
expect 64 err "--line-end: 'crlf2' is not crlf, lf, cr or none" -- telnet host 23 --line-end crlf2
expect 7 err "cannot read the script" -- telnet host 23 --script "$tmp/none"
printf 'wait a\nsned b\n' >"$tmp/bad.script"
expect 1 err "line 2: expected 'wait TEXT', 'send TEXT', 'password' or a '#' comment" -- telnet host 23 --script "$tmp/bad.script"

# A script never replies before its wait text came, nor past a wait that failed: it stops there,
# naming the step. The server of the test's own sends its texts, then logs every byte it gets.
cat >"$tmp/telnetd.py" <<'PY'
import signal, socket, sys
signal.alarm(60)  # bounded, whatever happens to the test
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
connection, _ = server.accept()
with open(sys.argv[1], "wb") as log:
    try:  # the client may stop reading and close before all of it went
        for text in sys.argv[2:]:
            connection.sendall(b"y" * int(text[1:]) if text[0] == "#" else text.encode().decode("unicode_escape").encode())
    except OSError:
        pass
    while True:
        try:
            data = connection.recv(65536)
        except OSError:
            break
        if not data:
            break
        log.write(data)
        log.flush()
PY
# telnet_case SCRIPT STATUS STDERR SEEN -- TEXT...: the server sends each TEXT ("#N": N bytes of
# y); the client's status and stderr, and exactly SEEN at the server.
telnet_case() {
    local script=$1 status=$2 message=$3 seen=$4
    shift 5
    printf '%b' "$script" >"$tmp/t.script"
    rm -f "$tmp/t.log"
    python3 "$tmp/telnetd.py" "$tmp/t.log" "$@" >"$tmp/t.port" &
    local server=$!
    for _ in $(seq 1 100); do [[ -s $tmp/t.port ]] && break; sleep 0.05; done
    INETCALL_PASSWORD=TopSecret42 expect "$status" err "$message" -- telnet 127.0.0.1 "$(cat "$tmp/t.port")" \
        --script "$tmp/t.script" --timeout 500 --line-end lf
    wait "$server" 2>/dev/null
    local got
    got=$(cat -v "$tmp/t.log" 2>/dev/null)
    if [[ $got != "$seen" ]]; then
        echo "FAIL: telnet script '$script': the server got '$got' (want '$seen')"
        failures=$((failures + 1))
    fi
}
telnet_case 'wait $ \nsend cat motd\nwait Password: \npassword\nwait $ \nsend exit\n' 4 \
    "inetcall: script step 2 of 3, waiting for 'Password: ': the transcript is full (1 MiB) and the text has not come" \
    "cat motd" -- '$ ' '#1100000'
telnet_case 'wait $ \nsend cat motd\nwait Password: \npassword\nwait $ \nsend exit\n' 4 \
    "inetcall: script step 2 of 3, waiting for 'Password: ': the transcript is full (1 MiB) and the text has not come" \
    "cat motd" -- '$ ' '#1100000' 'Password: '
telnet_case 'wait login:\nsend ann\nwait never\n' 4 \
    "inetcall: script step 2 of 2, waiting for 'never': the transcript is full" "ann" -- 'login:' '#1100000'
telnet_case 'wait Last login\nwait \\n\nsend ls\n' 4 \
    "inetcall: script step 2 of 2, waiting for '\\n': Operation timed out (-3)" "" -- 'Last login: today'
telnet_case 'wait a\nwait \\n\n' 4 "inetcall: script step 2 of 2, waiting for '\\n': Operation timed out (-3)" "" -- 'a'
telnet_case 'wait a\nsend b\nwait c\nsend d\n' 0 "" "b
d" -- 'a' 'c'

# The exit status of an FTP action by the server's reply, against a server of the test's own:
# ftpd.py LOG 'VERB=REPLY'... answers each command by its rule (else a default) and logs the lines.
cat >"$tmp/ftpd.py" <<'PY'
import signal, socket, sys
signal.alarm(60)  # bounded, whatever happens to the test
rules = {"USER": "331 pw", "PASS": "230 ok", "PWD": '257 "/" is cwd', "QUIT": "221 bye", "TYPE": "200 ok",
         "FEAT": "211 no features", "OPTS": "200 ok", "EPSV": "502 no"}
rules.update(arg.split("=", 1) for arg in sys.argv[2:])
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
connection, _ = server.accept()
stream = connection.makefile("rwb")
stream.write(rules.get("GREETING", "220 hi").encode() + b"\r\n")
stream.flush()
with open(sys.argv[1], "wb") as log:
    for line in stream:
        log.write(line)
        log.flush()
        verb = line.split(b" ")[0].strip().upper().decode()
        stream.write(rules.get(verb, "502 no").encode() + b"\r\n")
        stream.flush()
        if verb == "QUIT" or rules.get(verb, "").startswith("421"):
            break
PY
# scripted STATUS STDERR 'VERB=REPLY'... -- ARGS: the client's status and stderr with the server
# (GREETING= its first line) in the place of the argument "@"; its log stays in $tmp/f.log.
scripted() {
    local status=$1 message=$2 rules=() words=()
    shift 2
    while [[ $1 != -- ]]; do rules+=("$1"); shift; done
    shift
    python3 "$tmp/ftpd.py" "$tmp/f.log" "${rules[@]}" >"$tmp/f.port" &
    local server=$!
    for _ in $(seq 1 100); do [[ -s $tmp/f.port ]] && break; sleep 0.05; done
    for word in "$@"; do [[ $word == @ ]] && word=127.0.0.1:$(cat "$tmp/f.port"); words+=("$word"); done
    expect "$status" err "$message" -- "${words[@]}" --timeout 2000
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    rm -f "$tmp/f.port"
}

export INETCALL_PASSWORD=secret
scripted 9 "inetcall: pwd: " PWD="550 no folder" -- ftp @ --user u pwd
scripted 6 "inetcall: mkdir x: the server answered 553 bad name" MKD="553 bad name" -- ftp @ --user u mkdir x
scripted 6 "inetcall: mkdir x: the server answered 450 busy" MKD="450 busy" -- ftp @ --user u mkdir x
scripted 9 "inetcall: mkdir x: the server answered 502 no" -- ftp @ --user u mkdir x
scripted 2 "inetcall: mkdir x: the server answered 421 closing" MKD="421 closing" -- ftp @ --user u mkdir x
scripted 0 "" MKD='257 "x" made' -- ftp @ --user u mkdir x
scripted 6 "inetcall: rm x: the server answered 553 bad name" DELE="553 bad name" -- ftp @ --user u rm x
scripted 6 "inetcall: rmdir x: the server answered 450 busy" RMD="450 busy" -- ftp @ --user u rmdir x
scripted 6 "inetcall: ls x: the server answered 450 busy" CWD="450 busy" -- ftp @ --user u ls x
scripted 6 "inetcall: ls x: the server answered 553 bad" CWD="553 bad" -- ftp @ --user u ls x
scripted 6 "inetcall: mv a: the server answered 550 no" RNFR="350 go on" RNTO="550 no" -- ftp @ --user u mv a b
scripted 6 "inetcall: mv a: the server answered 450 busy" RNFR="450 busy" -- ftp @ --user u mv a b
scripted 0 "" RNFR="350 go on" RNTO="250 done" -- ftp @ --user u mv a b
grep -q "^RNTO b" "$tmp/f.log" || { echo "FAIL: mv sent no RNTO: $(cat "$tmp/f.log")"; failures=$((failures + 1)); }
# A server closing down (421) is the status of a lost connection for mail as for FTP; a POP3
# mailbox in use or a system failure at the login (RFC 3206) is no refused login.
smtp=(EHLO="250 hi" MAIL="250 ok" RCPT="250 ok")
scripted 2 "inetcall: MAIL FROM:<a@x.test>: 421 closing" "${smtp[@]}" MAIL="421 closing" \
    -- mail send --from a@x.test --to b@x.test --server @
scripted 2 "inetcall: greeting: 421 busy" GREETING="421 busy" -- mail send --from a@x.test --to b@x.test --server @
scripted 9 "inetcall: b@x.test refused: 550 no" "${smtp[@]}" RCPT="550 no" -- mail send --from a@x.test --to b@x.test --server @
pop3=(GREETING="+OK hi" CAPA="-ERR" USER="+OK" QUIT="+OK bye")
for reply in "-ERR [IN-USE] locked" "-ERR [SYS/TEMP] try later"; do
    scripted 9 "inetcall: PASS ****: $reply" "${pop3[@]}" PASS="$reply" -- pop3 @ list --user u
done
scripted 5 "inetcall: PASS ****: -ERR [AUTH] bad" "${pop3[@]}" PASS="-ERR [AUTH] bad" -- pop3 @ list --user u
unset INETCALL_PASSWORD
# The anonymous login sends its own password, never that of a netrc entry without a login; a
# password file that is empty is no password.
mkdir -p "$tmp/anon"
printf 'machine 127.0.0.1 password onlypw\n' >"$tmp/anon/netrc"
chmod 0600 "$tmp/anon/netrc"
scripted 0 "" -- ftp @ pwd --netrc-file "$tmp/anon/netrc"
grep -q "^PASS anonymous@" "$tmp/f.log" && ! grep -q onlypw "$tmp/f.log" ||
    { echo "FAIL: the anonymous login: $(tr -d '\r' <"$tmp/f.log")"; failures=$((failures + 1)); }
# Nor a password of the environment or of a password file, when anonymous stands in for a missing user.
: >"$tmp/anon/empty-netrc"
chmod 0600 "$tmp/anon/empty-netrc"
printf 'filepw\n' >"$tmp/anon/pwfile"
INETCALL_PASSWORD=envpw scripted 0 "" -- ftp @ pwd --netrc-file "$tmp/anon/empty-netrc"
grep -q "^PASS anonymous@" "$tmp/f.log" && ! grep -q envpw "$tmp/f.log" ||
    { echo "FAIL: the anonymous login took the environment's password: $(tr -d '\r' <"$tmp/f.log")"; failures=$((failures + 1)); }
scripted 0 "" -- ftp @ pwd --netrc-file "$tmp/anon/empty-netrc" --password-file "$tmp/anon/pwfile"
grep -q "^PASS anonymous@" "$tmp/f.log" && ! grep -q filepw "$tmp/f.log" ||
    { echo "FAIL: the anonymous login took the password file's: $(tr -d '\r' <"$tmp/f.log")"; failures=$((failures + 1)); }
: >"$tmp/anon/empty"
printf '\n' >"$tmp/anon/newline"
for file in empty newline; do
    expect 7 err "inetcall: $tmp/anon/$file: the password file holds no password" -- ftp 127.0.0.1:1 pwd --user ann \
        --password-file "$tmp/anon/$file"
done

# The versions and the TLS provider.
provider=OpenSSL
[[ ${INETCALL_TARGET:-} == win32 ]] && provider=Schannel
expect 0 out "inetcall 0." -- --version
expect 0 out "TLS: $provider" -- --version

# URLs where a host goes: their faults are usage errors, found before any connection.
expect 64 err "a password in a URL stays in the shell's history" -- ftp "ftp://ann:secret@host/x" get
expect 64 err= "inetcall ftp: 'ftp://...': a password in a URL stays in the shell's history and the process list; put it in ~/.netrc, a --password-file or INETCALL_PASSWORD, or type it when asked
try 'inetcall ftp --help'" -- ftp "ftp://ann:secret@host/x" get
expect 64 err "inetcall pop3: 'pop3://...': a password in a URL" -- pop3 "pop3://ann:pw@host" list
expect 64 err "inetcall mail: 'smtps://...': a password in a URL" -- mail send --server "smtps://ann:pw@host" --from a@x.test --to b@x.test
for row in "pop3://host/x|this command takes ftp:// or ftps:// URLs" \
    "ftp://host:99999/|the port is not a number from 1 to 65535" "ftp://host:/x|the port is not a number" \
    "::1|an IPv6 address goes in brackets" "ftp://[::1/x|the IPv6 address lacks its ']'" \
    "ftp://[::1]x/|':PORT' or nothing follows ']'" "ftp:///x|names no host" \
    "ftp://host/a%zz|the path is too long or holds a broken escape, NUL, CR or LF" \
    "ftp://host/a%0d%0aDELE%20b|holds a broken escape, NUL, CR or LF" "ftp://host/a%00|NUL, CR or LF" \
    "ftp://@host/x|the user name is empty"; do
    expect 64 err "${row#*|}" -- ftp "${row%%|*}" get
done
expect 64 err "inetcall ftp: pwd takes no path in the URL" -- ftp ftp://host/x pwd
expect 64 err "inetcall ftp: --tls and a URL of the secure scheme (TLS from the first byte) exclude each other" \
    -- ftp ftps://host/x --tls
expect 64 err "inetcall pop3: a pop3:// URL takes no path" -- pop3 pop3://u@host/1 list
expect 64 err "inetcall pop3: 'smtp://host': this command takes pop3:// or pop3s:// URLs" -- pop3 smtp://host list --user u
expect 64 err "inetcall mail: an smtp:// URL takes no path" -- mail send --server smtp://host/x --from a@x.test --to b@x.test
expect 64 err "inetcall telnet: a telnet:// URL is telnet://HOST[:PORT], with no user or path" -- telnet telnet://u@host
expect 64 err "inetcall telnet: the port goes in the URL" -- telnet telnet://host:23 24
expect 64 err "inetcall telnet: missing argument PORT (or a telnet:// URL)" -- telnet host
# -v is --verbose where a family has it; elsewhere an unknown option.
expect 64 err "unknown option '-v' (options are spelt --name)" -- resolve -v localhost
expect 64 err "inetcall ftp: put - needs the REMOTE name" -- ftp host put -
expect 64 err "inetcall ftp: --continue goes with get and put" -- ftp host ls --continue
expect 64 err "inetcall ftp: --continue needs a local file, not '-'" -- ftp host put - x --continue

# With a URL's path in the remote's place the usage says so, not the form without the URL.
expect 64 err "inetcall ftp: the URL's path 'f/' names the remote of put, so it takes no other: usage: inetcall ftp ftp://HOST/REMOTE put LOCAL" \
    -- ftp ftp://host/f/ put a.bin b.bin
expect 64 err "inetcall ftp: the URL's path 'f' names the remote of put" -- ftp ftp://host/f put - name
expect 64 err "inetcall ftp: the URL's path 'a' names the remote of mv: usage: inetcall ftp ftp://HOST/FROM mv TO" -- ftp ftp://host/a mv
expect 64 err "inetcall ftp: the URL's path 'a' names the remote of get, so it takes no other: usage: inetcall ftp ftp://HOST/REMOTE get [LOCAL]" \
    -- ftp ftp://host/a get b c
# One time-out default for every family that talks to a server, stated in its help.
for family in ftp mail pop3 telnet; do
    expect 0 out "the time-out of every wait in milliseconds, 1 or more (default 30000)" -- "$family" --help
done
# 0 would be the library's default of minutes: refused before anything is done.
for line in "ftp 127.0.0.1 pwd" "mail send --server 127.0.0.1 --from a@x.test --to b@x.test" "pop3 127.0.0.1 list --user u" \
    "telnet 127.0.0.1 23"; do
    # shellcheck disable=SC2086
    expect 64 err "inetcall ${line%% *}: --timeout: 0 is no time-out (1 to 2147483647 ms)" -- $line --timeout 0
done
expect 64 err "inetcall ping: --timeout: 0 is no time-out" -- ping 127.0.0.1 --timeout 0
expect 64 err "inetcall ping: '0' is not a number of milliseconds" -- ping 127.0.0.1 0
expect 0 out "--server-name NAME" -- pop3 --help
expect 64 err "inetcall pop3: --cacert, --server-name and --insecure need --tls or --tls-implicit" \
    -- pop3 host list --user u --server-name localhost
expect 64 err "inetcall ftp: --server-name needs a name" -- ftp host pwd --tls --server-name=

# A login never goes out with a password silently left empty: with none given and no terminal to
# ask on, nothing is sent.
mkdir -p "$tmp/home"
HOME=$tmp/home INETCALL_PASSWORD= expect 64 err "inetcall ftp: the login to ann at 127.0.0.1 needs a password" \
    -- ftp 127.0.0.1:1 pwd --user ann
HOME=$tmp/home INETCALL_PASSWORD= expect 64 err "inetcall pop3: the login to bob at 127.0.0.1 needs a password" \
    -- pop3 pop3://bob@127.0.0.1:1 list
HOME=$tmp/home INETCALL_PASSWORD= expect 64 err "inetcall pop3: --user is required (or a user in the URL or ~/.netrc)" \
    -- pop3 127.0.0.1:1 list
printf 'wait login:\npassword\n' >"$tmp/password.script"
HOME=$tmp/home INETCALL_PASSWORD= expect 64 err "inetcall telnet: the login to 127.0.0.1 needs a password" \
    -- telnet 127.0.0.1 1 --script "$tmp/password.script"
# A netrc file that others may read is refused, as the ftp command refuses it (posix modes only).
if [[ ${INETCALL_TARGET:-} != win32 ]]; then
    printf 'machine 127.0.0.1 login ann password secret\n' >"$tmp/home/.netrc"
    chmod 0644 "$tmp/home/.netrc"
    HOME=$tmp/home expect 7 err "inetcall: $tmp/home/.netrc: readable by others (mode 0644), so it is not used; 'chmod 600' it" \
        -- ftp 127.0.0.1:1 pwd
    chmod 0600 "$tmp/home/.netrc"
    # Taken when private: the login goes on to the connection, which is refused.
    HOME=$tmp/home expect 2 err "Cannot connect to FTP server (-9)" -- ftp 127.0.0.1:1 pwd
    rm "$tmp/home/.netrc"
fi

# --netrc-file names the netrc file; with -v a missing one is said.
printf 'machine 127.0.0.1 login ann password secret\n' >"$tmp/netrc"
chmod 0600 "$tmp/netrc"
HOME=$tmp/home INETCALL_PASSWORD= expect 2 err "Cannot connect to FTP server (-9)" -- ftp 127.0.0.1:1 pwd --netrc-file "$tmp/netrc"
HOME=$tmp/home INETCALL_PASSWORD= expect 2 err "System socket error (-4)" -- pop3 127.0.0.1:1 list --netrc-file "$tmp/netrc"
expect 7 err "inetcall: $tmp/none.netrc: cannot read the netrc file: " -- ftp 127.0.0.1:1 pwd --netrc-file "$tmp/none.netrc"
HOME=$tmp/home expect 2 err "* no netrc file (looked for " -- ftp 127.0.0.1:1 pwd -v
# A --netrc-file that cannot be used is an error wherever it is given, also where no login is made;
# an empty one (/dev/null) holds no entries and no secret.
printf 'wait x\n' >"$tmp/nologin.script"
for line in "mail send --server 127.0.0.1:1 --from a@x.test --to b@x.test" "telnet 127.0.0.1 1 --script $tmp/nologin.script"; do
    # shellcheck disable=SC2086
    expect 7 err "inetcall: $tmp/none.netrc: cannot read the netrc file: " -- $line --netrc-file "$tmp/none.netrc"
done
expect 7 err "inetcall: $tmp: cannot read the netrc file: " -- ftp 127.0.0.1:1 pwd --netrc-file "$tmp"
INETCALL_PASSWORD=x expect 2 err "Cannot connect to FTP server (-9)" -- ftp 127.0.0.1:1 pwd --user u --netrc-file /dev/null
head -c 1048577 /dev/zero | tr '\0' ' ' >"$tmp/big.netrc"
chmod 0600 "$tmp/big.netrc"
expect 7 err= "inetcall: $tmp/big.netrc: the netrc file is over 1 MiB" -- ftp 127.0.0.1:1 pwd --netrc-file "$tmp/big.netrc"
HOME=$tmp/home INETCALL_PASSWORD=secret expect 2 err "* no netrc file (looked for " -- pop3 127.0.0.1:1 list -v --user u
if [[ ${INETCALL_TARGET:-} != win32 ]]; then
    HOME=$tmp/home expect 2 err= "* no netrc file (looked for ~/.netrc)
inetcall: 127.0.0.1:1: Cannot connect to FTP server (-9)
inetcall: connect to 127.0.0.1 port 1 failed within 30000 ms (127.0.0.1: connection refused)" -- ftp 127.0.0.1:1 pwd -v
    chmod 0644 "$tmp/netrc"
    expect 7 err "inetcall: $tmp/netrc: readable by others (mode 0644), so it is not used" -- ftp 127.0.0.1:1 pwd --netrc-file "$tmp/netrc"
fi

# One exit status per cause of failure that needs no real server.
export INETCALL_PASSWORD=secret
expect 3 err "inetcall: no-such-host.invalid: Cannot connect to FTP server (-9)" -- ftp no-such-host.invalid pwd
expect 3 err "inetcall: no-such-host.invalid:" -- pop3 pop3://u@no-such-host.invalid list
expect 3 err "inetcall: no-such-host.invalid: Host not found (-31)" -- mail send --server smtp://no-such-host.invalid \
    --from a@x.test --to b@x.test
expect 1 err "inetcall: 127.0.0.1:1: Invalid parameter (-1)" -- mail send --server 127.0.0.1:1 --from a@x.test \
    --to b@x.test --charset iso-2022-jp
expect 3 err "inetcall: no-such-host.invalid: Cannot connect to telnet server (-22)" -- telnet telnet://no-such-host.invalid
expect 2 err "inetcall: 127.0.0.1:1: Cannot connect to FTP server (-9)" -- ftp ftp://127.0.0.1:1/ ls
expect 2 err "inetcall: 127.0.0.1:1: System socket error (-4)" -- pop3 127.0.0.1:1 list --user u
expect 2 err "inetcall: 127.0.0.1: Cannot connect to telnet server (-22)
inetcall: connect to 127.0.0.1 port 1 failed within 30000 ms (127.0.0.1: connection refused)" -- telnet telnet://127.0.0.1:1
# Two listeners of the test's own: one that never says a word, one that answers in plain text.
cat >"$tmp/listen.py" <<'PY'
import signal, socket, sys, threading
signal.alarm(120)  # bounded, whatever happens to the test
words = sys.argv[1].encode().decode("unicode_escape").encode()
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
kept = []
while True:
    connection, _ = server.accept()
    kept.append(connection)
    if words:
        connection.sendall(words)
PY
python3 "$tmp/listen.py" "" >"$tmp/silent.port" &
silent=$!
python3 "$tmp/listen.py" '+OK plain text\r\n' >"$tmp/plain.port" &
plain=$!
for _ in $(seq 1 100); do [[ -s $tmp/silent.port && -s $tmp/plain.port ]] && break; sleep 0.05; done
silentPort=$(cat "$tmp/silent.port") plainPort=$(cat "$tmp/plain.port")
expect 4 err "inetcall: 127.0.0.1:$silentPort: Operation timed out (-3)" -- ftp "ftp://127.0.0.1:$silentPort/" ls --timeout 300
expect 4 err "Operation timed out (-3)" -- pop3 "127.0.0.1:$silentPort" list --user u --timeout 300
expect 8 err "inetcall: 127.0.0.1:$plainPort: The TLS handshake failed (-37)" -- pop3 "pop3s://u@127.0.0.1:$plainPort" list \
    --insecure --timeout 2000

# Ctrl-C while nothing moves: an FTP server whose download stops after its first 64 KiB (it answers
# ABOR), and the silent listener during the login. The client exits with 130 within a second (2 s
# asserted), says "cancelled", and removes the download's part unless --continue keeps it.
cat >"$tmp/stall.py" <<'PY'
import signal, socket, sys, threading
signal.alarm(120)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
def session(control):
    data = None
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    reader = control.makefile("rb")
    control.sendall(b"220 stalling\r\n")
    kept = []
    for line in reader:
        verb = line.decode().strip().split(" ")[0].upper()
        replies = {"USER": "331 pass", "PASS": "230 in", "TYPE": "200 type", "SIZE": "213 10000000",
                   "EPSV": "229 here (|||%d|)" % port, "PASV": "227 here (127,0,0,1,%d,%d)" % (port >> 8, port & 255),
                   "ABOR": "426 aborted\r\n226 ABOR done", "QUIT": "221 bye"}
        if verb == "RETR":
            data, _ = listener.accept()
            kept.append(data)
            control.sendall(b"150 sending\r\n")
            data.sendall(b"x" * 65536)  # then nothing more
            continue
        control.sendall((replies.get(verb, "200 ok") + "\r\n").encode())
        if verb == "QUIT":
            break
    control.close()
while True:
    connection, _ = server.accept()
    threading.Thread(target=session, args=(connection,), daemon=True).start()
PY
python3 "$tmp/stall.py" >"$tmp/stall.port" &
stall=$!
for _ in $(seq 1 100); do [[ -s $tmp/stall.port ]] && break; sleep 0.05; done
stallPort=$(cat "$tmp/stall.port")
# interrupt WATCHED ARGS...: runs the client in $tmp, sends SIGINT once WATCHED exists (or at
# once for an empty name) and a moment has passed; prints its status and the seconds it took to end.
interrupt() {
    local watched=$1 pid start
    shift
    if [[ ${INETCALL_TARGET:-} == win32 ]]; then
        (cd "$tmp" && exec wine "$client" "$@" >/dev/null 2>"$tmp/interrupted.err") &
    else
        (cd "$tmp" && exec "$client" "$@" >/dev/null 2>"$tmp/interrupted.err") &
    fi
    pid=$!
    for _ in $(seq 1 200); do
        [[ -z $watched || -s $tmp/$watched ]] && break
        sleep 0.025
    done
    sleep 0.6
    start=$(date +%s%N)
    kill -INT "$pid"
    wait "$pid"
    echo "$? $((($(date +%s%N) - start) / 1000000))"
}
interrupted_ok() {  # interrupted_ok WHAT "STATUS MS" TEXT
    local status=${2% *} ms=${2#* } err
    err=$(tr -d '\r' <"$tmp/interrupted.err")
    if [[ $status != 130 || $ms -ge 2000 || $err != *"$3"* || $err == *"progress callback"* ]]; then
        echo "FAIL: Ctrl-C $1: status $status after $ms ms, stderr: $err"
        failures=$((failures + 1))
    fi
}
export INETCALL_PASSWORD=secret
result=$(interrupt stalled.bin.part ftp "ftp://u@127.0.0.1:$stallPort/stalled.bin" get --timeout 30000)
interrupted_ok "in a stalled get" "$result" "inetcall: get stalled.bin: cancelled"
[[ ! -e $tmp/stalled.bin.part && ! -e $tmp/stalled.bin ]] || { echo "FAIL: a cancelled get left a file"; failures=$((failures + 1)); }
result=$(interrupt stalled.bin.part ftp "ftp://u@127.0.0.1:$stallPort/stalled.bin" get --continue --timeout 30000)
interrupted_ok "in a stalled get --continue" "$result" "cancelled"
[[ $(stat -c %s "$tmp/stalled.bin.part" 2>/dev/null) == 65536 ]] ||
    { echo "FAIL: get --continue kept no part of 65536 bytes"; failures=$((failures + 1)); }
rm -f "$tmp/stalled.bin.part"
result=$(interrupt "" ftp "ftp://u@127.0.0.1:$silentPort/" ls --timeout 30000)
interrupted_ok "during a stalled login" "$result" "cancelled"
kill "$stall" "$silent" "$plain"
wait "$stall" "$silent" "$plain" 2>/dev/null
unset INETCALL_PASSWORD

# Without --tls the user chose plain text: a login goes to a server off loopback too (192.0.2.10,
# an address of the test namespace's own device), and the client says once that the password
# travels unencrypted. The server answers every POP3 command with +OK (STAT: an empty mailbox).
if [[ -n ${INETCALL_NETNS:-} ]]; then
    cat >"$tmp/pop3.py" <<'PY'
import socket, sys
server = socket.create_server(("192.0.2.10", 0))
print(server.getsockname()[1], flush=True)
server.settimeout(20)
connection, _ = server.accept()
connection.settimeout(20)
stream = connection.makefile("rwb")
stream.write(b"+OK ready\r\n")
stream.flush()
for line in stream:
    verb = line.split()[0].upper() if line.split() else b""
    sys.stderr.write(line.decode("latin-1"))
    stream.write(b"+OK 0 0\r\n" if verb == b"STAT" else b"+OK\r\n")
    stream.flush()
    if verb == b"QUIT":
        break
PY
    python3 "$tmp/pop3.py" >"$tmp/pop3.port" 2>"$tmp/pop3.seen" &
    pop3=$!
    for _ in $(seq 1 100); do [[ -s $tmp/pop3.port ]] && break; sleep 0.05; done
    INETCALL_PASSWORD=s3cret expect 0 err "inetcall: without --tls the password travels unencrypted" -- \
        pop3 "192.0.2.10:$(cat "$tmp/pop3.port")" list --user u
    if [[ $(grep -c unencrypted "$tmp/err") != 1 ]] || ! grep -q "^PASS s3cret" "$tmp/pop3.seen"; then
        echo "FAIL: the note once and the login at the server: $(cat "$tmp/err") / $(cat "$tmp/pop3.seen")"
        failures=$((failures + 1))
    fi
    kill "$pop3" 2>/dev/null
    wait "$pop3" 2>/dev/null
    # A mail's login the same (nothing listens on port 1 there: the connection is refused).
    INETCALL_PASSWORD=secret expect 2 err "inetcall: without --tls the password travels unencrypted" \
        -- mail send --server 192.0.2.10:1 --from a@x.test --to b@x.test --user ann
fi

finish
