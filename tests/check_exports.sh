#!/usr/bin/env bash
# Checks a built library's export table against src/exports.def and, for the DLL, its imports:
# no socket, ICMP or TLS module (bound at run time) and no compiler runtime DLL.
set -euo pipefail
library=$1 def=$2
expected=$(awk '/^EXPORTS/{on=1; next} on && NF {print $1}' "$def" | sort)
if [ "${INETCALL_TARGET:-}" = win32 ]; then
  dump=$(x86_64-w64-mingw32-objdump -p "$library")
  actual=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/ {print $NF; next} on {on=0}' <<<"$dump" | sort)
  imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
  echo "imports: $(tr '\n' ' ' <<<"$imports")"
  if grep -E -x 'ws2_32\.dll|wsock32\.dll|icmp\.dll|secur32\.dll|sspicli\.dll|crypt32\.dll|libwinpthread-1\.dll|libgcc_s.*\.dll|libstdc\+\+.*\.dll' <<<"$imports"; then
    echo "FAIL: forbidden import"; exit 1
  fi
else
  actual=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
fi
if [ "$actual" != "$expected" ]; then
  echo "FAIL: exports differ from $def"; diff <(echo "$expected") <(echo "$actual") || true; exit 1
fi
# The public header declares exactly the exports of the .def file, so a new call is never exported
# undeclared or declared unexported.
header=$(dirname "$def")/../include/inetcall.h
declared=$(grep -o 'INET_API[^(]*(' "$header" | grep -o 'Inet[A-Za-z0-9]*[[:space:]]*($' | tr -d '( ' | sort)
if [ "$declared" != "$expected" ]; then
  echo "FAIL: the header's declarations differ from $def"; diff <(echo "$expected") <(echo "$declared") || true; exit 1
fi
echo "exports: $(tr '\n' ' ' <<<"$actual")"
echo "OK"
