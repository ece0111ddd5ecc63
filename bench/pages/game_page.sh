#!/usr/bin/env bash
# The main page's cost under a running download, from chromium's performance trace against the
# scripted back end (web/tests/bench/game-page.bench.ts).
# usage: bench/pages/game_page.sh [runs] [events per run]
set -euo pipefail
cd "$(dirname "$0")/../../web"
. ../tools/node/node.sh
velkarune_use_node "$(cd .. && pwd)"
export VELKARUNE_BENCH_RUNS=${1:-3} VELKARUNE_BENCH_EVENTS=${2:-40}
npx vite build --mode e2e --logLevel warn
npx vitest run --config vitest.bench.config.ts --silent=false 2>&1 | grep -E 'progress events|script time|the same delivery|frames:|FAIL|Error'
