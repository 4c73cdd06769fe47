#!/usr/bin/env bash
# Reading a 50 MB message with a 37 MB base64 attachment: the library (in memory, and from the
# file with the attachment saved) beside Python's email package, each a process of its own whose
# peak memory /usr/bin/time reports; the DLL under wine for reference when it is built.
#   bench/mime/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/mime/make_message.py" "$work/big.eml"
mkdir "$work/big.eml.parts"
echo "message: $(stat -c %s "$work/big.eml") bytes"
measure() {  # LABEL COMMAND...
    local label=$1
    shift
    /usr/bin/time -f "$label peak %M KiB, cpu %U+%S s" "$@" 2>&1 | sed "s/^/$label: /"
}
measure library "$root/build/native/bench/mime/mime_bench" "$work/big.eml" memory "$rounds"
measure library-file "$root/build/native/bench/mime/mime_bench" "$work/big.eml" file "$rounds"
measure python python3 "$root/bench/mime/peer.py" "$work/big.eml" "$rounds"
if [[ -f $root/build/win/inetcall.dll ]] && command -v x86_64-w64-mingw32-gcc >/dev/null; then
    x86_64-w64-mingw32-gcc -O2 -I"$root/include" -o "$work/mime_bench.exe" "$root/bench/mime/mime_bench.c" \
        -L"$root/build/win" -l:inetcall.dll -static
    cp "$root/build/win/inetcall.dll" "$work/"
    export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$root/build/wineprefix}
    measure dll-under-wine wine "$work/mime_bench.exe" "$(winepath -w "$work/big.eml")" memory "$rounds"
    measure dll-file-under-wine wine "$work/mime_bench.exe" "$(winepath -w "$work/big.eml")" file "$rounds"
fi
