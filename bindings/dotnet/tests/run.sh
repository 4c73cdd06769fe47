#!/usr/bin/env bash
# Builds the .NET library, its tests and the guide's C# program with mono's compiler, puts the
# built libinetcall.so beside them (the runtime finds "inetcall" as libinetcall.so there), and runs
# the tests and the program; then the offline tests again with the library named by a dllmap.
#   run.sh LIBRARY   (the built libinetcall.so.N)
set -euo pipefail
library=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
command -v mcs >/dev/null && command -v mono >/dev/null || { echo "mono-devel missing"; exit 77; }
work=$(mktemp -d /tmp/inetcall-dotnet.XXXXXX)
trap 'rm -rf "$work"' EXIT
flags=(-langversion:7.2 -warnaserror+ -nologo)
mcs "${flags[@]}" -target:library -out:"$work/Inetcall.dll" "$here"/../src/*.cs
mcs "${flags[@]}" -r:"$work/Inetcall.dll" -r:System.Core -out:"$work/Tests.exe" "$here/Tests.cs"
mcs "${flags[@]}" -r:"$work/Inetcall.dll" -out:"$work/Tour.exe" "$root/docs/examples/Tour.cs"
cp "$library" "$work/libinetcall.so"
cd "$work"
mono Tests.exe
mono Tour.exe
# Without the library beside it, a dllmap in the library's config names the file.
mkdir mapped
cp Inetcall.dll Tests.exe mapped/
printf '<configuration>\n  <dllmap dll="inetcall" target="%s"/>\n</configuration>\n' "$library" >mapped/Inetcall.dll.config
(cd mapped && mono Tests.exe offline)
