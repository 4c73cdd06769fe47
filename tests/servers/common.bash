# What every server script shares: the bounded wait for a server's first bytes, the stop by
# process id, the unpacking of a server's packages and the ends of a failed start or an unknown
# verb. Sourced by NAME.sh; not a server itself.

# start_failed WHAT FILE...: ends a start whose server never answered: says WHAT with the
# server's own output (its FILEs), and fails.
start_failed() {
    local what=$1
    shift
    echo "$(basename "$0"): $what; its output:" >&2
    cat "$@" >&2 || true
    exit 1
}

# unpack_packages DEBS PROGRAM MODE PACKAGE...: the files of a server that is unpacked rather
# than installed (its package conflicts with an installed one): each PACKAGE's .deb in DEBS,
# downloaded when MODE is "download" and it is missing, all of them unpacked once into DEBS/root
# (until DEBS/root/PROGRAM exists), under a lock (runs side by side share the folder).
unpack_packages() {
    local debs=$1 program=$2 mode=$3 package fd
    shift 3
    mkdir -p "$debs"
    exec {fd}>"$debs/.lock"
    flock -w 60 "$fd"
    for package in "$@"; do
        compgen -G "$debs/${package}_*.deb" >/dev/null && continue
        if [[ $mode != download ]]; then
            echo "$(basename "$0"): $debs holds no $package package (run scripts/install-deps.sh or $(basename "$0") fetch)" >&2
            exec {fd}>&-
            return 1
        fi
        (cd "$debs" && apt-get download -q "$package" >/dev/null 2>&1)
    done
    if [[ ! -x $debs/root/$program ]]; then
        rm -rf "$debs/root.new"
        for package in "$@"; do
            dpkg-deb -x "$(compgen -G "$debs/${package}_*.deb" | head -n 1)" "$debs/root.new"
        done
        mv "$debs/root.new" "$debs/root"
    fi
    exec {fd}>&-
}

# usage [VERBS]: ends a call with an unknown verb (VERBS: the script's, if it has others).
usage() {
    echo "usage: $0 ${1:-packages | start DIR | stop DIR}" >&2
    exit 2
}

# await_greeting HOST PORT DIR BYTES: waits (10 s at most) until a connection to HOST:PORT starts
# with BYTES, while the processes in DIR/pids live. False when it never does.
await_greeting() {
    local host=$1 port=$2 dir=$3 want got _
    want=$(printf '%s' "$4" | od -An -tx1 | tr -d ' \n')
    for _ in $(seq 1 100); do
        got=$(timeout 1 bash -c "exec 3<>/dev/tcp/$host/$port && head -c $((${#want} / 2)) <&3" 2>/dev/null |
            od -An -tx1 | tr -d ' \n') || true
        [[ $got == "$want" ]] && return 0
        # shellcheck disable=SC2046
        running $(cat "$dir/pids") || return 1
        sleep 0.1
    done
    return 1
}

# await_listener HOST PORT DIR: waits (10 s at most) until HOST:PORT accepts a connection, while
# the processes in DIR/pids live: for a server that waits for the client to speak first (TLS from
# the first byte). False when it never does.
await_listener() {
    local host=$1 port=$2 dir=$3 _
    for _ in $(seq 1 100); do
        timeout 1 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null && return 0
        # shellcheck disable=SC2046
        running $(cat "$dir/pids") || return 1
        sleep 0.1
    done
    return 1
}

# running PID...: true while every PID names a process that has not ended. A process that has
# ended but whose parent has not yet collected it (a zombie; the servers are orphans, and the
# process that inherits them may be slow to collect) counts as ended.
running() {
    local pid stat
    for pid in "$@"; do
        stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
        # The state follows the command name, which is in parentheses and may hold spaces.
        stat=${stat##*) }
        [[ ${stat%% *} != Z ]] || return 1
    done
}

# stop_pids DIR: ends every process that DIR/pids names (TERM to all, then KILL to those left
# after 5 s).
stop_pids() {
    local dir=$1 pid left _
    [[ -f $dir/pids ]] || return 0
    for pid in $(cat "$dir/pids"); do
        kill "$pid" 2>/dev/null || true
    done
    for _ in $(seq 1 50); do
        left=()
        for pid in $(cat "$dir/pids"); do
            running "$pid" && left+=("$pid")
        done
        [[ ${#left[@]} -eq 0 ]] && break
        sleep 0.1
    done
    for pid in "${left[@]}"; do
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -f "$dir/pids"
}

# test_pki DIR: makes the test certificates once for the servers of one run, in the folder "pki"
# beside DIR (run.sh gives every server DIR=STATE/NAME, so all of them share STATE/pki), and
# prints that folder. Safe when scripts call it side by side: the first one makes it under a
# lock, the others wait and find it made. What it holds (PEM; RSA 2048, SHA-256):
#   ca.pem, other-ca.pem             the test CA and a second, unrelated CA
#   server.pem + server.key          from the CA, for DNS localhost, IP 127.0.0.10 and 127.0.0.1
#   otherca.pem + otherca.key        the same names, from the second CA
#   expired.pem + expired.key        the same names, from the CA, valid only in January 2020
#   wrongname.pem + wrongname.key    from the CA, for DNS other.test only
#   nosan.pem + nosan.key            from the CA, no subject alternative names: only its subject
#                                    names it (CN=localhost)
#   names.pem + names.key            from the CA, for the name checks: DNS exact.test, *.w.test and
#                                    wildcards that stand for nothing (*.test, *.localhost,
#                                    f*o.test, a.*.x.test, *.*.y.test, xn--*.z.test), IP 177.0.0.10
#                                    and 64:ff9b::7f00:a (64:ff9b::127.0.0.10), not 127.0.0.10
#   clientauth.pem + clientauth.key  from the CA, the names of server.pem, for client
#                                    authentication only
#   *-chain.pem                      each certificate followed by its key, for servers that want
#                                    one file
# Every server certificate shares one key: the tests tell them apart by what is wrong with the
# certificate, and one key saves start-up time.
test_pki() {
    local pki fd
    pki=$(cd "$(dirname "$1")" && pwd)/pki
    mkdir -p "$pki"
    exec {fd}>"$pki/.lock"
    flock -w 60 "$fd" || { echo "test_pki: $pki stays locked" >&2; return 1; }
    if [[ ! -f $pki/.made ]]; then
        (make_test_pki "$pki") || { exec {fd}>&-; return 1; }
        touch "$pki/.made"
    fi
    exec {fd}>&-
    printf '%s\n' "$pki"
}

# pki_env PKI: the settings that point the tests at the test CAs.
pki_env() {
    echo "INETCALL_TLS_CA=$1/ca.pem"
    echo "INETCALL_TLS_OTHER_CA=$1/other-ca.pem"
}

# make_test_pki PKI: the work of test_pki, in a subshell of its own.
make_test_pki() {
    set -euo pipefail
    local pki=$1 work name
    work=$pki/work
    rm -rf "$work"
    mkdir -p "$work"
    chmod 0755 "$pki"
    cat >"$work/ext.cnf" <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.10, IP:127.0.0.1

[wrongname]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:other.test

[nosan]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid

[names]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @names_list

[names_list]
DNS.1 = exact.test
DNS.2 = *.w.test
DNS.3 = *.test
DNS.4 = *.localhost
DNS.5 = f*o.test
DNS.6 = a.*.x.test
DNS.7 = *.*.y.test
DNS.8 = xn--*.z.test
IP.1 = 177.0.0.10
IP.2 = 64:ff9b::7f00:a

[clientauth]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.10, IP:127.0.0.1
CNF
    # "openssl ca" is the one that takes a validity in the past; it wants its database files.
    : >"$work/index.txt"
    cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = $work
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
certificate = $work/ca.pem
private_key = $work/ca.key
default_md = sha256
policy = anything
unique_subject = no
copy_extensions = none
[anything]
commonName = supplied
CNF
    openssl rand -hex 8 >"$work/serial"
    # The keys side by side: their prime searches are most of the time this takes.
    for name in ca other-ca server; do
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/$name.key" 2>/dev/null &
    done
    wait
    for name in ca other-ca; do
        openssl req -new -x509 -sha256 -days 3650 -key "$work/$name.key" -out "$work/$name.pem" \
            -subj "/CN=inetcall test $name" -extensions ca -config "$work/ext.cnf" -set_serial "0x$(openssl rand -hex 8)"
    done
    openssl req -new -sha256 -key "$work/server.key" -subj /CN=localhost -out "$work/server.csr"
    openssl req -new -sha256 -key "$work/server.key" -subj /CN=other.test -out "$work/wrongname.csr"
    # sign CSR CA SECTION OUT
    sign() {
        openssl x509 -req -sha256 -days 825 -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" \
            -set_serial "0x$(openssl rand -hex 8)" -extfile "$work/ext.cnf" -extensions "$3" \
            -out "$work/$4.pem" 2>/dev/null
    }
    sign server ca server server
    sign server other-ca server otherca
    sign wrongname ca wrongname wrongname
    sign server ca nosan nosan
    sign server ca names names
    sign server ca clientauth clientauth
    openssl ca -batch -notext -config "$work/ca.cnf" -in "$work/server.csr" -out "$work/expired.pem" \
        -startdate 20200101000000Z -enddate 20200201000000Z -extfile "$work/ext.cnf" -extensions server \
        2>/dev/null
    for name in server otherca expired wrongname nosan names clientauth; do
        cp "$work/server.key" "$pki/$name.key"
        cp "$work/$name.pem" "$pki/$name.pem"
        cat "$work/$name.pem" "$work/server.key" >"$pki/$name-chain.pem"
        chmod 0600 "$pki/$name.key" "$pki/$name-chain.pem"
    done
    cp "$work/ca.pem" "$work/other-ca.pem" "$pki/"
    chmod 0644 "$pki"/*.pem
    chmod 0600 "$pki"/*.key "$pki"/*-chain.pem
    rm -rf "$work"
}
