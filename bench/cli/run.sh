#!/usr/bin/env bash
# What the progress line costs a transfer: `inetcall ftp get` of one large file from the test FTP
# server, with the line drawn on a terminal (a pseudo-terminal from script(1)) and with --quiet,
# taken in turns over several rounds, beside curl fetching the same file; medians of the wall time.
#
#   bench/cli/run.sh [BUILD_DIR] [SIZE_MB] [ROUNDS]     (defaults: build/native 256 9)
# It starts the FTP server itself, inside the test namespace.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
size_mb=${2:-256}
rounds=${3:-9}

if [[ ${INETCALL_NETNS:-} != 1 ]]; then
    exec "$root/tests/run-in-netns.sh" -- "$root/tests/servers/run.sh" --only ftp -- "$0" "$build" "$size_mb" "$rounds"
fi

cli=$build/tools/inetcall
work=$(mktemp -d /tmp/inetcall-bench-cli.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export INETCALL_PASSWORD=$INETCALL_FTP_PASSWORD
server=$INETCALL_FTP_HOST:$INETCALL_FTP_PORT
ftp=(ftp "$server" --user "$INETCALL_FTP_USER" --passive)
head -c $((size_mb * 1024 * 1024)) /dev/urandom >sample.bin
"$cli" "${ftp[@]}" put sample.bin bench.bin --quiet

now() { date +%s.%N; }
# seconds COMMAND...: the wall time of one run, which must succeed.
seconds() {
    local start end
    start=$(now)
    "$@" >/dev/null
    end=$(now)
    echo "$end - $start" | bc -l
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The copies go to /dev/null, so no round pays for the page cache of the one before; one copy
# to a file checks the bytes.
"$cli" "${ftp[@]}" get bench.bin copy.bin --quiet
cmp -s sample.bin copy.bin || { echo "the copy differs" >&2; exit 1; }
rm -f copy.bin
quiet=() shown=() peer=()
for round in $(seq 1 "$rounds"); do
    # script(1) gives the client a terminal, so the line is drawn (its output goes nowhere); the
    # quiet runs go through it too, so the two differ only in the line.
    # quiet runs go through it too, so the two differ only in the line. The order turns each round.
    if ((round % 2)); then
        quiet+=("$(seconds script -qec "$(printf '%q ' "$cli" "${ftp[@]}" get bench.bin /dev/null --quiet)" /dev/null)")
        shown+=("$(seconds script -qec "$(printf '%q ' "$cli" "${ftp[@]}" get bench.bin /dev/null)" /dev/null)")
    else
        shown+=("$(seconds script -qec "$(printf '%q ' "$cli" "${ftp[@]}" get bench.bin /dev/null)" /dev/null)")
        quiet+=("$(seconds script -qec "$(printf '%q ' "$cli" "${ftp[@]}" get bench.bin /dev/null --quiet)" /dev/null)")
    fi
    peer+=("$(seconds curl -s -o /dev/null "ftp://$INETCALL_FTP_USER:$INETCALL_FTP_PASSWORD@$server/bench.bin")")
done
"$cli" "${ftp[@]}" rm bench.bin

q=$(printf '%s\n' "${quiet[@]}" | median)
s=$(printf '%s\n' "${shown[@]}" | median)
p=$(printf '%s\n' "${peer[@]}" | median)
rate() { echo "scale=1; $size_mb / $1" | bc -l; }
echo "ftp get of $size_mb MiB, medians of $rounds rounds:"
printf '  inetcall --quiet         %6.3f s  %7s MiB/s\n' "$q" "$(rate "$q")"
printf '  inetcall, progress line  %6.3f s  %7s MiB/s  (%+.1f%% against --quiet)\n' "$s" "$(rate "$s")" \
    "$(echo "($s - $q) * 100 / $q" | bc -l)"
printf '  curl                     %6.3f s  %7s MiB/s\n' "$p" "$(rate "$p")"
