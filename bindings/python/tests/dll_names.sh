#!/usr/bin/env bash
# Builds dll_names.c with the cross compiler and runs it under wine beside a copy of the DLL, with
# the names of the Python package's prototype table.
#   dll_names.sh C_COMPILER DLL
set -euo pipefail
cc=$1 dll=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/inetcall-dll-names.XXXXXX)
trap 'rm -rf "$work"' EXIT
names=$(python3 - "$here/../inetcall/_native.py" <<'NAMES'
import ast, sys
tree = ast.parse(open(sys.argv[1]).read())
for node in ast.walk(tree):
    if isinstance(node, ast.Assign) and any(getattr(t, "id", None) == "PROTOTYPES" for t in node.targets):
        print(" ".join(key.value for key in node.value.keys))
NAMES
)
"$cc" -O1 -Wall -Wextra -Werror "$here/dll_names.c" -o "$work/dll_names.exe"
cp "$dll" "$work/inetcall.dll"
# shellcheck disable=SC2086 # the names are words
(cd "$work" && wine ./dll_names.exe $names | tr -d '\r')
