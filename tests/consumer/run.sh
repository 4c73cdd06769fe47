#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, moves the installed tree elsewhere (a package is
# unpacked anywhere), checks what it holds, and builds and runs the consumer program against it:
# through pkg-config and through find_package, and for the DLL also through an import library
# made from the installed inetcall.def and, built for the MSVC ABI, through the installed
# inetcall.lib. The Windows programs run under wine.
#
#   run.sh BUILD_DIR VERSION LIBDIR DOCDIR C_COMPILER [TOOLCHAIN_FILE]
# INETCALL_TARGET: win32 for the DLL.
# CONSUMER_FLAGS: extra compile and link flags (the sanitizers of an instrumented build).
set -euo pipefail
build=$1 version=$2 libdir=$3 docdir=$4 cc=$5 toolchain=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
flags=(${CONSUMER_FLAGS:-})
work=$(mktemp -d /tmp/inetcall-consumer.XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/tree"
tree=$work/tree

# Exactly the package's files: nothing from the tests, the test kit, the benchmarks or googletest;
# the README, the license and every page of docs/.
if [[ ${INETCALL_TARGET:-} == win32 ]]; then
    expected=(bin/inetcall.dll bin/inetcall.exe include/inetcall.h "$libdir/inetcall.def" "$libdir/inetcall.lib"
              "$libdir/libinetcall.dll.a")
else
    major=${version%%.*}
    expected=(bin/inetcall include/inetcall.h "$libdir/libinetcall.so -> libinetcall.so.$major"
              "$libdir/libinetcall.so.$major -> libinetcall.so.$version" "$libdir/libinetcall.so.$version")
fi
expected+=("$libdir/pkgconfig/inetcall.pc" "$docdir/README.md" "$docdir/LICENSE")
# The client's manual page and bash completion.
expected+=(share/man/man1/inetcall.1 share/bash-completion/completions/inetcall)
while IFS= read -r page; do expected+=("$docdir/docs/$page"); done < <(cd "$here/../../docs" && find . -type f -printf '%P\n')
for file in Config ConfigVersion Targets Targets-CONFIG; do expected+=("$libdir/cmake/inetcall/inetcall$file.cmake"); done
expected=$(printf '%s\n' "${expected[@]}" | sort)
actual=$(cd "$tree" && find . \( -type f -printf '%P\n' \) -o \( -type l -printf '%P -> %l\n' \) |
         sed 's/inetcallTargets-[a-z]*\.cmake$/inetcallTargets-CONFIG.cmake/' | sort)
[[ $actual == "$expected" ]] || { diff <(echo "$expected") <(echo "$actual") || true; fail "installed files differ"; }

export PKG_CONFIG_LIBDIR=$tree/$libdir/pkgconfig PKG_CONFIG_PATH=
[[ $(pkg-config --modversion inetcall) == "$version" ]] || fail "pkg-config version is not $version"
pkgflags=$(pkg-config --cflags --libs inetcall)

expect="Host not found
127.0.0.1"
# Runs a program (for the DLL: under wine, with a copy of the installed inetcall.dll beside it).
run() {
    if [[ ${INETCALL_TARGET:-} == win32 ]]; then
        [[ -f $(dirname "$1")/inetcall.dll ]] || cp "$tree/bin/inetcall.dll" "$(dirname "$1")/"
        wine "$@" | tr -d '\r'
    else
        "$@"
    fi
}
check() {
    local name=$1 program=$2 output
    output=$(run "$program") || fail "$name: exit status $?: $output"
    [[ $output == "$expect" ]] || fail "$name printed: $output"
    echo "ok: $name"
}

client=$tree/bin/inetcall
[[ ${INETCALL_TARGET:-} == win32 ]] && client+=.exe
[[ $(run "$client" resolve localhost) == 127.0.0.1 ]] || fail "the installed client"
echo "ok: installed client"

mkdir "$work/pkg-config"
# shellcheck disable=SC2086 # the flags are words
"$cc" "${flags[@]}" "$here/consumer.c" $pkgflags -o "$work/pkg-config/consumer"
if [[ ${INETCALL_TARGET:-} == win32 ]]; then
    check "pkg-config, -linetcall" "$work/pkg-config/consumer.exe"
    # Any toolchain can make its own import library from the export list.
    mkdir "$work/def"
    "${cc%-gcc*}-dlltool" -d "$tree/$libdir/inetcall.def" -l "$work/def/libinetcall.a"
    "$cc" "$here/consumer.c" -I"$tree/include" "$work/def/libinetcall.a" -o "$work/def/consumer.exe"
    check "import library from inetcall.def" "$work/def/consumer.exe"
    # A program of the MSVC ABI (clang for x86_64-pc-windows-msvc, linked by lld-link) against the
    # shipped inetcall.lib; kernel32's calls through an import library made here.
    mkdir "$work/msvc"
    printf 'LIBRARY kernel32.dll\nEXPORTS\n    GetStdHandle\n    WriteFile\n    ExitProcess\n' >"$work/msvc/kernel32.def"
    "${cc%-gcc*}-dlltool" -m i386:x86-64 -d "$work/msvc/kernel32.def" -D kernel32.dll -l "$work/msvc/kernel32.lib"
    clang --target=x86_64-pc-windows-msvc -fuse-ld=lld -ffreestanding -nostdlib -Wall -Wextra -Werror \
        -I"$tree/include" "$here/msvc.c" -o "$work/msvc/consumer.exe" \
        -Wl,"$tree/$libdir/inetcall.lib","$work/msvc/kernel32.lib",/entry:mainCRTStartup,/subsystem:console
    check "MSVC ABI, inetcall.lib" "$work/msvc/consumer.exe"
    # The same bytes from every build folder: no member or symbol names the folder it was made in.
    members=$("${cc%-gcc*}-ar" t "$tree/$libdir/inetcall.lib" | grep -v -E '^inetcall[a-z0-9]*\.o$' || true)
    [[ -z $members ]] || fail "inetcall.lib has members named by the build: $members"
    heads=$(strings "$tree/$libdir/inetcall.lib" | grep '^_head_' | sort -u || true)
    [[ $heads == _head_inetcall_lib ]] || fail "inetcall.lib's head symbol: $heads"
else
    readelf -d "$work/pkg-config/consumer" | grep -q "NEEDED.*\[libinetcall\.so\.${version%%.*}\]" ||
        fail "the consumer does not load the library by its soname"
    LD_LIBRARY_PATH=$tree/$libdir check "pkg-config" "$work/pkg-config/consumer"
    # A tree outside the loader's path loads through the run-time path the guide gives, also when
    # pkg-config was pointed at the tree by a relative path, and run from another folder.
    # shellcheck disable=SC2086
    (cd "$work" && PKG_CONFIG_LIBDIR=tree/$libdir/pkgconfig &&
        "$cc" "${flags[@]}" "$here/consumer.c" $pkgflags -Wl,-rpath,"$(realpath "$(pkg-config --variable=libdir inetcall)")" \
            -o "$work/pkg-config/consumer-rpath") || fail "the pkg-config build with a relative path"
    (cd / && check "pkg-config with its libdir as run-time path" "$work/pkg-config/consumer-rpath") || exit 1
fi

cmake_args=(-DCMAKE_PREFIX_PATH="$tree" -DCMAKE_C_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}")
[[ -n $toolchain ]] && cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain") || cmake_args+=(-DCMAKE_C_COMPILER="$cc")
cmake -S "$here" -B "$work/find_package" "${cmake_args[@]}" >/dev/null
cmake --build "$work/find_package" >/dev/null
program=$work/find_package/consumer
[[ ${INETCALL_TARGET:-} == win32 ]] && program+=.exe
check "find_package" "$program"
echo OK
