#!/bin/sh
# Runs one stage of `make build` or `make test` and prints its elapsed time as
# one line, "stage NAME: N s" (also on failure, with "failed"), so that a run's
# stages can be compared and bench/test-time.sh can collect them.
# Usage: scripts/stage.sh NAME COMMAND [ARGS...]
name=$1
shift
start=$(date +%s)
status=0
"$@" || status=$?
end=$(date +%s)
if [ "$status" -eq 0 ]; then
  echo "stage $name: $((end - start)) s"
else
  echo "stage $name: $((end - start)) s, failed" >&2
fi
exit "$status"
