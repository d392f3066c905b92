#!/bin/sh
# How many native tests ctest runs at once: one a core, and at least four.
# Most of the native tests wait on their servers (Dovecot, the SMTP sink, the
# fault proxies' step time-outs) rather than compute, so on a small machine
# four side by side finish well before two do.
n=$(nproc)
[ "$n" -lt 4 ] && n=4
echo "$n"
