#!/usr/bin/env bash
# The MIME reader against Python's email package: tests/mime_corpus.py makes the corpus, the mails
# this library writes join it (with the submission server running, the unit binary's SubmitModern
# tests leave each mail they delivered), the MimeCorpus test writes the library's reading of each
# message beside it, and the script compares that with Python's own reading, part by part.
#   mime_corpus.sh TESTS   (INETCALL_TARGET=win32: the Windows build, run under wine)
set -uo pipefail
tests=$1
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 "$here/mime_corpus.py" make "$dir" 520 || exit 1
run() {
    if [[ ${INETCALL_TARGET:-} == win32 ]]; then WINEDEBUG=-all wine "$tests" "$@"; else "$tests" "$@"; fi
}
if [[ -n ${INETCALL_SUBMIT_HOST:-} ]]; then
    mkdir "$dir/own"
    export INETCALL_MAIL_CHECK_DIR=$dir/own
    [[ ${INETCALL_TARGET:-} == win32 ]] && INETCALL_MAIL_CHECK_DIR=$(winepath -w "$dir/own" 2>/dev/null)
    run --gtest_filter='SubmitModern.*' >"$dir/own.log" || { cat "$dir/own.log"; exit 1; }
    for mail in "$dir"/own/*.eml; do mv "$mail" "$dir/own-$(basename "$mail")"; done
    echo "the library's own mails: $(ls "$dir"/own-*.eml | wc -l)"
fi
if [[ ${INETCALL_TARGET:-} == win32 ]]; then
    INETCALL_MIME_CORPUS=$(winepath -w "$dir" 2>/dev/null) WINEDEBUG=-all wine "$tests" --gtest_filter='MimeCorpus.*' || exit 1
else
    INETCALL_MIME_CORPUS=$dir "$tests" --gtest_filter='MimeCorpus.*' || exit 1
fi
python3 "$here/mime_corpus.py" check "$dir"
