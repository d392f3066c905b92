#!/bin/sh
# Builds both pages the executables embed: web/dist (the program) and
# web/dist-demo (the demo program, with the demo mailbox in place of the
# sign-in screen). The type check is the same for both, so it runs once.
# `make build` runs this beside the native compile, which needs the pages
# only for its last links.
set -eu
cd "$(dirname "$0")/../web"
bin=node_modules/.bin

"$bin/tsc" -b

# One after the other: vite refuses a second build of the same project while
# one runs.
"$bin/vite" build --logLevel warn
VITE_QUORVEL_DEMO=1 "$bin/vite" build --logLevel warn --outDir dist-demo
# The stamps make looks at: written last, so a half-built page is never current.
touch dist/index.html dist-demo/index.html
