#!/usr/bin/env bash
# The second version's mails through the real submission server, read back by Python's email
# package: the unit binary's SubmitModern tests deliver them and leave each beside its
# expectations, then tests/mail_check.py checks them.
#   mail_decode.sh TESTS   (INETCALL_TARGET=win32: the Windows build, run under wine)
set -uo pipefail
tests=$1
[[ -n ${INETCALL_SUBMIT_HOST:-} ]] || { echo "the submission server is not running"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export INETCALL_MAIL_CHECK_DIR=$dir
if [[ ${INETCALL_TARGET:-} == win32 ]]; then
    export INETCALL_MAIL_CHECK_DIR=$(winepath -w "$dir" 2>/dev/null)
    wine "$tests" --gtest_filter='SubmitModern.*' || exit 1
else
    "$tests" --gtest_filter='SubmitModern.*' || exit 1
fi
python3 "$(dirname "$0")/mail_check.py" "$dir"
