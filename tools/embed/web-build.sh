#!/bin/sh
# Builds the front end for embedding: web-build.sh <web folder> <output folder> [vite mode]
# Installs the packages through scripts/web-setup (npm ci only when stale), then `npm run build`
# into the given output folder, so that each build folder embeds its own fresh build. Build
# folders share web/node_modules, so both steps hold a lock on the web folder. Node.js is the one
# tools/node/node.sh chooses.
set -eu
web=$1
out=$2
mode=${3:-production}
. "$web/../tools/node/node.sh"
velkarune_use_node "$web/.."
if ! command -v npm >/dev/null 2>&1; then
  echo "web-build: npm is missing; the launcher embeds the front end that npm builds (run scripts/install-deps)" >&2
  exit 1
fi
cd "$web"
exec 9<"$web"
flock 9
"$web/../scripts/web-setup" >/dev/null
# The main window's page is built on its own (see pagesBuiltApart in vite.config.ts): one script and
# one stylesheet instead of the chunks it would share with the other pages.
VELKARUNE_WEB_PART=shared npm run build --silent -- --mode "$mode" --outDir "$out" --emptyOutDir --logLevel warn
VELKARUNE_WEB_PART=main npm run build --silent -- --mode "$mode" --outDir "$out" --logLevel warn
