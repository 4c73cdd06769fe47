#!/usr/bin/env bash
# The command-line client against the real servers of tests/servers: each block runs when its
# server's settings are in the environment (tests/servers/run.sh); with none of them the test is
# skipped (status 77).
#   cli_servers.sh CLIENT TOUR NEWEST   (INETCALL_TARGET=win32: the Windows builds, run under wine)
# TOUR is the guide's program (docs/examples/tour.c), run last against the same servers; NEWEST is
# docs/mail.md's (docs/examples/newest_mail.c), run on the POP3 server's MIME mail.
set -uo pipefail
client=$1
tour=$2
newest=${3:-}
source "$(dirname "$0")/cli_lib.sh"
ran=0

# The netrc file the client reads: ~/.netrc with HOME set to $tmp/home; wine gives the Windows
# program no HOME, so there it is the _netrc of the prefix's user profile (%USERPROFILE%).
mkdir -p "$tmp/home"
netrc=$tmp/home/.netrc
[[ ${INETCALL_TARGET:-} == win32 ]] && netrc=${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/_netrc
export HOME=$tmp/home
trap 'rm -rf "$tmp"; [[ ${INETCALL_TARGET:-} == win32 ]] && rm -f "$netrc"' EXIT

if [[ -n ${INETCALL_FTP_HOST:-} ]]; then
    ran=1
    export INETCALL_PASSWORD=$INETCALL_FTP_PASSWORD
    ftp=(ftp "$INETCALL_FTP_HOST:$INETCALL_FTP_PORT" --user "$INETCALL_FTP_USER")
    # A file with every byte value and bare CR and LF, which the ASCII type keeps as they are too.
    { for _ in $(seq 1 300); do printf '%b' "$(printf '\\x%02x' $(seq 0 255))"; printf 'a\rb\nc\r\n'; done; } >"$tmp/up.bin"
    cd "$tmp"
    expect 0 out= "$INETCALL_FTP_HOME" -- "${ftp[@]}" pwd
    expect 0 out= "" -- "${ftp[@]}" mkdir cli
    # Refusals after the login are no refused login: a folder that exists (MKD 550) and a file
    # that cannot be made (STOR 553) are remote ones that cannot be used.
    expect 6 err "inetcall: mkdir cli: " -- "${ftp[@]}" mkdir cli
    expect 6 err "inetcall: put up.bin: " -- "${ftp[@]}" put up.bin no/such/folder/up.bin
    # A login with no user given is the anonymous one, which this server refuses: the client says so.
    INETCALL_PASSWORD= expect 5 err "inetcall: no user was given (--user, the URL or the netrc file), so the login was anonymous" \
        -- ftp "$INETCALL_FTP_HOST:$INETCALL_FTP_PORT" pwd
    expect 0 out= "up.bin -> cli/one.bin (78900 bytes)" -- "${ftp[@]}" put up.bin cli/one.bin
    expect 0 out= "" -- "${ftp[@]}" put up.bin cli/two.bin --active --ascii --quiet
    cmp -s up.bin "$INETCALL_FTP_HOME/cli/two.bin" || { echo "FAIL: the uploaded file differs"; failures=$((failures + 1)); }
    expect 0 out= "cli/one.bin -> one.bin (78900 bytes)" -- "${ftp[@]}" get cli/one.bin
    expect 0 out= "cli/two.bin -> back.bin (78900 bytes)" -- "${ftp[@]}" get cli/two.bin back.bin --active
    expect 0 out= "./
../
one.bin
two.bin" -- "${ftp[@]}" ls cli
    expect 0 out "../
cli/" -- "${ftp[@]}" ls --active
    expect 0 out= "215 UNIX Type: L8" -- "${ftp[@]}" raw SYST
    expect 0 out "78900 " -- "${ftp[@]}" raw "LIST cli/two.bin" --receive
    expect 9 out= "550 Could not get file size." -- "${ftp[@]}" raw "SIZE cli/none"
    expect 6 err "inetcall: get cli/none: A file error occurred in an FTP function (-13)
inetcall: RETR cli/none: 550 Failed to open file." -- "${ftp[@]}" get cli/none
    # A failed download leaves nothing behind, neither the file nor its part.
    [[ ! -e none && ! -e none.part ]] || { echo "FAIL: a failed get left a file"; failures=$((failures + 1)); }
    for file in one.bin back.bin; do
        cmp -s up.bin "$file" || { echo "FAIL: the downloaded $file differs"; failures=$((failures + 1)); }
    done
    expect 7 err "inetcall: no/such/folder/x.part: cannot write: " -- "${ftp[@]}" get cli/one.bin no/such/folder/x
    # A local file that fails mid-transfer is a local fault (7) with the library's detail, not a
    # remote one: here the file size limit stands for a full disk (posix only).
    if [[ ${INETCALL_TARGET:-} != win32 ]]; then
        head -c 300000 /dev/zero >"$INETCALL_FTP_HOME/cli/big.bin"
        chmod 0644 "$INETCALL_FTP_HOME/cli/big.bin"
        printf '#!/usr/bin/env bash\ntrap "" XFSZ\nulimit -f 64\nexec "%s" "$@"\n' "$client" >"$tmp/small-disk"
        chmod +x "$tmp/small-disk"
        client=$tmp/small-disk expect 7 err "inetcall: big.bin.part: the local file cannot be written (File too large)" \
            -- "${ftp[@]}" get cli/big.bin
        [[ ! -e big.bin.part ]] || { echo "FAIL: the failed get left big.bin.part"; failures=$((failures + 1)); }
        rm -f "$INETCALL_FTP_HOME/cli/big.bin"
    fi
    # get - and put - cut by the server (the instance that ends a session whose data stalls for a
    # second): the final reply's status, 2 for its 421.
    if [[ -n ${INETCALL_FTP_CUT_PORT:-} ]]; then
        cut=(ftp "$INETCALL_FTP_HOST:$INETCALL_FTP_CUT_PORT" --user "$INETCALL_FTP_USER")
        head -c 20000000 /dev/zero >"$INETCALL_FTP_HOME/cli/cut.bin"
        chmod 0644 "$INETCALL_FTP_HOME/cli/cut.bin"
        run "${cut[@]}" get cli/cut.bin - 2>"$tmp/err" | { sleep 4; cat >/dev/null; }
        code=${PIPESTATUS[0]}
        [[ $code == 2 ]] && grep -q "the server answered 421" "$tmp/err" ||
            { echo "FAIL: get - cut: status $code, $(cat "$tmp/err")"; failures=$((failures + 1)); }
        { head -c 100000 /dev/zero; sleep 2.5; head -c 1000 /dev/zero; } | run "${cut[@]}" put - cli/cut-up.bin 2>"$tmp/err"
        code=${PIPESTATUS[1]}
        [[ $code == 2 ]] && grep -q "421" "$tmp/err" ||
            { echo "FAIL: put - cut: status $code, $(cat "$tmp/err")"; failures=$((failures + 1)); }
        rm -f "$INETCALL_FTP_HOME/cli/cut.bin" "$INETCALL_FTP_HOME/cli/cut-up.bin"
    fi
    # What cannot be written to standard output is a local fault too.
    for action in ls pwd "raw LIST --receive" "get cli/one.bin -"; do
        # shellcheck disable=SC2086
        run "${ftp[@]}" $action >/dev/full 2>"$tmp/err"
        code=$?
        if [[ $code != 7 ]] || ! grep -q "standard output: cannot write" "$tmp/err"; then
            echo "FAIL: ftp $action > /dev/full: status $code, $(cat "$tmp/err")"
            failures=$((failures + 1))
        fi
    done
    # On a terminal get and put draw the progress line on stderr; --quiet, or no terminal, none.
    if [[ ${INETCALL_TARGET:-} != win32 ]]; then
        for quiet in "" --quiet; do
            drawn=$(script -qec "$(printf '%q ' "$client" "${ftp[@]}" get cli/one.bin tty.bin $quiet)" /dev/null |
                tr '\r' '\n')
            line=0
            [[ $drawn == *"77.1 KiB / 77.1 KiB  100%"* ]] && line=1
            if [[ $line != $([[ -z $quiet ]] && echo 1 || echo 0) ]]; then
                echo "FAIL: get on a terminal ${quiet:-without --quiet}: $drawn"
                failures=$((failures + 1))
            fi
        done
        # Without --tls the one line on stderr is the note that the password travels unencrypted.
        expect 0 err= "inetcall: without --tls the password travels unencrypted" -- "${ftp[@]}" get cli/one.bin piped.bin
    fi
    expect 0 out= "" -- "${ftp[@]}" mv cli/one.bin cli/three.bin
    expect 0 out= "" -- "${ftp[@]}" rm cli/three.bin
    expect 0 out= "" -- "${ftp[@]}" rm cli/two.bin
    expect 0 out= "" -- "${ftp[@]}" rmdir cli
    expect 6 err "inetcall: rmdir cli: the server answered 550 " -- "${ftp[@]}" rmdir cli
    expect 6 err "inetcall: ls no-such-folder: A file error occurred in an FTP function (-13)" -- "${ftp[@]}" ls -l no-such-folder
    expect 7 err "inetcall: none.bin: cannot read: " -- "${ftp[@]}" put none.bin
    INETCALL_PASSWORD=wrong expect 5 err "inetcall: $INETCALL_FTP_HOST:$INETCALL_FTP_PORT: The server refused the login (-42)" -- "${ftp[@]}" pwd
    INETCALL_PASSWORD=wrong expect 5 err "inetcall: PASS ****: 530 Login incorrect." -- "${ftp[@]}" pwd

    # URLs: the path is the action's remote name; alone it means get, or ls with a final '/'.
    url=ftp://$INETCALL_FTP_USER@$INETCALL_FTP_HOST:$INETCALL_FTP_PORT
    expect 0 out= "" -- ftp "$url/url%20dir" mkdir
    expect 0 out= "up.bin -> url dir/up.bin (78900 bytes)" -- ftp "$url/url%20dir/" put up.bin
    expect 0 out= "" -- ftp "$url/url%20dir/up.bin" mv "url dir/url.bin"
    expect 0 out= "url dir/url.bin -> url.bin (78900 bytes)" -- ftp "$url/url%20dir/url.bin"
    expect 0 out= "./
../
url.bin" -- ftp "$url/url%20dir/"
    cmp -s up.bin url.bin || { echo "FAIL: the download by URL differs"; failures=$((failures + 1)); }
    # A second slash starts at the root: ftp://host// lists /; ftp://host/ lists the login folder.
    expect 0 out "tmp/" -- ftp "$url//"
    expect 0 out "url dir/" -- ftp "$url/"
    # IPv6 in brackets, where the servers listen on ::1 as well.
    if [[ -n ${INETCALL_FTP6_PORT:-} ]]; then
        expect 0 out= "url dir/url.bin -> url6.bin (78900 bytes)" -- \
            ftp "ftp://$INETCALL_FTP_USER@[::1]:$INETCALL_FTP6_PORT/url%20dir/url.bin" get url6.bin
        cmp -s up.bin url6.bin || { echo "FAIL: the download over IPv6 differs"; failures=$((failures + 1)); }
        # ls -l from the server's LIST: kind and permissions, size, time (UTC) and name.
        served="$INETCALL_FTP_HOME/url dir/url.bin"
        expect 0 out "$(printf '%s %12s  %-16s  %s' "$(stat -c %A "$served")" 78900 "$(date -u -r "$served" '+%Y-%m-%d %H:%M')" url.bin)" -- \
            ftp "ftp://$INETCALL_FTP_USER@[::1]:$INETCALL_FTP6_PORT/url%20dir/" ls -l -6
        expect 2 err "the options ask for IPv4 only" -- ftp "ftp://$INETCALL_FTP_USER@[::1]:$INETCALL_FTP6_PORT/" -4
    fi
    # '-': standard output for get, standard input for put.
    run ftp "$url/url%20dir/url.bin" get - >stdout.bin 2>"$tmp/err"
    cmp -s up.bin stdout.bin || { echo "FAIL: get - wrote other bytes: $(cat "$tmp/err")"; failures=$((failures + 1)); }
    stdin=up.bin expect 0 out= "- -> url dir/stdin.bin (78900 bytes)" -- "${ftp[@]}" put - "url dir/stdin.bin"
    cmp -s up.bin "$INETCALL_FTP_HOME/url dir/stdin.bin" || { echo "FAIL: put - stored other bytes"; failures=$((failures + 1)); }
    # get writes NAME.part and renames it when whole; --continue goes on from the part's end.
    head -c 1000 up.bin >cont.bin.part
    expect 0 out= "url dir/url.bin -> cont.bin (78900 bytes)" -- "${ftp[@]}" get "url dir/url.bin" cont.bin --continue
    cmp -s up.bin cont.bin && [[ ! -e cont.bin.part ]] ||
        { echo "FAIL: get --continue did not complete the part"; failures=$((failures + 1)); }
    expect 6 err "inetcall: kept.bin.part is kept: --continue goes on from its end" -- "${ftp[@]}" get "url dir/none" \
        kept.bin --continue
    [[ -e kept.bin.part && ! -e kept.bin ]] || { echo "FAIL: a failed get --continue lost its part"; failures=$((failures + 1)); }
    head -c 5000 up.bin >half.bin
    expect 0 out= "half.bin -> url dir/half.bin (5000 bytes)" -- "${ftp[@]}" put half.bin "url dir/half.bin"
    expect 0 out= "up.bin -> url dir/half.bin (78900 bytes)" -- "${ftp[@]}" put up.bin "url dir/half.bin" --continue
    cmp -s up.bin "$INETCALL_FTP_HOME/url dir/half.bin" || { echo "FAIL: put --continue"; failures=$((failures + 1)); }

    # The credentials from ~/.netrc: the machine's entry, else the default one.
    printf 'machine other.test login nobody password nothing\nmachine %s\n  login %s password "%s"\n' \
        "$INETCALL_FTP_HOST" "$INETCALL_FTP_USER" "$INETCALL_FTP_PASSWORD" >"$netrc"
    chmod 0600 "$netrc"
    INETCALL_PASSWORD= expect 0 out= "$INETCALL_FTP_HOME" -- ftp "ftp://$INETCALL_FTP_HOST:$INETCALL_FTP_PORT" pwd
    printf 'machine other.test login nobody password nothing\ndefault login %s password %s\n' \
        "$INETCALL_FTP_USER" "$INETCALL_FTP_PASSWORD" >"$netrc"
    INETCALL_PASSWORD= expect 0 out= "$INETCALL_FTP_HOME" -- ftp "$INETCALL_FTP_HOST:$INETCALL_FTP_PORT" pwd
    if [[ ${INETCALL_TARGET:-} != win32 ]]; then
        chmod 0640 "$netrc"
        INETCALL_PASSWORD= expect 7 err "$netrc: readable by others (mode 0640), so it is not used" \
            -- ftp "$INETCALL_FTP_HOST:$INETCALL_FTP_PORT" pwd
        # With no password anywhere, the client asks on the terminal without echo.
        prompted=$(INETCALL_PASSWORD= HOME=$PWD/none python3 - "$client" "$INETCALL_FTP_PASSWORD" "${ftp[@]}" pwd <<'PTY'
import os, pty, sys
client, password, words = sys.argv[1], sys.argv[2], sys.argv[3:]
pid, fd = pty.fork()
if pid == 0:
    os.execv(client, [client] + words)
seen = b""
def read_until(text):
    global seen
    while text not in seen:
        try:
            piece = os.read(fd, 4096)
        except OSError:
            return
        if not piece:
            return
        seen += piece
read_until(b"Password for ")
read_until(b": ")
os.write(fd, password.encode() + b"\n")
read_until(b"\n/")
read_until(b"home")
_, status = os.waitpid(pid, 0)
print(repr(seen.decode(errors="replace")), os.waitstatus_to_exitcode(status))
print("echoed" if password.encode() in seen else "not echoed")
PTY
        )
        [[ $prompted == *"Password for $INETCALL_FTP_USER at $INETCALL_FTP_HOST: "*"$INETCALL_FTP_HOME"*" 0"*"not echoed" ]] ||
            { echo "FAIL: the password prompt on a terminal: $prompted"; failures=$((failures + 1)); }
    fi
    rm -f "$netrc"

    # -v: every control line on stderr, the password masked; nothing secret anywhere.
    run "${ftp[@]}" -v pwd >"$tmp/out" 2>"$tmp/trace"
    trace=$(tr -d '\r' <"$tmp/trace")
    for line in "> USER $INETCALL_FTP_USER" "> PASS ****" "< 230 " "> PWD" "< 257 " "> QUIT"; do
        [[ $trace == *"$line"* ]] || { echo "FAIL: the trace lacks '$line': $trace"; failures=$((failures + 1)); }
    done
    [[ $trace != *"$INETCALL_FTP_PASSWORD"* ]] || { echo "FAIL: the trace shows the password"; failures=$((failures + 1)); }
    INETCALL_PASSWORD=wrong-$INETCALL_FTP_PASSWORD run "${ftp[@]}" -v pwd >/dev/null 2>"$tmp/trace"
    ! grep -q -- "wrong-" "$tmp/trace" || { echo "FAIL: a refused login shows its password"; failures=$((failures + 1)); }

    # Ctrl-C in the middle of a transfer cancels it on the server (ABOR): exit status 130; a
    # download's part is removed (kept with --continue); the server keeps what an upload sent.
    truncate -s 4G "$INETCALL_FTP_HOME/big.bin"
    truncate -s 4G bigup.bin
    interrupted() {  # interrupted WATCHED ARGS...: the status of the client (its output to $out), sent SIGINT once WATCHED holds over 1 MiB
        local watched=$1 pid size
        shift
        # A file left by an earlier run would send the signal before the client has begun.
        rm -f "$watched"
        if [[ ${INETCALL_TARGET:-} == win32 ]]; then
            (exec wine "$client" "$@" >"${out:-/dev/null}" 2>"$tmp/cancel.err") &
        else
            (exec "$client" "$@" >"${out:-/dev/null}" 2>"$tmp/cancel.err") &
        fi
        pid=$!
        for _ in $(seq 1 400); do
            size=$(stat -c %s "$watched" 2>/dev/null || echo 0)
            ((size > 1048576)) && break
            sleep 0.025
        done
        kill -INT "$pid"
        wait "$pid"
        echo $?
    }
    cancel_ok() {  # cancel_ok WHAT STATUS
        local err
        err=$(tr -d '\r' <"$tmp/cancel.err")
        [[ $2 == 130 && $err == *": cancelled"* && $err != *"progress callback"* && $err != *"(-43)"* ]] ||
            { echo "FAIL: $1: status $2, $(cat "$tmp/cancel.err")"; failures=$((failures + 1)); }
    }
    status=$(interrupted big.bin.part "${ftp[@]}" get big.bin)
    cancel_ok "Ctrl-C in get" "$status"
    [[ ! -e big.bin.part && ! -e big.bin ]] || { echo "FAIL: a cancelled get left a file"; failures=$((failures + 1)); }
    status=$(interrupted big.bin.part "${ftp[@]}" get big.bin --continue)
    cancel_ok "Ctrl-C in get --continue" "$status"
    size=$(stat -c %s big.bin.part 2>/dev/null || echo 0)
    ((size > 1048576 && size < 4294967296)) || { echo "FAIL: get --continue kept a part of $size bytes"; failures=$((failures + 1)); }
    rm -f big.bin.part
    # get -: the stream stops at Ctrl-C, what came before it written out.
    status=$(out=$tmp/cancel.out interrupted "$tmp/cancel.out" "${ftp[@]}" get big.bin -)
    cancel_ok "Ctrl-C in get -" "$status"
    size=$(stat -c %s "$tmp/cancel.out" 2>/dev/null || echo 0)
    ((size > 1048576 && size < 4294967296)) || { echo "FAIL: get - wrote $size bytes before Ctrl-C"; failures=$((failures + 1)); }
    rm -f "$tmp/cancel.out"
    status=$(interrupted "$INETCALL_FTP_HOME/bigup.bin" "${ftp[@]}" put bigup.bin)
    cancel_ok "Ctrl-C in put" "$status"
    size=$(stat -c %s "$INETCALL_FTP_HOME/bigup.bin" 2>/dev/null || echo 0)
    ((size > 1048576 && size < 4294967296)) || { echo "FAIL: a cancelled put left $size bytes"; failures=$((failures + 1)); }
    # The session ended in step: the server answers the next one at once.
    expect 0 out= "" -- "${ftp[@]}" rm bigup.bin
    rm -f bigup.bin "$INETCALL_FTP_HOME/big.bin"
    for name in url.bin stdin.bin half.bin; do
        expect 0 out= "" -- "${ftp[@]}" rm "url dir/$name"
    done
    expect 6 err "inetcall: rm url dir/up.bin: the server answered 550 " -- "${ftp[@]}" rm "url dir/up.bin"
    expect 0 out= "" -- ftp "$url/url%20dir" rmdir

    if [[ -n ${INETCALL_FTPS_PORT:-} ]]; then
        # FTPS: the DLL under wine cannot resume a TLS session, so it uses the instance that does
        # not demand it.
        port=$INETCALL_FTPS_PORT
        [[ ${INETCALL_TARGET:-} == win32 ]] && port=$INETCALL_FTPS_NOREUSE_PORT
        ftps=(ftp "$INETCALL_FTP_HOST" --port "$port" --user "$INETCALL_FTP_USER" --tls --cacert "$INETCALL_TLS_CA")
        expect 0 out= "up.bin -> tls.bin (78900 bytes)" -- "${ftps[@]}" put up.bin tls.bin
        expect 0 out= "" -- "${ftps[@]}" get tls.bin tls-back.bin --active --quiet
        cmp -s up.bin tls-back.bin || { echo "FAIL: the FTPS download differs"; failures=$((failures + 1)); }
        expect 0 out= "$INETCALL_FTP_HOME" -- ftp "$INETCALL_FTP_HOST" --port "$INETCALL_FTPS_IMPLICIT_PORT" \
            --user "$INETCALL_FTP_USER" --tls-implicit --cacert "$INETCALL_TLS_CA" pwd
        expect 8 err "inetcall: certificate of $INETCALL_FTP_HOST" -- ftp "$INETCALL_FTP_HOST" --port "$port" --user "$INETCALL_FTP_USER" \
            --tls --cacert "$INETCALL_TLS_OTHER_CA" pwd
        expect 0 out= "$INETCALL_FTP_HOME" -- ftp "$INETCALL_FTP_HOST" --port "$port" --user "$INETCALL_FTP_USER" --tls \
            --cacert "$INETCALL_TLS_OTHER_CA" --insecure pwd
        expect 8 err "inetcall: AUTH TLS: 530 " -- ftp "$INETCALL_FTP_HOST" --port "$INETCALL_FTP_PORT" \
            --user "$INETCALL_FTP_USER" --tls pwd
        expect 0 out= "" -- "${ftps[@]}" rm tls.bin
        # The trace names the TLS version, the cipher and the certificate's subject after the handshake.
        run "${ftps[@]}" -v pwd >/dev/null 2>"$tmp/trace"
        trace=$(tr -d '\r' <"$tmp/trace")
        [[ $trace == *"< 234 "*"* TLSv1."*", subject "*"localhost"*"> USER "*"> PASS ****"* &&
            $trace != *"$INETCALL_FTP_PASSWORD"* ]] || { echo "FAIL: the FTPS trace: $trace"; failures=$((failures + 1)); }
        # ftps:// is TLS from the first byte.
        expect 0 out= "$INETCALL_FTP_HOME" -- ftp "ftps://$INETCALL_FTP_USER@$INETCALL_FTP_HOST:$INETCALL_FTPS_IMPLICIT_PORT" \
            pwd --cacert "$INETCALL_TLS_CA"
    fi
    cd - >/dev/null
    unset INETCALL_PASSWORD
fi

if [[ -n ${INETCALL_SMTP_HOST:-} ]]; then
    ran=1
    domain=$INETCALL_SMTP_DOMAIN
    rm -f "$INETCALL_SMTP_MAILDIR"/new/*
    cd "$tmp"
    printf 'First line\n.a line that starts with a period\nlast line\n' >body.txt
    head -c 70000 /dev/urandom >blob.bin
    mail=(mail send --server "$INETCALL_SMTP_HOST" --from "ann@$domain")
    expect 0 out= "sent to bob@$domain,carl@$domain through $INETCALL_SMTP_HOST" -- "${mail[@]}" --to "bob@$domain" \
        --to "carl@$domain" --subject "cli test" --body-file body.txt --attach blob.bin --attach body.txt
    # Delivery runs on its own after the server's acceptance: wait for it, bounded.
    for _ in $(seq 1 50); do
        [[ $(find "$INETCALL_SMTP_MAILDIR/new" -type f | wc -l) -ge 2 ]] && break
        sleep 0.1
    done
    delivered=$(find "$INETCALL_SMTP_MAILDIR/new" -type f | head -1)
    checked=$("$INETCALL_SMTP_PYTHON" - "${delivered:-/nonexistent}" <<'CHECK'
import email, sys
message = email.message_from_binary_file(open(sys.argv[1], "rb"))
parts = [part for part in message.walk() if not part.is_multipart()]
print(message["Subject"], message["To"], len(parts))
# The maildir stores lines with LF ends.
print(parts[0].get_payload(decode=True) == open("body.txt", "rb").read())
print(parts[1].get_filename(), parts[1].get_payload(decode=True) == open("blob.bin", "rb").read())
print(parts[2].get_filename(), parts[2].get_payload(decode=True) == open("body.txt", "rb").read())
CHECK
    )
    expected="cli test bob@$domain,carl@$domain 3
True
blob.bin True
body.txt True"
    [[ $checked == "$expected" ]] || { echo "FAIL: the delivered mail: $checked"; failures=$((failures + 1)); }
    expect 0 out= "sent to bob@$domain through $INETCALL_SMTP_HOST:25" -- mail send --server "smtp://$INETCALL_SMTP_HOST:25" \
        --from "ann@$domain" --to "bob@$domain" --subject "by URL"
    expect 7 err "inetcall: none.bin: cannot read the attachment" -- "${mail[@]}" --to "bob@$domain" --attach none.bin
    expect 7 err "inetcall: none.txt: cannot read the body" -- "${mail[@]}" --to "bob@$domain" --body-file none.txt
    # The server refuses a recipient outside its domain.
    expect 9 err "inetcall: $INETCALL_SMTP_HOST: Error in sending mail (-7)" -- "${mail[@]}" --to "someone@elsewhere.invalid"
    # Names, Cc and Bcc; with --to-accepted the others get the mail and the refusal is on stderr.
    expect 0 out= "sent to bob@$domain,carl@$domain,dora@$domain through $INETCALL_SMTP_HOST" -- "${mail[@]}" \
        --to "Bob Example <bob@$domain>" --cc "Carl <carl@$domain>" --bcc "dora@$domain" --header "X-Test: cli"
    expect 0 err "inetcall: someone@elsewhere.invalid refused: 5" -- "${mail[@]}" --to "bob@$domain" \
        --to someone@elsewhere.invalid --to-accepted
    expect 1 err "header line 1: not" -- "${mail[@]}" --to "bob@$domain" --header "no colon here"
    # Non-ASCII words and file names on the command line arrive as the same mail from both targets:
    # the Windows client reads its command line as UTF-8 and opens the files whatever their names.
    rm -f "$INETCALL_SMTP_MAILDIR"/new/*
    printf 'Grüße\n' >"Ελλάδα-Grüße.txt"
    LC_ALL=C.UTF-8 expect 0 out= "sent to bob@$domain through $INETCALL_SMTP_HOST" -- "${mail[@]}" --to "bob@$domain" \
        --subject "Grüße über TLS, Ελλάδα" --body-file "Ελλάδα-Grüße.txt" --attach "Ελλάδα-Grüße.txt"
    for _ in $(seq 1 50); do
        [[ $(find "$INETCALL_SMTP_MAILDIR/new" -type f | wc -l) -ge 1 ]] && break
        sleep 0.1
    done
    delivered=$(find "$INETCALL_SMTP_MAILDIR/new" -type f | head -1)
    checked=$("$INETCALL_SMTP_PYTHON" - "${delivered:-/nonexistent}" <<'CHECK'
import email, email.policy, sys
message = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
parts = [part for part in message.walk() if not part.is_multipart()]
print(message["Subject"])
print(parts[0].get_content().strip(), parts[1].get_filename(), parts[1].get_payload(decode=True) == "Grüße\n".encode())
CHECK
    )
    [[ $checked == "Grüße über TLS, Ελλάδα
Grüße Ελλάδα-Grüße.txt True" ]] || { echo "FAIL: the mail of UTF-8 arguments: $checked"; failures=$((failures + 1)); }
    # Text that is not UTF-8 goes in the charset --charset names, or (natively, where a Latin-1
    # locale can be made) is taken in the locale's charset and converted; in the C locale it is
    # refused before any connection.
    printf 'Gr\xfc\xdfe aus K\xf6ln\n' >latin1.txt
    # Wine hands a Windows program its arguments from the locale's UTF-8, so there the Latin-1
    # text comes only from the file.
    latin1_subject=$(printf 'K\xf6ln') subject_read=Köln
    [[ ${INETCALL_TARGET:-} == win32 ]] && latin1_subject=Koeln subject_read=Koeln
    rm -f "$INETCALL_SMTP_MAILDIR"/new/*
    expect 0 out= "sent to bob@$domain through $INETCALL_SMTP_HOST" -- "${mail[@]}" --to "bob@$domain" \
        --subject "$latin1_subject" --body-file latin1.txt --charset iso-8859-1
    converted=1
    if [[ ${INETCALL_TARGET:-} != win32 ]] && mkdir -p "$tmp/locales" && localedef -i de_DE -f ISO-8859-1 "$tmp/locales/de_DE.ISO-8859-1" 2>/dev/null; then
        converted=2
        LOCPATH=$tmp/locales LC_ALL=de_DE.ISO-8859-1 expect 0 out= "sent to bob@$domain through $INETCALL_SMTP_HOST" -- \
            "${mail[@]}" --to "bob@$domain" --subject "$latin1_subject" --body-file latin1.txt
        LC_ALL=C expect 64 err "inetcall: --subject: neither UTF-8 nor text of the locale's charset" -- "${mail[@]}" \
            --to "bob@$domain" --subject "$latin1_subject"
    fi
    for _ in $(seq 1 50); do
        [[ $(find "$INETCALL_SMTP_MAILDIR/new" -type f | wc -l) -ge $converted ]] && break
        sleep 0.1
    done
    checked=$("$INETCALL_SMTP_PYTHON" - "$INETCALL_SMTP_MAILDIR/new" <<'CHECK'
import email, email.policy, pathlib, sys
for path in sorted(pathlib.Path(sys.argv[1]).iterdir()):
    message = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
    text = next(part for part in message.walk() if part.get_content_type() == "text/plain")
    print(message["Subject"], text.get_content().strip())
CHECK
    )
    expected=$(for _ in $(seq 1 $converted); do echo "$subject_read Grüße aus Köln"; done)
    [[ $checked == "$expected" ]] || { echo "FAIL: the mails in Latin-1: $checked"; failures=$((failures + 1)); }
    cd - >/dev/null
fi

if [[ -n ${INETCALL_SUBMIT_HOST:-} ]]; then
    ran=1
    cd "$tmp"
    rm -f "$INETCALL_SUBMIT_MAILDIR"/new/*
    # Relative names, which both targets read alike.
    cp "$INETCALL_TLS_CA" ca.pem
    cp "$INETCALL_TLS_OTHER_CA" other-ca.pem
    printf '%s\n' "$INETCALL_SUBMIT_PASSWORD" >password.txt
    printf 'Sent over TLS\n' >tls-body.txt
    head -c 70000 /dev/urandom >tls-blob.bin
    submit=(mail send --server "$INETCALL_SUBMIT_HOST" --from ann@inetcall.test --to bob@inetcall.test
        --cacert ca.pem --user "$INETCALL_SUBMIT_USER")
    tls=1
    if [[ ${INETCALL_TARGET:-} == win32 ]] &&
        [[ $(run "${submit[@]}" --tls-implicit --password-file password.txt 2>&1) == *"(-35)"* ]]; then
        echo "cli_servers.sh: no TLS provider in this build: the submission rows are skipped"
        tls=0
    fi
    if [[ $tls == 1 ]]; then
        rm -f "$INETCALL_SUBMIT_MAILDIR"/new/*
        expect 0 out= "sent to bob@inetcall.test through $INETCALL_SUBMIT_HOST" -- "${submit[@]}" --port 587 --tls \
            --password-file password.txt --body-file tls-body.txt --attach tls-blob.bin --subject "over STARTTLS"
        INETCALL_PASSWORD=$INETCALL_SUBMIT_PASSWORD expect 0 out= "" -- "${submit[@]}" --tls-implicit --quiet \
            --subject "over TLS from the first byte"
        # smtps:// with the user in the URL: TLS from the first byte; the trace masks AUTH's data.
        INETCALL_PASSWORD=$INETCALL_SUBMIT_PASSWORD run mail send --server "smtps://$INETCALL_SUBMIT_USER@$INETCALL_SUBMIT_HOST" \
            --from ann@inetcall.test --to bob@inetcall.test --cacert ca.pem --subject "by URL" -v >"$tmp/out" 2>"$tmp/trace"
        trace=$(tr -d '\r' <"$tmp/trace")
        [[ $(tr -d '\r' <"$tmp/out") == "sent to bob@inetcall.test through $INETCALL_SUBMIT_HOST" &&
            $trace == *"* TLSv1."*"> AUTH PLAIN ****"*"< 235"* && $trace != *"$INETCALL_SUBMIT_PASSWORD"* ]] ||
            { echo "FAIL: smtps:// with the trace: $(cat "$tmp/out") $trace"; failures=$((failures + 1)); }
        delivered=$(find "$INETCALL_SUBMIT_MAILDIR/new" -type f | wc -l)
        [[ $delivered == 3 ]] || { echo "FAIL: $delivered mails delivered by the submission server, want 3"; failures=$((failures + 1)); }
        INETCALL_PASSWORD=wrong expect 5 err "The server refused the login (-42)
inetcall: AUTH PLAIN ****: 535" -- "${submit[@]}" --port 587 --tls
        expect 8 err "(-38)
inetcall: certificate of $INETCALL_SUBMIT_HOST: " -- "${submit[@]/ca.pem/other-ca.pem}" --port 587 --tls --password-file password.txt
        expect 8 err "The server does not offer TLS (-36)
inetcall: the server does not offer STARTTLS: 250" -- mail send --server "$INETCALL_SMTP_HOST:$INETCALL_SMTP_PORT" \
            --from ann@inetcall.test --to bob@inetcall.test --tls
    fi
    cd - >/dev/null
fi

if [[ -n ${INETCALL_POP3_HOST:-} ]]; then
    ran=1
    maildir=$INETCALL_POP3_MAILDIR
    rm -f "$maildir"/new/* "$maildir"/cur/* "$maildir"/tmp/*
    printf 'From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: first\r\n\r\nHello\r\n.dotted\r\n' \
        >"$maildir/new/1000000001.cli.test"
    printf 'From: carl@example.test\r\nSubject: second\r\n one\r\n\r\nbody\r\n' >"$maildir/new/1000000002.cli.test"
    chown "$(stat -c %U "$maildir")" "$maildir"/new/*
    export INETCALL_PASSWORD=$INETCALL_POP3_PASSWORD
    pop3=(pop3 "$INETCALL_POP3_HOST" --user "$INETCALL_POP3_USER")
    expect 0 out "    1          86  Ann <ann@example.test>          first
    2          56  carl@example.test               second one" -- "${pop3[@]}" list
    expect 0 out= "From: Ann <ann@example.test>
To: bob@example.test
Subject: first

Hello
.dotted" -- "${pop3[@]}" get 1
    expect 0 out= "Subject: second one
From: carl@example.test" -- "${pop3[@]}" headers 2 --field Subject --field cc --field From
    expect 9 err "inetcall: message 3: POP3 server returned error; check your input (-29)" -- "${pop3[@]}" get 3
    expect 0 out= "message 2 deleted" -- "${pop3[@]}" delete 2
    expect 0 out= "    #        SIZE  FROM                            SUBJECT
    1          86  Ann <ann@example.test>          first" -- "${pop3[@]}" list
    # The URL forms, and the trace with the password masked.
    expect 0 out "    1          86  Ann <ann@example.test>          first" -- pop3 "pop3://$INETCALL_POP3_USER@$INETCALL_POP3_HOST" list
    run pop3 "pop3://$INETCALL_POP3_USER@$INETCALL_POP3_HOST:110" list -v >/dev/null 2>"$tmp/trace"
    trace=$(tr -d '\r' <"$tmp/trace")
    [[ $trace == *"> USER $INETCALL_POP3_USER"*"> PASS ****"*"< +OK"*"> QUIT"* && $trace != *"$INETCALL_POP3_PASSWORD"* ]] ||
        { echo "FAIL: the POP3 trace: $trace"; failures=$((failures + 1)); }
    INETCALL_PASSWORD=wrong expect 5 err "inetcall: $INETCALL_POP3_HOST: The server refused the login (-42)
inetcall: PASS ****: -ERR" -- "${pop3[@]}" list
    # The same mailbox over TLS: after STLS, and from the first byte (995), with the test CA.
    if [[ -n ${INETCALL_TLS_CA:-} ]]; then
        listed="    1          86  Ann <ann@example.test>          first"
        expect 0 out "$listed" -- "${pop3[@]}" list --tls --cacert "$INETCALL_TLS_CA"
        expect 0 out "$listed" -- "${pop3[@]}" list --tls-implicit --cacert "$INETCALL_TLS_CA"
        expect 0 out "$listed" -- pop3 "pop3s://$INETCALL_POP3_USER@$INETCALL_POP3_HOST" list --cacert "$INETCALL_TLS_CA"
        run pop3 "pop3://$INETCALL_POP3_USER@$INETCALL_POP3_HOST" list --tls --cacert "$INETCALL_TLS_CA" -v >/dev/null 2>"$tmp/trace"
        trace=$(tr -d '\r' <"$tmp/trace")
        [[ $trace == *"> STLS"*"* TLSv1."*", subject "*"> PASS ****"* && $trace != *"$INETCALL_POP3_PASSWORD"* ]] ||
            { echo "FAIL: the POP3 trace over TLS: $trace"; failures=$((failures + 1)); }
        expect 0 out "$listed" -- "${pop3[@]}" list --tls-implicit --port "$INETCALL_POP3S_PORT" --cacert "$INETCALL_TLS_CA"
        expect 0 out "Hello" -- "${pop3[@]}" get 1 --tls --cacert "$INETCALL_TLS_CA" --timeout 20000
        expect 8 err "inetcall: $INETCALL_POP3_HOST: The server's certificate is not trusted (-38)
inetcall: certificate of $INETCALL_POP3_HOST: " -- "${pop3[@]}" list --tls --cacert "$INETCALL_TLS_OTHER_CA"
        expect 0 out "$listed" -- "${pop3[@]}" list --tls --cacert "$INETCALL_TLS_OTHER_CA" --insecure
        # An address that the certificate does not carry, with the name that it does.
        if [[ -n ${INETCALL_POP3_HOST6:-} ]]; then
            expect 8 err "(-39)" -- pop3 "pop3://$INETCALL_POP3_USER@[$INETCALL_POP3_HOST6]" list --tls --cacert "$INETCALL_TLS_CA"
            expect 0 out "$listed" -- pop3 "pop3://$INETCALL_POP3_USER@[$INETCALL_POP3_HOST6]" list --tls \
                --cacert "$INETCALL_TLS_CA" --server-name localhost
        fi
        expect 8 err "(-39)" -- "${pop3[@]}" list --tls --cacert "$INETCALL_TLS_CA" --server-name other.test
        expect 8 err "inetcall: $INETCALL_POP3_PLAIN_HOST: The server does not offer TLS (-36)
inetcall: the server does not offer TLS: STLS: -ERR" -- pop3 "$INETCALL_POP3_PLAIN_HOST" --user "$INETCALL_POP3_USER" list --tls
    fi
    # A MIME mail: decoded names and subject in the list and the header, its text, and its
    # attachments saved under safe names (the hostile one kept in the folder, none replaced).
    mkdir -p "$tmp/kept/new" "$tmp/kept/cur"
    mv "$maildir"/new/* "$tmp/kept/new/" 2>/dev/null; mv "$maildir"/cur/* "$tmp/kept/cur/" 2>/dev/null
    printf '%s\r\n' 'From: =?UTF-8?Q?J=C3=B6rg?= <j@example.test>' 'Subject: =?UTF-8?B?R3LDvMOfZSDigJQgQmVyaWNodA==?=' \
        'MIME-Version: 1.0' 'Content-Type: multipart/mixed; boundary="b"' '' '--b' \
        'Content-Type: text/plain; charset=iso-8859-1' 'Content-Transfer-Encoding: quoted-printable' '' 'Gr=FC=DFe' \
        '--b' 'Content-Type: application/octet-stream' \
        "Content-Disposition: attachment; filename*=UTF-8''..%2F..%2Fb%C3%A4d.txt" 'Content-Transfer-Encoding: base64' \
        '' 'aGVsbG8=' '--b--' >"$maildir/new/1000000003.cli.test"
    chown "$(stat -c %U "$maildir")" "$maildir"/new/*
    expect 0 out "Jörg <j@example.test>           Grüße — Bericht" -- "${pop3[@]}" list
    expect 0 out "Subject: Grüße — Bericht" -- "${pop3[@]}" headers 1
    expect 0 out= "From: Jörg <j@example.test>" -- "${pop3[@]}" headers 1 --field From
    expect 0 out= "Grüße" -- "${pop3[@]}" get 1 --text
    mkdir -p "$tmp/saved"
    saved=$tmp/saved
    [[ ${INETCALL_TARGET:-} == win32 ]] && saved=$(winepath -w "$tmp/saved" 2>/dev/null)
    expect 0 err "bäd.txt (5 bytes)" -- "${pop3[@]}" get 1 --save-attachments "$saved"
    expect 0 err "bäd-2.txt (5 bytes)" -- "${pop3[@]}" get 1 --save-attachments "$saved"
    expect 0 err "bäd.txt (5 bytes)" -- "${pop3[@]}" get 1 --save-attachments "$saved" --force
    [[ $(ls "$tmp/saved" | tr '\n' ' ') == "bäd-2.txt bäd.txt " && $(cat "$tmp/saved/bäd.txt") == hello ]] ||
        { echo "FAIL: the saved attachments: $(ls -A "$tmp/saved")"; failures=$((failures + 1)); }
    expect 64 err "--text goes with get" -- "${pop3[@]}" list --text
    if [[ -n $newest ]]; then
        mkdir -p "$tmp/newest"
        saved=$tmp/newest
        [[ ${INETCALL_TARGET:-} == win32 ]] && saved=$(winepath -w "$tmp/newest" 2>/dev/null)
        client=$newest expect 0 out "Grüße
attachment ../../bäd.txt (5 bytes) saved as $saved" -- "$INETCALL_POP3_HOST" "$INETCALL_POP3_USER" "$saved"
        [[ $(cat "$tmp/newest/bäd.txt" 2>/dev/null) == hello ]] ||
            { echo "FAIL: the example's attachment: $(ls -A "$tmp/newest")"; failures=$((failures + 1)); }
    fi
    # The mailbox as the guide's program expects it.
    rm -f "$maildir"/new/* "$maildir"/cur/*
    mv "$tmp/kept/new/"* "$maildir/new/" 2>/dev/null; mv "$tmp/kept/cur/"* "$maildir/cur/" 2>/dev/null
    unset INETCALL_PASSWORD
fi

# ls -l from MLSD: the facts of the server's folder of entries, a sparse 5 GiB file among them.
if [[ -n ${INETCALL_MLSD_HOST:-} ]]; then
    ran=1
    INETCALL_PASSWORD=$INETCALL_MLSD_PASSWORD expect 0 out "drwxr-x---            -  2019-11-30 00:00  sub" -- \
        ftp "ftp://$INETCALL_MLSD_USER@$INETCALL_MLSD_HOST:$INETCALL_MLSD_PORT/entries/" -l
    INETCALL_PASSWORD=$INETCALL_MLSD_PASSWORD expect 0 out "-rw-r--r--   5368709120  2019-11-30 00:00  big.bin" -- \
        ftp "$INETCALL_MLSD_HOST:$INETCALL_MLSD_PORT" --user "$INETCALL_MLSD_USER" ls entries --long --active
fi

if [[ -n ${INETCALL_TELNET_HOST:-} ]]; then
    ran=1
    export INETCALL_PASSWORD=$INETCALL_TELNET_PASSWORD
    mask='********'
    printf 'wait login:\\s\nsend %s\nwait Password:\\s\npassword\nwait %s\nsend echo $((6 * 7))\nwait %s\nsend exit\n' \
        "$INETCALL_TELNET_USER" "${INETCALL_TELNET_PROMPT// /\\s}" "${INETCALL_TELNET_PROMPT// /\\s}" >"$tmp/login.script"
    telnet=(telnet "$INETCALL_TELNET_HOST" "$INETCALL_TELNET_PORT" --timeout 5000)
    # The server's terminal echoes each line it reads, but not the password.
    stdin=$tmp/login.script expect 0 out "Password: $mask

Welcome, $INETCALL_TELNET_USER
${INETCALL_TELNET_PROMPT}echo \$((6 * 7))
echo \$((6 * 7))
42
${INETCALL_TELNET_PROMPT}exit" -- "${telnet[@]}"
    # telnet://HOST:PORT, and the password from the netrc entry of the host (any login).
    printf 'machine %s password %s\n' "$INETCALL_TELNET_HOST" "$INETCALL_TELNET_PASSWORD" >"$netrc"
    chmod 0600 "$netrc"
    INETCALL_PASSWORD= stdin=$tmp/login.script expect 0 out "Password: $mask

Welcome, $INETCALL_TELNET_USER" -- telnet "telnet://$INETCALL_TELNET_HOST:$INETCALL_TELNET_PORT" --timeout 5000
    rm -f "$netrc"
    # telnet://[::1]:PORT where a second server listens on ::1.
    if [[ -n ${INETCALL_TELNET_HOST6:-} ]]; then
        stdin=$tmp/login.script expect 0 out "Welcome, $INETCALL_TELNET_USER" -- \
            telnet "telnet://[$INETCALL_TELNET_HOST6]:$INETCALL_TELNET_PORT" --timeout 5000 -6
    fi
    printf 'wait no such prompt\n' >"$tmp/stuck.script"
    stdin=$tmp/stuck.script expect 4 err "inetcall: script step 1 of 1, waiting for 'no such prompt': Operation timed out (-3)" \
        -- "${telnet[@]}" --timeout 300
    printf 'wait login:\\s\nsend %s\nwait never\\r\\n\n' "$INETCALL_TELNET_USER" >"$tmp/stuck.script"
    stdin=$tmp/stuck.script expect 4 err "inetcall: script step 2 of 2, waiting for 'never\\r\\n': Operation timed out (-3)" \
        -- "${telnet[@]}" --timeout 300
    unset INETCALL_PASSWORD
fi

if [[ $ran == 1 ]]; then
    cd "$tmp"
    parts=()
    [[ -n ${INETCALL_FTP_HOST:-} ]] && parts+=("FTP: tour.txt went up to $INETCALL_FTP_HOME and came back as tour-back.txt")
    [[ -n ${INETCALL_SMTP_HOST:-} ]] && parts+=("SMTP: a mail with tour.txt attached went to inetcall@$INETCALL_SMTP_DOMAIN")
    [[ -n ${INETCALL_POP3_HOST:-} ]] && parts+=("POP3: message 1 from Ann <ann@example.test>: first")
    [[ -n ${INETCALL_TELNET_HOST:-} ]] && parts+=("Telnet: the script ran; the transcript holds the echo")
    for part in "${parts[@]}"; do
        client=$tour expect 0 out "$part" --
    done
    cd - >/dev/null
fi

[[ $ran == 1 ]] || { echo "no real server is running (tests/servers/run.sh)"; exit 77; }
finish
