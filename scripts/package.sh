#!/usr/bin/env bash
# Builds the Linux library and the Windows DLL for release, installs each into a staging folder
# and packs them: build/dist/inetcall-VERSION-linux-x86_64.tar.gz and build/dist/inetcall-VERSION-win64.zip.
# Each holds bin/ (the client; the DLL), include/inetcall.h and lib/ (the library or the import
# library and inetcall.def, the pkg-config file, the CMake package) under inetcall-VERSION-TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh all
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

package linux-x86_64
tar -C build/stage -czf "build/dist/$name.tar.gz" --owner=0 --group=0 --numeric-owner "$name"
echo "build/dist/$name.tar.gz"

package win64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
# cmake writes the zip itself, so packing needs no archiver beyond the build's own tools.
rm -f "build/dist/$name.zip"
(cd build/stage && cmake -E tar cf "../dist/$name.zip" --format=zip "$name")
echo "build/dist/$name.zip"
