#!/usr/bin/env bash
# Installs the package with pip, offline and without build isolation, with the built library inside
# it, builds its wheel the same way and checks what the wheel carries, then runs the pytest tests
# and the guide's Python program against the installed copy (the library found beside it).
#   run.sh LIBRARY   (the built libinetcall.so.N)
set -euo pipefail
library=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
package=$(dirname "$here")
root=$(cd "$package/../.." && pwd)
python=/usr/bin/python3
"$python" -c 'import pytest, setuptools, wheel' 2>/dev/null || { echo "python3-pytest, -setuptools or -wheel missing"; exit 77; }
work=$(mktemp -d /tmp/inetcall-python.XXXXXX)
trap 'rm -rf "$work"' EXIT
# pip builds in a copy, so the tree gets no build folder.
cp -r "$package" "$work/source"
rm -rf "$work/source/build" "$work/source/"*.egg-info
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_ROOT_USER_ACTION=ignore
INETCALL_LIBRARY=$library "$python" -m pip install -q --no-build-isolation --no-deps --target "$work/site" "$work/source"
[[ -f $work/site/inetcall/libinetcall.so ]] || { echo "FAIL: the installed package lacks the library"; exit 1; }
rm -rf "$work/source/build"
INETCALL_LIBRARY=$library "$python" -m pip wheel -q --no-build-isolation --no-deps -w "$work/wheel" "$work/source"
wheel=$(echo "$work"/wheel/inetcall-*-py3-none-linux_x86_64.whl)
[[ -f $wheel ]] || { echo "FAIL: no platform wheel: $(ls "$work/wheel")"; exit 1; }
listing=$("$python" -m zipfile -l "$wheel")
for file in inetcall/__init__.py inetcall/_native.py inetcall/telnetlib.py inetcall/libinetcall.so; do
    grep -q " *$file " <<<"$listing" || { echo "FAIL: the wheel lacks $file"; exit 1; }
done
echo "ok: pip install and pip wheel"
cd "$work"
unset INETCALL_LIBRARY
PYTHONPATH=$work/site "$python" -c 'import inetcall, os, sys; sys.exit(os.path.dirname(inetcall.native.lib._name) != os.path.join(sys.argv[1], "inetcall"))' "$work/site" ||
    { echo "FAIL: the library was not loaded from beside the package"; exit 1; }
PYTHONPATH=$work/site "$python" -m pytest -q -p no:cacheprovider "$here"
PYTHONPATH=$work/site "$python" "$root/docs/examples/tour.py"
