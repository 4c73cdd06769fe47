#!/usr/bin/env bash
# run-in-netns.sh gives the command it runs the default SIGINT and SIGQUIT, so Ctrl-C stops it: also
# when the script itself starts with both ignored, as a background job of a non-interactive shell does.
set -uo pipefail
script=$(cd "$(dirname "$0")" && pwd)/run-in-netns.sh
unshare --net --mount true 2>/dev/null || { echo "cannot make a network namespace here"; exit 77; }

failures=0
# signal, the status the script ends with: the command's own, 128 + the signal's number.
while read -r signal status; do
    # The command signals itself; a command that ignores the signal goes on to exit 7.
    env --ignore-signal=INT,QUIT "$script" -- sh -c "ulimit -c 0; kill -$signal \$\$; exit 7" 2>/dev/null
    code=$?
    if [[ $code != "$status" ]]; then
        echo "FAIL: SIG$signal: the script ended with $code (want $status)"
        failures=$((failures + 1))
    fi
done <<'CASES'
INT 130
QUIT 131
CASES
[[ $failures == 0 ]] || exit 1
echo OK
