#!/bin/sh
# The time of a whole `make test` on a clean clone, as a new machine with the
# packages installed meets it: clones this repository's HEAD into a fresh
# folder, runs `make test` there (npm packages, page and native builds and
# every test) and prints the elapsed time of each stage and of the whole run
# as a table. Prints figures, asserts nothing; the clone is removed after.
#   bench/test-time.sh [CPUS]     e.g. bench/test-time.sh 0,1  (taskset's CPU list)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cpus=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
git clone --quiet "$here" "$work/repo"
cd "$work/repo"
start=$(date +%s)
status=0
if [ -n "$cpus" ]; then
  taskset -c "$cpus" make test >"$work/log" 2>&1 || status=$?
else
  make test >"$work/log" 2>&1 || status=$?
fi
end=$(date +%s)
cores=$(if [ -n "$cpus" ]; then taskset -c "$cpus" nproc; else nproc; fi)
echo "make test on a clean clone, $cores cores$( [ "$status" -eq 0 ] || echo ", FAILED (exit $status)")"
echo "| stage | seconds |"
echo "| --- | ---: |"
sed -n 's/^stage \(.*\): \([0-9]*\) s.*$/| \1 | \2 |/p' "$work/log"
echo "| whole run | $((end - start)) |"
if [ "$status" -ne 0 ]; then
  echo "--- last lines of the run ---"
  tail -n 40 "$work/log"
fi
