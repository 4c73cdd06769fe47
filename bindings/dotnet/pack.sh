#!/usr/bin/env bash
# Lays out and zips the NuGet package: its manifest (from package.xml), lib/net45/Inetcall.dll (built with mono's mcs),
# runtimes/win-x64/native/inetcall.dll and runtimes/linux-x64/native/libinetcall.so, and
# runtimes/win-x86/native/inetcall.dll when a 32-bit DLL is given.
#   pack.sh VERSION LINUX_LIBRARY WIN64_DLL OUT_DIR [WIN32_DLL]
set -euo pipefail
version=$1 linux=$2 win64=$3 out=$4 win32=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/inetcall-nuget.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/Inetcall.$version
mkdir -p "$tree/lib/net45" "$tree/runtimes/win-x64/native" "$tree/runtimes/linux-x64/native"
sed "s/@VERSION@/$version/" "$here/package.xml" >"$tree/Inetcall.nuspec"
cp "$here/../../LICENSE" "$tree/LICENSE"
mcs -langversion:7.2 -warnaserror+ -nologo -optimize+ -target:library -out:"$tree/lib/net45/Inetcall.dll" "$here"/src/*.cs
cp "$linux" "$tree/runtimes/linux-x64/native/libinetcall.so"
cp "$win64" "$tree/runtimes/win-x64/native/inetcall.dll"
if [[ -n $win32 ]]; then
    mkdir -p "$tree/runtimes/win-x86/native"
    cp "$win32" "$tree/runtimes/win-x86/native/inetcall.dll"
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -f "$out/Inetcall.$version.nupkg"
(cd "$tree" && cmake -E tar cf "$out/Inetcall.$version.nupkg" --format=zip -- *)
echo "$out/Inetcall.$version.nupkg"
