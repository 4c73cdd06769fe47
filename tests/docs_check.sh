#!/usr/bin/env bash
# What the pages show a programmer holds: every block initialised in their C examples compiles
# quietly as C with -Wall -Wextra, the guide's pkg-config line carries the run-time path that an
# installed tree outside the loader's path needs, and no error code that a call returns is
# called reserved.
#   docs_check.sh C_COMPILER
set -uo pipefail
cc=$1
here=$(cd "$(dirname "$0")/.." && pwd)
failures=0
work=$(mktemp -d /tmp/inetcall-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The lines of the pages' C blocks that declare a block with an initialiser, each compiled alone.
count=0
while IFS= read -r found; do
    page=${found%%:*} line=${found#*:}
    printf '#include <string.h>\n#include <inetcall.h>\nvoid Example(void) {\n    %s\n    (void)%s;\n}\n' \
        "$line" "$(sed -E 's/^ *[A-Za-z]+ ([A-Za-z]+) =.*/\1/' <<<"$line")" >"$work/example.c"
    output=$("$cc" -std=c11 -Wall -Wextra -Werror -I"$here/include" -c "$work/example.c" -o "$work/example.o" 2>&1) ||
        fail "$page: '$line' does not compile quietly: $output"
    count=$((count + 1))
done < <(cd "$here/docs" && awk '/^```c/ {c = 1; next} /^```/ {c = 0} c && /^ *Inet[A-Za-z]+ [A-Za-z]+ = \{/ {print FILENAME ":" $0}' *.md)
((count > 0)) || fail "no initialised block in the pages' C examples"

# The guide's pkg-config line, and the run-time path of packaging.md beside it.
for page in guide.md packaging.md; do
    grep -q -F -- '-Wl,-rpath,"$(realpath "$(pkg-config --variable=libdir inetcall)")"' "$here/docs/$page" ||
        fail "docs/$page lacks the run-time path of a pkg-config build"
done
# An error code that calls return is not reserved.
while IFS= read -r row; do
    fail "docs/security.md calls a code reserved: $row"
done < <(grep -E '^\| −[0-9]+ \|.*reserved' "$here/docs/security.md")

[[ $failures == 0 ]] || exit 1
echo OK
