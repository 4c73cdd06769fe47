#!/usr/bin/env bash
# Builds the Linux library and the Windows DLL for release, installs each into a staging folder
# and packs them: build/dist/inetcall-VERSION-linux-x86_64.tar.gz and build/dist/inetcall-VERSION-win64.zip.
# Each holds bin/ (the client; the DLL), share/man and share/bash-completion (the client's manual
# page and completion), include/inetcall.h, lib/ (the library or the import
# libraries, libinetcall.dll.a for MinGW and inetcall.lib for MSVC, and inetcall.def, the
# pkg-config file, the CMake package) and share/doc/inetcall/ (the
# README, the license and docs/) under inetcall-VERSION-TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
jobs=$(nproc)
mkdir -p build/dist
rm -rf build/stage

package() {
    local target=$1; shift
    local tree=build/package-$target
    echo "== build $target"
    cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DINETCALL_TESTS=OFF -DINETCALL_BENCH=OFF "$@" >/dev/null
    cmake --build "$tree" -j"$jobs" >/dev/null
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
    name=inetcall-$version-$target
    cmake --install "$tree" --prefix "build/stage/$name" --strip >/dev/null
}

# Each archive ships the README, the license and the reference pages beside the library.
check_archive() {
    local archive=$1 listing
    listing=$(cmake -E tar tf "$archive")
    for file in README.md LICENSE docs/ftp.md docs/packaging.md; do
        grep -qx "$name/share/doc/inetcall/$file" <<<"$listing" || { echo "$archive lacks $file" >&2; exit 1; }
    done
    # And the client's manual page and bash completion.
    for file in share/man/man1/inetcall.1 share/bash-completion/completions/inetcall; do
        grep -qx "$name/$file" <<<"$listing" || { echo "$archive lacks $file" >&2; exit 1; }
    done
}

package linux-x86_64
tar -C build/stage -czf "build/dist/$name.tar.gz" --owner=0 --group=0 --numeric-owner "$name"
check_archive "build/dist/$name.tar.gz"
echo "build/dist/$name.tar.gz"

package win64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
# cmake writes the zip itself, so packing needs no archiver beyond the build's own tools.
rm -f "build/dist/$name.zip"
(cd build/stage && cmake -E tar cf "../dist/$name.zip" --format=zip "$name")
check_archive "build/dist/$name.zip"
for file in lib/inetcall.lib lib/libinetcall.dll.a lib/inetcall.def; do
    cmake -E tar tf "build/dist/$name.zip" | grep -qx "$name/$file" || { echo "build/dist/$name.zip lacks $file" >&2; exit 1; }
done
echo "build/dist/$name.zip"

# The .NET package (NuGet layout) with both native libraries, and the Python wheel for Linux with
# the library inside.
linux_library=$(find build/stage/inetcall-$version-linux-x86_64/lib -name 'libinetcall.so.*.*' | head -1)
bindings/dotnet/pack.sh "$version" "$linux_library" "build/stage/$name/bin/inetcall.dll" build/dist
rm -rf build/python && cp -r bindings/python build/python && rm -rf build/python/build build/python/*.egg-info
INETCALL_LIBRARY=$PWD/$linux_library PIP_NO_INDEX=1 PIP_ROOT_USER_ACTION=ignore \
    /usr/bin/python3 -m pip wheel -q --no-build-isolation --no-deps -w build/dist build/python
rm -rf build/python
