#!/usr/bin/env bash
# Builds the command-line client and shows the library's main job on loopback, inside a private
# network namespace with the test hosts file: it starts the real servers of tests/servers, runs the
# client against each of them, and stops every server again (tests/servers/run.sh does that by the
# servers' process ids). A protocol whose server script or client family is not there is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$PWD/build/demo/tools/inetcall

# Shows a client command, then runs it, bounded; a failure is shown and the demo goes on.
show() {
  local word line="\$ inetcall"
  for word in "$@"; do
    [[ $word =~ ^[A-Za-z0-9_./:@,=+-]+$ ]] && line+=" $word" || line+=" \"$word\""
  done
  echo "$line"
  timeout 60 "$cli" "$@" 2>&1 || echo "(exit status $?)"
  echo
}
step() {
  echo "=== $*"
  echo
}
# Whether the server NAME runs (its settings are in the environment) and the client has the family.
ready() {
  local variable=INETCALL_${1^^}_HOST
  [[ -n ${!variable:-} ]] && "$cli" "$2" --help >/dev/null 2>&1
}
# Says of each file whether it is sample.bin byte for byte.
same_as_sample() {
  local copy
  for copy in "$@"; do
    if cmp -s sample.bin "$copy"; then
      echo "$copy is byte for byte the file that went up"
    else
      echo "$copy differs from the file that went up"
    fi
  done
  echo
}
skipped() {
  echo "=== $1: skipped ($2)"
  echo
}

demo_hosts() {
  step "Host utilities: resolve names (the test hosts file), ping, error messages, the browser"
  show resolve localhost
  show resolve inetcall-three.test
  show resolve no-such-host.invalid
  show ping 127.0.0.1 1000
  show message -31
  # The default browser of this demo is echo: it prints the address it is asked to open.
  local registry=$work/registry.reg
  printf 'REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.html]\n@="inetcall.demo"\n\n[HKEY_CLASSES_ROOT\\inetcall.demo\\shell\\open\\command]\n@="/bin/echo \\"%%1\\""\n' >"$registry"
  echo "\$ inetcall open \"http://127.0.0.1/a page.html\""
  INETCALL_REGISTRY=$registry timeout 60 "$cli" open "http://127.0.0.1/a page.html" 2>&1
  sleep 0.5  # the browser runs on its own; give its output time to appear
  echo
}

demo_ftp() {
  ready ftp ftp || { skipped FTP "no FTP server or client family"; return; }
  local server=$INETCALL_FTP_HOST:$INETCALL_FTP_PORT
  step "FTP: upload, list and download a file on $server, in passive and in active mode"
  export INETCALL_PASSWORD=$INETCALL_FTP_PASSWORD  # the password never goes on the command line
  local ftp=(ftp "$server" --user "$INETCALL_FTP_USER")
  head -c 8000000 /dev/urandom >"$work/sample.bin"
  echo "(a file of 8 MB of random bytes: $work/sample.bin)"
  echo
  cd "$work"
  # The server as a URL: its path is the action's remote name; alone it means get (ls with a final /).
  local url=ftp://$INETCALL_FTP_USER@$server
  echo "-v shows the dialogue on the control connection, the password masked:"
  show ftp "$url" pwd -v
  show ftp "$url/demo" mkdir
  show ftp "$url/demo/" put sample.bin
  show ftp "$url/demo/"
  echo "ls -l gives each entry's kind, permissions, size and time (UTC), from MLSD or LIST:"
  show ftp "$url/demo/" -l
  show ftp "$url/demo/sample.bin" get passive.bin
  show "${ftp[@]}" get demo/sample.bin active.bin --active
  same_as_sample passive.bin active.bin
  if [[ -n ${INETCALL_FTP6_PORT:-} ]]; then
    echo "over IPv6 (EPSV, and EPRT in active mode), the address in brackets:"
    show ftp "ftp://$INETCALL_FTP_USER@[$INETCALL_FTP6_HOST]:$INETCALL_FTP6_PORT/demo/sample.bin" get ipv6.bin --active
    same_as_sample ipv6.bin
  fi
  echo "a download cut short goes on from its .part with --continue:"
  head -c 3000000 sample.bin >continued.bin.part
  show ftp "$url/demo/sample.bin" get continued.bin --continue
  same_as_sample continued.bin
  echo "a missing remote file has an exit status of its own (6); nothing is left behind locally:"
  show ftp "$url/demo/none.bin"
  show ftp "$url/demo/sample.bin" rm
  show ftp "$url/demo" rmdir
  cd - >/dev/null
  unset INETCALL_PASSWORD
}

demo_ftps() {
  ready ftp ftp || { skipped FTPS "no FTP server or client family"; return; }
  [[ -n ${INETCALL_FTPS_PORT:-} ]] || { skipped FTPS "no FTPS server"; return; }
  step "FTPS: the same file up and down over TLS (AUTH TLS; data connections that resume the control session)"
  export INETCALL_PASSWORD=$INETCALL_FTP_PASSWORD
  local ftps=(ftp "ftp://$INETCALL_FTP_USER@$INETCALL_FTP_HOST:$INETCALL_FTPS_PORT" --tls --cacert "$INETCALL_TLS_CA")
  cd "$work"
  show "${ftps[@]}" put sample.bin tls-passive.bin
  show "${ftps[@]}" put sample.bin tls-active.bin --active
  show "${ftps[@]}" get tls-passive.bin tls-passive-back.bin
  show "${ftps[@]}" get tls-active.bin tls-active-back.bin --active
  same_as_sample tls-passive-back.bin tls-active-back.bin
  echo "a certificate from another CA, and a server without TLS: refused before the login"
  show ftp "$INETCALL_FTP_HOST" --port "$INETCALL_FTPS_PORT" --user "$INETCALL_FTP_USER" --tls \
    --cacert "$INETCALL_TLS_OTHER_CA" pwd
  show ftp "$INETCALL_FTP_HOST" --port "$INETCALL_FTP_PORT" --user "$INETCALL_FTP_USER" --tls pwd
  echo "ftps:// is TLS from the first byte; -v names the TLS version, the cipher and the certificate:"
  show ftp "ftps://$INETCALL_FTP_USER@$INETCALL_FTP_HOST:$INETCALL_FTPS_IMPLICIT_PORT" pwd --cacert "$INETCALL_TLS_CA" -v
  show "${ftps[@]}" rm tls-passive.bin
  show "${ftps[@]}" rm tls-active.bin
  cd - >/dev/null
  unset INETCALL_PASSWORD
}

demo_mail() {
  ready smtp mail || { skipped SMTP "no SMTP server or client family"; return; }
  local domain=$INETCALL_SMTP_DOMAIN
  step "SMTP: send a mail with an attachment through $INETCALL_SMTP_HOST"
  cd "$work"
  printf 'Hello,\n\nthis mail went through the local SMTP server.\n.A line that starts with a period.\n' >body.txt
  printf 'inetcall demo attachment\nsent %s\n' "$(date -u '+%Y-%m-%d %H:%M:%S UTC')" >notes.txt
  show mail send --server "smtp://$INETCALL_SMTP_HOST" --from "demo@$domain" --to "${INETCALL_POP3_USER:-inetcall}@$domain" \
    --subject "Hello from the demo" --body-file body.txt --attach notes.txt
  cd - >/dev/null
  # The server delivers on its own after accepting the mail: wait for the file, bounded.
  local delivered=""
  for _ in $(seq 1 50); do
    delivered=$(find "$INETCALL_SMTP_MAILDIR/new" -type f | head -1)
    [[ -n $delivered ]] && break
    sleep 0.1
  done
  if [[ -z $delivered ]]; then
    echo "(the SMTP server delivered nothing within 5 seconds)"
    echo
    return
  fi
  echo "(delivered into $INETCALL_SMTP_MAILDIR/new)"
  if [[ -n ${INETCALL_POP3_MAILDIR:-} ]]; then
    # The two servers keep their own maildirs: hand the delivered mail to the POP3 mailbox.
    local name
    name=$(basename "$delivered")
    mv "$delivered" "$INETCALL_POP3_MAILDIR/new/$name"
    chown "$(stat -c %U "$INETCALL_POP3_MAILDIR")" "$INETCALL_POP3_MAILDIR/new/$name"
    echo "(moved into the POP3 server's maildir $INETCALL_POP3_MAILDIR/new)"
  fi
  echo
}

demo_submit() {
  ready submit mail || { skipped "Mail submission" "no submission server or client family"; return; }
  [[ -n ${INETCALL_TLS_CA:-} ]] || { skipped "Mail submission" "no test CA"; return; }
  step "SMTP submission: a mail through STARTTLS with a login on $INETCALL_SUBMIT_HOST port $INETCALL_SUBMIT_PORT"
  cd "$work"
  printf 'Hello,\n\nthis mail went over TLS, after a login. Grüße!\n' >secure.txt
  printf 'inetcall demo attachment with a name in UTF-8\n' >"Übersicht.txt"
  export INETCALL_PASSWORD=$INETCALL_SUBMIT_PASSWORD  # the password never goes on the command line
  show mail send --server "smtp://$INETCALL_SUBMIT_USER@$INETCALL_SUBMIT_HOST:$INETCALL_SUBMIT_PORT" --tls \
    --cacert "$INETCALL_TLS_CA" --from "Démo Sender <demo@inetcall.test>" \
    --to "Ann Example <${INETCALL_POP3_USER:-inetcall}@inetcall.test>" \
    --subject "Grüße über TLS" --body-file secure.txt --attach "Übersicht.txt"
  unset INETCALL_PASSWORD
  cd - >/dev/null
  local delivered
  delivered=$(find "$INETCALL_SUBMIT_MAILDIR/new" -type f 2>/dev/null | head -1)
  if [[ -n $delivered && -n ${INETCALL_POP3_MAILDIR:-} ]]; then
    # Handed to the POP3 mailbox, which the next step reads over TLS.
    local name
    name=$(basename "$delivered")
    mv "$delivered" "$INETCALL_POP3_MAILDIR/new/$name"
    chown "$(stat -c %U "$INETCALL_POP3_MAILDIR")" "$INETCALL_POP3_MAILDIR/new/$name"
    echo "(delivered, and moved into the POP3 server's maildir $INETCALL_POP3_MAILDIR/new)"
  fi
  echo
}

demo_pop3() {
  ready pop3 pop3 || { skipped POP3 "no POP3 server or client family"; return; }
  step "POP3: read the mailbox that $INETCALL_POP3_HOST serves, over TLS"
  if [[ -z $(find "$INETCALL_POP3_MAILDIR/new" "$INETCALL_POP3_MAILDIR/cur" -type f | head -1) ]]; then
    # No mail came by SMTP: put one message straight into the server's maildir.
    printf 'From: Demo <demo@inetcall.test>\r\nTo: %s@inetcall.test\r\nSubject: Hello from the demo\r\nDate: %s\r\n\r\nThis message was dropped into the maildir.\r\n.A line that starts with a period.\r\n' \
      "$INETCALL_POP3_USER" "$(date -R)" >"$INETCALL_POP3_MAILDIR/new/1000000000.demo"
    chown "$(stat -c %U "$INETCALL_POP3_MAILDIR")" "$INETCALL_POP3_MAILDIR/new/1000000000.demo"
    echo "(one message put into the maildir $INETCALL_POP3_MAILDIR/new)"
    echo
  fi
  export INETCALL_PASSWORD=$INETCALL_POP3_PASSWORD  # the password never goes on the command line
  local pop3=(pop3 "pop3://$INETCALL_POP3_USER@$INETCALL_POP3_HOST")
  # Over TLS (STLS, then TLS from the first byte: pop3s://), the server's certificate checked
  # against the test CA, when the servers have one.
  local stls=() implicit=("${pop3[@]}")
  if [[ -n ${INETCALL_TLS_CA:-} ]]; then
    stls=(--tls --cacert "$INETCALL_TLS_CA")
    implicit=(pop3 "pop3s://$INETCALL_POP3_USER@$INETCALL_POP3_HOST" --cacert "$INETCALL_TLS_CA")
  fi
  show "${pop3[@]}" list "${stls[@]}"
  show "${implicit[@]}" headers 1 --field From --field Subject --field Date
  show "${pop3[@]}" get 1 "${stls[@]}"
  # The mail that came through submission, as a mail reader decodes it (Python's email package).
  local count
  count=$("$cli" "${pop3[@]}" list "${stls[@]}" 2>/dev/null | grep -c '^ *[0-9]') || count=0
  if [[ $count -gt 1 ]] && command -v python3 >/dev/null; then
    echo "\$ inetcall pop3 pop3://$INETCALL_POP3_USER@$INETCALL_POP3_HOST get $count --tls ... | (decoded by a mail reader)"
    timeout 60 "$cli" "${pop3[@]}" get "$count" "${stls[@]}" 2>&1 | python3 -c '
import sys, email, email.policy
message = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
print("Subject:", message["subject"])
print("From:", message["from"])
print("To:", message["to"])
for part in message.iter_attachments():
    print("attachment:", part.get_filename(), part.get_content_type(), len(part.get_content().encode() if isinstance(part.get_content(), str) else part.get_content()), "bytes")
' || echo "(the message could not be decoded)"
    echo
  fi
  unset INETCALL_PASSWORD
}

demo_telnet() {
  ready telnet telnet || { skipped Telnet "no Telnet server or client family"; return; }
  step "Telnet: log in to $INETCALL_TELNET_HOST port $INETCALL_TELNET_PORT by script and run two commands"
  local prompt=${INETCALL_TELNET_PROMPT// /\\s}  # \s: a blank that a script line can show
  cat >"$work/session.script" <<SCRIPT
# Each reply waits for the text above it.
wait login:\\s
send $INETCALL_TELNET_USER
wait Password:\\s
password
wait $prompt
send uname -s
wait $prompt
send echo "six times seven is \$((6 * 7))"
wait $prompt
send exit
SCRIPT
  echo "the script $work/session.script:"
  sed 's/^/  /' "$work/session.script"
  echo
  export INETCALL_PASSWORD=$INETCALL_TELNET_PASSWORD
  show telnet "telnet://$INETCALL_TELNET_HOST:$INETCALL_TELNET_PORT" --script "$work/session.script" --timeout 5000
  unset INETCALL_PASSWORD
}

if [[ ${1:-} == --inside ]]; then
  work=$(mktemp -d /tmp/inetcall-demo.XXXXXX)
  trap 'rm -rf "$work"' EXIT
  demo_hosts
  demo_ftp
  demo_ftps
  demo_mail
  demo_submit
  demo_pop3
  demo_telnet
  echo "=== done; every server this demo started is stopped as it ends"
  exit 0
fi

# The packages of the build and of the servers (each server script names its own).
scripts/install-deps.sh demo
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINETCALL_TESTS=OFF -DINETCALL_BENCH=OFF >/dev/null
cmake --build build/demo -j"$(nproc)" --target inetcall_cli >/dev/null
if [[ $(id -u) -ne 0 ]]; then
  echo "(not root: no private network namespace and no servers; only the host utilities run,"
  echo " and the test host names do not resolve)"
  echo
  exec "$0" --inside
fi

# Every server of tests/servers; one that cannot start here is reported and left out, and the
# demo runs again with the others (run.sh has stopped whatever it had started).
servers=()
for script in tests/servers/*.sh; do
  name=$(basename "$script" .sh)
  [[ $name == run ]] || servers+=("$name")
done
log=$(mktemp /tmp/inetcall-demo-log.XXXXXX)
trap 'rm -f "$log"' EXIT
while [[ ${#servers[@]} -gt 0 ]]; do
  only=$(IFS=,; echo "${servers[*]}")
  echo "starting the servers on loopback in a private network namespace: $only"
  echo
  status=0
  timeout 600 tests/run-in-netns.sh -- tests/servers/run.sh --only "$only" -- "$0" --inside 2>"$log" || status=$?
  failed=$(sed -n 's/^.*: the \(.*\) server did not start$/\1/p' "$log" | head -1)
  if [[ -z $failed ]]; then
    cat "$log" >&2
    exit "$status"
  fi
  echo "(the $failed server could not start here, so its step is skipped; what it said:)"
  grep -v ' server did not start$' "$log" | sed 's/^/  /' | tail -5
  echo
  kept=()
  for name in "${servers[@]}"; do [[ $name == "$failed" ]] || kept+=("$name"); done
  servers=("${kept[@]}")
done
exec timeout 600 tests/run-in-netns.sh -- "$0" --inside
