#!/usr/bin/env bash
# Builds the command-line client and shows the library at work on loopback, inside a private
# network namespace with the test hosts file.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=build/demo/tools/inetcall

show() {
  echo "\$ inetcall $*"
  "$cli" "$@" || echo "(exit status $?)"
  echo
}

if [ "${1:-}" = --inside ]; then
  show resolve localhost
  show resolve inetcall-three.test
  show resolve no-such-host.invalid
  show ping 127.0.0.1 1000
  show message -31
  # The default browser of this demo is echo: it prints the address it is asked to open.
  registry=build/demo/registry.reg
  printf 'REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.html]\n@="inetcall.demo"\n\n[HKEY_CLASSES_ROOT\\inetcall.demo\\shell\\open\\command]\n@="/bin/echo \\"%%1\\""\n' >"$registry"
  echo "\$ inetcall open \"http://127.0.0.1/a page.html\""
  INETCALL_REGISTRY=$registry "$cli" open "http://127.0.0.1/a page.html"
  sleep 0.5  # the browser runs on its own; give its output time to appear
  exit 0
fi

scripts/install-deps.sh native
cmake -S . -B build/demo -DINETCALL_TESTS=OFF -DINETCALL_BENCH=OFF >/dev/null
cmake --build build/demo -j"$(nproc)" --target inetcall_cli >/dev/null
if [ "$(id -u)" -eq 0 ]; then
  exec tests/run-in-netns.sh -- "$0" --inside
fi
echo "(not root: running outside a private network namespace; the test host names will not resolve)"
exec "$0" --inside
