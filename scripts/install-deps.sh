#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (only those missing).
# Usage: scripts/install-deps.sh [native|demo|package|all]
#   native: what the Linux build and its tests need; demo: that and the real servers; package: the
#   release builds of both targets and nothing of the tests; all: both targets, the servers and the
#   Windows test set.
set -euo pipefail
set_name=${1:-all}
packages=(cmake make g++)
if [ "$set_name" != package ]; then
  packages+=(libgtest-dev libbenchmark-dev iproute2 util-linux procps)
fi
if [ "$set_name" = all ] || [ "$set_name" = package ]; then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
  # The Python wheel and the .NET package.
  packages+=(python3 python3-setuptools python3-wheel python3-pip mono-devel)
fi
if [ "$set_name" = all ]; then
  packages+=(wine wine64 locales curl python3)
  # The Python package's tests.
  packages+=(python3-pytest)
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes; with lld, the consumer
  # program built for the MSVC ABI.
  packages+=(clang libclang-rt-14-dev lld)
fi
if [ "$set_name" = all ] || [ "$set_name" = demo ]; then
  # The real servers of the tests, as each server script names them.
  here=$(cd "$(dirname "$0")/.." && pwd)
  for script in "$here"/tests/servers/*.sh; do
    [ "$(basename "$script")" = run.sh ] && continue
    packages+=($(bash "$script" packages))
  done
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The server that offers MLSD is unpacked from its packages, not installed (it conflicts with vsftpd).
if [ "$set_name" = all ] || [ "$set_name" = demo ]; then
  bash "$(cd "$(dirname "$0")/.." && pwd)/tests/servers/mlsd.sh" fetch
  # The fast SMTP server of the benchmarks likewise (it conflicts with opensmtpd).
  bash "$(cd "$(dirname "$0")/.." && pwd)/tests/servers/exim.sh" fetch
fi
# The double-byte tests give the Windows build the code page 932 through this locale.
if [ "$set_name" = all ] && ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
