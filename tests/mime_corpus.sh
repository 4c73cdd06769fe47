#!/usr/bin/env bash
# The MIME reader against Python's email package: tests/mime_corpus.py makes the corpus, the unit
# binary's MimeCorpus test writes the library's reading of each message beside it, and the script
# compares that with Python's own reading, part by part.
#   mime_corpus.sh TESTS   (INETCALL_TARGET=win32: the Windows build, run under wine)
set -uo pipefail
tests=$1
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$here/mime_corpus.py" make "$dir" 520 || exit 1
if [[ ${INETCALL_TARGET:-} == win32 ]]; then
    INETCALL_MIME_CORPUS=$(winepath -w "$dir" 2>/dev/null) WINEDEBUG=-all wine "$tests" --gtest_filter='MimeCorpus.*' || exit 1
else
    INETCALL_MIME_CORPUS=$dir "$tests" --gtest_filter='MimeCorpus.*' || exit 1
fi
python3 "$here/mime_corpus.py" check "$dir"
