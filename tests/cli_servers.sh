#!/usr/bin/env bash
# The command-line client against the real servers of tests/servers: each block runs when its
# server's settings are in the environment (tests/servers/run.sh); with none of them the test is
# skipped (status 77).
#   cli_servers.sh CLIENT TOUR   (INETCALL_TARGET=win32: the Windows builds, run under wine)
# TOUR is the guide's program (docs/examples/tour.c), run last against the same servers.
set -uo pipefail
client=$1
tour=$2
source "$(dirname "$0")/cli_lib.sh"
ran=0

if [[ -n ${INETCALL_FTP_HOST:-} ]]; then
    ran=1
    export INETCALL_PASSWORD=$INETCALL_FTP_PASSWORD
    ftp=(ftp "$INETCALL_FTP_HOST:$INETCALL_FTP_PORT" --user "$INETCALL_FTP_USER")
    # A file with every byte value and bare CR and LF, which the ASCII type keeps as they are too.
    { for _ in $(seq 1 300); do printf '%b' "$(printf '\\x%02x' $(seq 0 255))"; printf 'a\rb\nc\r\n'; done; } >"$tmp/up.bin"
    cd "$tmp"
    expect 0 out= "$INETCALL_FTP_HOME" -- "${ftp[@]}" pwd
    expect 0 out= "" -- "${ftp[@]}" mkdir cli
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
    expect 1 out= "550 Could not get file size." -- "${ftp[@]}" raw "SIZE cli/none"
    expect 1 err "inetcall: get cli/none: the server answered 550 Failed to open file." -- "${ftp[@]}" get cli/none
    for file in one.bin back.bin; do
        cmp -s up.bin "$file" || { echo "FAIL: the downloaded $file differs"; failures=$((failures + 1)); }
    done
    expect 1 err "inetcall: no/such/folder/x: cannot write: " -- "${ftp[@]}" get cli/one.bin no/such/folder/x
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
        expect 0 err= "" -- "${ftp[@]}" get cli/one.bin piped.bin
    fi
    expect 0 out= "" -- "${ftp[@]}" mv cli/one.bin cli/three.bin
    expect 0 out= "" -- "${ftp[@]}" rm cli/three.bin
    expect 0 out= "" -- "${ftp[@]}" rm cli/two.bin
    expect 0 out= "" -- "${ftp[@]}" rmdir cli
    expect 1 err "inetcall: rmdir cli: A file error occurred in an FTP function (-13)" -- "${ftp[@]}" rmdir cli
    expect 1 err "inetcall: none.bin: cannot read: " -- "${ftp[@]}" put none.bin
    INETCALL_PASSWORD=wrong expect 1 err "inetcall: $INETCALL_FTP_HOST:$INETCALL_FTP_PORT: " -- "${ftp[@]}" pwd
    INETCALL_PASSWORD=wrong expect 1 err "inetcall: PASS ****: 530 Login incorrect." -- "${ftp[@]}" pwd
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
        expect 1 err "inetcall: certificate of $INETCALL_FTP_HOST" -- ftp "$INETCALL_FTP_HOST" --port "$port" --user "$INETCALL_FTP_USER" \
            --tls --cacert "$INETCALL_TLS_OTHER_CA" pwd
        expect 0 out= "$INETCALL_FTP_HOME" -- ftp "$INETCALL_FTP_HOST" --port "$port" --user "$INETCALL_FTP_USER" --tls \
            --cacert "$INETCALL_TLS_OTHER_CA" --insecure pwd
        expect 1 err "inetcall: AUTH TLS: 530 " -- ftp "$INETCALL_FTP_HOST" --port "$INETCALL_FTP_PORT" \
            --user "$INETCALL_FTP_USER" --tls pwd
        expect 0 out= "" -- "${ftps[@]}" rm tls.bin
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
    expect 1 err "inetcall: none.bin: cannot read the attachment" -- "${mail[@]}" --to "bob@$domain" --attach none.bin
    expect 1 err "inetcall: none.txt: cannot read the body" -- "${mail[@]}" --to "bob@$domain" --body-file none.txt
    # The server refuses a recipient outside its domain.
    expect 1 err "inetcall: $INETCALL_SMTP_HOST: " -- "${mail[@]}" --to "someone@elsewhere.invalid"
    # Names, Cc and Bcc; with --to-accepted the others get the mail and the refusal is on stderr.
    expect 0 out= "sent to bob@$domain,carl@$domain,dora@$domain through $INETCALL_SMTP_HOST" -- "${mail[@]}" \
        --to "Bob Example <bob@$domain>" --cc "Carl <carl@$domain>" --bcc "dora@$domain" --header "X-Test: cli"
    expect 0 err "inetcall: someone@elsewhere.invalid refused: 5" -- "${mail[@]}" --to "bob@$domain" \
        --to someone@elsewhere.invalid --to-accepted
    expect 1 err "header line 1: not" -- "${mail[@]}" --to "bob@$domain" --header "no colon here"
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
        delivered=$(find "$INETCALL_SUBMIT_MAILDIR/new" -type f | wc -l)
        [[ $delivered == 2 ]] || { echo "FAIL: $delivered mails delivered by the submission server, want 2"; failures=$((failures + 1)); }
        INETCALL_PASSWORD=wrong expect 1 err "The server refused the login (-42)
inetcall: AUTH PLAIN ****: 535" -- "${submit[@]}" --port 587 --tls
        expect 1 err "(-38)
inetcall: certificate of $INETCALL_SUBMIT_HOST: " -- "${submit[@]/ca.pem/other-ca.pem}" --port 587 --tls --password-file password.txt
        expect 1 err "The server does not offer TLS (-36)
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
    expect 1 err "inetcall: message 3: POP3 server returned error; check your input (-29)" -- "${pop3[@]}" get 3
    expect 0 out= "message 2 deleted" -- "${pop3[@]}" delete 2
    expect 0 out= "    #        SIZE  FROM                            SUBJECT
    1          86  Ann <ann@example.test>          first" -- "${pop3[@]}" list
    INETCALL_PASSWORD=wrong expect 1 err "inetcall: $INETCALL_POP3_HOST: The server refused the login (-42)
inetcall: PASS ****: -ERR" -- "${pop3[@]}" list
    # The same mailbox over TLS: after STLS, and from the first byte (995), with the test CA.
    if [[ -n ${INETCALL_TLS_CA:-} ]]; then
        listed="    1          86  Ann <ann@example.test>          first"
        expect 0 out "$listed" -- "${pop3[@]}" list --tls --cacert "$INETCALL_TLS_CA"
        expect 0 out "$listed" -- "${pop3[@]}" list --tls-implicit --cacert "$INETCALL_TLS_CA"
        expect 0 out "$listed" -- "${pop3[@]}" list --tls-implicit --port "$INETCALL_POP3S_PORT" --cacert "$INETCALL_TLS_CA"
        expect 0 out "Hello" -- "${pop3[@]}" get 1 --tls --cacert "$INETCALL_TLS_CA" --timeout 20000
        expect 1 err "inetcall: $INETCALL_POP3_HOST: The server's certificate is not trusted (-38)
inetcall: certificate of $INETCALL_POP3_HOST: " -- "${pop3[@]}" list --tls --cacert "$INETCALL_TLS_OTHER_CA"
        expect 0 out "$listed" -- "${pop3[@]}" list --tls --cacert "$INETCALL_TLS_OTHER_CA" --insecure
        expect 1 err "inetcall: $INETCALL_POP3_PLAIN_HOST: The server does not offer TLS (-36)
inetcall: the server does not offer TLS: STLS: -ERR" -- pop3 "$INETCALL_POP3_PLAIN_HOST" --user "$INETCALL_POP3_USER" list --tls
    fi
    unset INETCALL_PASSWORD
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
    printf 'wait no such prompt\n' >"$tmp/stuck.script"
    stdin=$tmp/stuck.script expect 1 err "inetcall: script: Operation timed out (-3)" -- "${telnet[@]}" --timeout 300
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
