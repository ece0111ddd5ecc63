#!/usr/bin/env bash
# Runs bench_pages on a fresh Xvfb desktop against the service stand-in (its CAPTCHA stub included).
# usage: bench/pages/run.sh <build folder> [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
desktop=$here/../../tests/integration/shell/with-desktop.sh
work=$(mktemp -d)
standin_pid=
trap '[ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run VELKARUNE_LOG=warn
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$build/tests/fakes/service/service-standin" > "$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 1 100); do grep -q VELKARUNE_API_URL= "$work/standin.out" && break; sleep 0.1; done
for pair in $(grep VELKARUNE_API_URL= "$work/standin.out"); do export "${pair?}"; done
# A warm-up run first builds the web engine's caches in the fresh home, as bench/shell does.
"$desktop" bash -c '"$0" 1 >/dev/null 2>&1 || true; "$0" "$1"' "$build/bench/pages/bench_pages" "$runs" 2>/dev/null
