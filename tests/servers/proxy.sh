#!/usr/bin/env bash
# The proxies of the tests, on 127.0.0.20, run as the account inetcall-proxy: microsocks (SOCKS5)
# without a login on port 1080 and with user and password on 1081, and tinyproxy (HTTP CONNECT)
# with Basic authentication on 3128. The real servers are also reachable at 127.0.0.30, which an
# nftables table in the namespace turns into 127.0.0.10 for the proxies' account alone and drops
# for everyone else: a test that reaches 127.0.0.30 went through a proxy.
#
#   proxy.sh packages | start DIR | stop DIR
set -euo pipefail
source "$(dirname "$0")/common.bash"

host=127.0.0.20
hidden=127.0.0.30
servers=127.0.0.10
socks_port=1080
socks_login_port=1081
http_port=3128
account=inetcall-proxy
user=proxyuser
table=inetcall_proxy

case ${1:-} in
packages)
    echo microsocks tinyproxy nftables
    ;;
start)
    dir=$2
    dir=$(cd "$dir" && pwd)
    id -u "$account" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$account"
    password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
    nft -f - <<EOF2
table ip $table {
    chain guard {
        type filter hook output priority -150; policy accept;
        ip daddr $hidden meta skuid != $account drop
    }
    chain behind {
        type nat hook output priority -100; policy accept;
        ip daddr $hidden dnat to $servers
    }
}
EOF2
    as_proxy=(setpriv --reuid="$account" --regid=nogroup --clear-groups)
    "${as_proxy[@]}" microsocks -i "$host" -p "$socks_port" </dev/null >>"$dir/microsocks.log" 2>&1 &
    echo $! >"$dir/pids"
    "${as_proxy[@]}" microsocks -i "$host" -p "$socks_login_port" -u "$user" -P "$password" \
        </dev/null >>"$dir/microsocks-login.log" 2>&1 &
    echo $! >>"$dir/pids"
    cat >"$dir/tinyproxy.conf" <<EOF2
User $account
Group nogroup
Listen $host
Port $http_port
Timeout 60
MaxClients 32
LogFile "$dir/tinyproxy.log"
LogLevel Info
Allow 127.0.0.0/8
BasicAuth $user $password
DisableViaHeader Yes
EOF2
    chmod 0644 "$dir/tinyproxy.conf"
    touch "$dir/tinyproxy.log" && chown "$account" "$dir/tinyproxy.log"
    tinyproxy -d -c "$dir/tinyproxy.conf" </dev/null >>"$dir/tinyproxy.out" 2>&1 &
    echo $! >>"$dir/pids"
    for port in $socks_port $socks_login_port $http_port; do
        await_listener "$host" "$port" "$dir" ||
            start_failed "no proxy on $host:$port" "$dir/microsocks.log" "$dir/tinyproxy.out" "$dir/tinyproxy.log"
    done
    echo "INETCALL_PROXY_HOST=$host"
    echo "INETCALL_PROXY_HIDDEN=$hidden"
    echo "INETCALL_PROXY_SOCKS_PORT=$socks_port"
    echo "INETCALL_PROXY_SOCKS_LOGIN_PORT=$socks_login_port"
    echo "INETCALL_PROXY_HTTP_PORT=$http_port"
    echo "INETCALL_PROXY_USER=$user"
    echo "INETCALL_PROXY_PASSWORD=$password"
    ;;
stop)
    stop_pids "$2"
    nft delete table ip "$table" 2>/dev/null || true
    ;;
*)
    usage
    ;;
esac
