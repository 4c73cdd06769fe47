#!/usr/bin/env bash
# The FTP server of the tests: Debian's vsftpd on 127.0.0.10 port 21, in the foreground with its
# own configuration under DIR, one local user (made if missing, a fresh random password at every
# start) whose folder is DIR/home, passive ports 40000-40099 and active mode allowed.
#
#   ftp.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.10
port=21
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
    cat >"$dir/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=$host
listen_port=$port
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
pasv_min_port=40000
pasv_max_port=40099
port_enable=YES
connect_from_port_20=NO
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
userlist_enable=NO
max_clients=0
max_per_ip=0
delay_failed_login=0
xferlog_enable=NO
vsftpd_log_file=$dir/vsftpd.log
EOF
    vsftpd "$dir/vsftpd.conf" </dev/null >>"$dir/vsftpd.out" 2>&1 &
    echo $! >"$dir/pids"
    if await_greeting "$host" "$port" "$dir" "220"; then
        echo "INETCALL_FTP_HOST=$host"
        echo "INETCALL_FTP_PORT=$port"
        echo "INETCALL_FTP_USER=$user"
        echo "INETCALL_FTP_PASSWORD=$password"
        echo "INETCALL_FTP_HOME=$home"
        exit 0
    fi
    echo "ftp.sh: vsftpd did not answer on $host:$port; its output:" >&2
    cat "$dir/vsftpd.out" >&2 || true
    exit 1
    ;;
stop)
    stop_pids "$2"
    ;;
*)
    echo "usage: $0 packages | start DIR | stop DIR" >&2
    exit 2
    ;;
esac
