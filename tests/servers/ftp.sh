#!/usr/bin/env bash
# The FTP servers of the tests: Debian's vsftpd on 127.0.0.10, one instance per port, each in the
# foreground with its own configuration under DIR, all serving one local user (made if missing, a
# fresh random password at every start) whose folder is DIR/home, passive and active mode allowed:
#   21    plain FTP (passive ports 40000-40099)
#   2121  FTPS, explicit (AUTH TLS); a data connection must resume the control connection's TLS
#         session (require_ssl_reuse=YES; passive ports 40100-40199)
#   2122  the same without that demand (require_ssl_reuse=NO, for clients that cannot resume;
#         passive ports 40200-40299)
#   990   FTPS, TLS from the first byte, resumption demanded (passive ports 40300-40399)
#   2123  as 2121, but TLS 1.2 at most (passive ports 40400-40499)
#   2125  plain FTP that ends a session whose data connection makes no progress for a second
#         (data_connection_timeout=1: a transfer cut by the server; passive ports 40600-40699)
# and on ::1 (INETCALL_FTP6_HOST):
#   2126  plain FTP over IPv6 (EPSV and EPRT; passive ports 40500-40599)
# The TLS ones use the good certificate of the test PKI, want TLS for the login and for every data
# connection, and take TLS 1.2 and 1.3 (2123: 1.2 only). Each logs every command and reply it
# received over TLS into LOGS/NAME.log (ftps, ftps-noreuse, ftps-implicit, ftps-tls12), each line
# with the session's process id.
#
#   ftp.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
port=21
tls_port=2121
noreuse_port=2122
implicit_port=990
tls12_port=2123
cut_port=2125
host6=::1
ipv6_port=2126
user=inetcall-ftpuser
# The account's password, for every run on this machine until it restarts.
secret=/run/inetcall-ftpuser.password
account_home=/var/lib/inetcall-ftpuser

case ${1:-} in
packages)
    echo vsftpd
    ;;
start)
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    chmod 0755 "$dir"
    # INETCALL_FTP_ROOT may name another folder for the server's files (the benchmark keeps them
    # in memory).
    home=${INETCALL_FTP_ROOT:-$dir}/home
    # The session process refuses a secure_chroot_dir that its user may write to.
    mkdir -p "$home" "$dir/empty"
    chmod 0755 "$dir/empty"
    # The account is the machine's, shared by every run: made once, its password kept in a
    # root-only file, so that a second run on the same machine does not lock out the first.
    exec 9>"$secret.lock"
    flock -w 30 9
    # The server enters the account's home before the folder of this run (local_root): the home
    # is one fixed, empty folder.
    mkdir -p "$account_home"
    if ! id -u "$user" >/dev/null 2>&1; then
        useradd --no-create-home --home-dir "$account_home" --shell /bin/sh "$user"
        rm -f "$secret"
    elif [[ $(getent passwd "$user" | cut -d: -f6) != "$account_home" ]]; then
        # Refused while a session of the account runs; the next start tries again.
        usermod --home "$account_home" "$user" 2>/dev/null || true
    fi
    if [[ ! -s $secret ]]; then
        (umask 077 && head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$secret")
    fi
    password=$(cat "$secret")
    # Set at every start, to the same value: it mends an account whose password was changed.
    echo "$user:$password" | chpasswd
    exec 9>&-
    chown "$user:" "$home"
    pki=$(test_pki "$dir")
    # instance NAME PORT PASSIVE_BASE [SETTING...]: writes DIR/NAME.conf and starts vsftpd with it.
    instance() {
        local name=$1 listen_port=$2 passive=$3
        shift 3
        cat >"$dir/$name.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=$host
listen_port=$listen_port
background=NO
isolate=NO
isolate_network=NO
seccomp_sandbox=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=NO
local_root=$home
pasv_enable=YES
pasv_address=$host
pasv_min_port=$passive
pasv_max_port=$((passive + 99))
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
userlist_enable=NO
max_clients=0
max_per_ip=0
delay_failed_login=0
xferlog_enable=NO
vsftpd_log_file=$dir/$name.log
EOF
        printf '%s\n' "$@" >>"$dir/$name.conf"
        vsftpd "$dir/$name.conf" </dev/null >>"$dir/$name.out" 2>&1 &
        echo $! >>"$dir/pids"
    }
    # vsftpd 3.0.3 has one switch for the TLS versions: ssl_tlsv1 lets in TLS 1.0 and every newer
    # version that OpenSSL has, 1.3 included; OpenSSL 3's default security level already refuses
    # 1.0 and 1.1. A highest version is OpenSSL's to set, through a configuration file of its own.
    tls=(ssl_enable=YES "rsa_cert_file=$pki/server.pem" "rsa_private_key_file=$pki/server.key"
        allow_anon_ssl=NO force_local_logins_ssl=YES force_local_data_ssl=YES
        ssl_sslv2=NO ssl_sslv3=NO ssl_tlsv1=YES ssl_ciphers=HIGH
        # Every command and reply into DIR/NAME.log (after the TLS layer), so that a test can show
        # that no USER arrived when the handshake failed.
        xferlog_enable=YES log_ftp_protocol=YES)
    : >"$dir/pids"
    instance vsftpd "$port" 40000
    instance vsftpd-cut "$cut_port" 40600 data_connection_timeout=1
    instance ftps "$tls_port" 40100 "${tls[@]}" require_ssl_reuse=YES
    instance ftps-noreuse "$noreuse_port" 40200 "${tls[@]}" require_ssl_reuse=NO
    instance ftps-implicit "$implicit_port" 40300 "${tls[@]}" require_ssl_reuse=YES implicit_ssl=YES
    cat >"$dir/tls12.cnf" <<EOF
openssl_conf = init
[init]
ssl_conf = ssl
[ssl]
system_default = versions
[versions]
MinProtocol = TLSv1.2
MaxProtocol = TLSv1.2
CipherString = DEFAULT:@SECLEVEL=2
EOF
    # Later lines of a vsftpd configuration win over earlier ones: this one listens on ::1 only.
    instance vsftpd6 "$ipv6_port" 40500 listen=NO listen_ipv6=YES "listen_address6=$host6"
    OPENSSL_CONF=$dir/tls12.cnf instance ftps-tls12 "$tls12_port" 40400 "${tls[@]}" require_ssl_reuse=YES
    # Each wait also ends as soon as any of them has died.
    if await_greeting "$host" "$port" "$dir" "220" && await_greeting "$host" "$cut_port" "$dir" "220" &&
        await_greeting "$host" "$tls_port" "$dir" "220" &&
        await_greeting "$host" "$noreuse_port" "$dir" "220" && await_greeting "$host" "$tls12_port" "$dir" "220" &&
        await_listener "$host" "$implicit_port" "$dir" && await_greeting "$host6" "$ipv6_port" "$dir" "220"; then
        echo "INETCALL_FTP_HOST=$host"
        echo "INETCALL_FTP_PORT=$port"
        echo "INETCALL_FTP_USER=$user"
        echo "INETCALL_FTP_PASSWORD=$password"
        echo "INETCALL_FTP_HOME=$home"
        echo "INETCALL_FTP_CUT_PORT=$cut_port"
        echo "INETCALL_FTPS_PORT=$tls_port"
        echo "INETCALL_FTPS_NOREUSE_PORT=$noreuse_port"
        echo "INETCALL_FTPS_IMPLICIT_PORT=$implicit_port"
        echo "INETCALL_FTPS_TLS12_PORT=$tls12_port"
        echo "INETCALL_FTPS_LOGS=$dir"
        echo "INETCALL_FTP6_HOST=$host6"
        echo "INETCALL_FTP6_PORT=$ipv6_port"
        pki_env "$pki"
        exit 0
    fi
    start_failed "vsftpd did not answer on every port of $host" "$dir"/*.out
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    usage
    ;;
esac
