#!/bin/sh
# ninja without its "no work to do" line, as `make build` runs it: the output
# streams as it comes and ninja's exit status is kept, so a failed compile or
# link fails the build even when an older binary is still there.
# Usage: scripts/ninja.sh NINJA-ARGS...
status_file=$(mktemp)
{ ninja "$@" 2>&1; echo $? >"$status_file"; } | grep -v '^ninja: no work to do' || true
status=$(cat "$status_file")
rm -f "$status_file"
exit "${status:-1}"
