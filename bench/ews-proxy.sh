#!/bin/sh
# The Exchange proxy against nginx on loopback: requests per second with and
# without a kept connection, and the peak memory for a 60 MiB answer.
#   bench/run.sh ews-proxy [REQUESTS]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
ninja -C "$root/build" quorvel-bench-ews >/dev/null
exec "$root/build/quorvel-bench-ews" "$root" "$@"
