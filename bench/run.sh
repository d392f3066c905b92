#!/bin/sh
# Runs one benchmark of this folder:
#   bench/run.sh NAME [ARGS...]     e.g. bench/run.sh store-sync 100000
# The TypeScript file bench/NAME.ts is loaded through Vite's module runner and
# its main() is called; it prints its figures and asserts nothing. A native
# benchmark is the script bench/NAME.sh instead (ews-proxy).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
name="${1:?usage: bench/run.sh NAME [ARGS...]}"
shift
[ -f "$here/$name.sh" ] && exec sh "$here/$name.sh" "$@"
[ -f "$here/$name.ts" ] || { echo "bench/$name.ts fehlt" >&2; exit 2; }
cd "$here/../web"
exec node --input-type=module -e "
const { runnerImport } = await import('vite');
const { module } = await runnerImport(process.argv[1], { configFile: false, logLevel: 'error' });
await module.main();
" "$here/$name.ts" "$@"
