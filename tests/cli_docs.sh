#!/usr/bin/env bash
# The client's documentation agrees with the client: every option of every command's --help is in
# docs/cli.md, in the manual page and in the bash completion, and both pages give the same exit
# statuses, those of tools/cli/common.h.
#   cli_docs.sh CLIENT   (INETCALL_TARGET=win32: CLIENT is the Windows build, run under wine)
set -uo pipefail
client=$1
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/tests/cli_lib.sh"

markdown=$(cat "$here/docs/cli.md")
# The manual page without its font escapes and with its hyphens plain.
manual=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$here/tools/cli/inetcall.1")
completion=$(cat "$here/tools/cli/inetcall.bash")

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

commands=$(run --help | tr -d '\r' | sed -n 's/^  \([a-z0-9]*\) .*/\1/p')
[[ -n $commands ]] || fail "no commands in inetcall --help"
for command in $commands; do
    [[ $markdown == *"inetcall $command"* ]] || fail "docs/cli.md lacks the command $command"
    [[ $manual == *"inetcall $command"* ]] || fail "the manual page lacks the command $command"
    [[ $completion == *"$command"* ]] || fail "the completion lacks the command $command"
    for option in $(run "$command" --help | tr -d '\r' | sed -n 's/^  \(--[a-z-]*\).*/\1/p'); do
        [[ $option == --help ]] && continue
        # The option whole: --to is not found in --to-accepted.
        word="(^|[^a-z-])$option([^a-z-]|\$)"
        [[ $markdown =~ $word ]] || fail "docs/cli.md lacks $command's $option"
        [[ $manual =~ $word ]] || fail "the manual page lacks $command's $option"
        [[ $completion =~ $word ]] || fail "the completion lacks $command's $option"
    done
done
for word in -v --version; do
    [[ $markdown == *"\`$word"* || $markdown == *" $word\`"* ]] && [[ $manual == *"$word"* ]] ||
        fail "$word is not in both pages"
done

statuses=$(sed -n 's/^ *CliExit[A-Za-z]* = \([0-9]*\),.*/\1/p' "$here/tools/cli/common.h" | sort -n | tr '\n' ' ')
inMarkdown=$(sed -n '/^## Exit status/,/^## /s/^| \([0-9][0-9]*\) |.*/\1/p' "$here/docs/cli.md" | sort -n | tr '\n' ' ')
inManual=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /{/^\.TP/{n;s/^\.B \([0-9][0-9]*\)$/\1/p}}' "$here/tools/cli/inetcall.1" |
    sort -n | tr '\n' ' ')
[[ $statuses == "0 1 2 3 4 5 6 7 8 9 64 130 " ]] || fail "the client's exit statuses: $statuses"
[[ $inMarkdown == "$statuses" ]] || fail "docs/cli.md's exit statuses: $inMarkdown, the client's: $statuses"
[[ $inManual == "$statuses" ]] || fail "the manual page's exit statuses: $inManual, the client's: $statuses"

finish
