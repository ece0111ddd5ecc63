#!/usr/bin/env bash
# Runs the shell benchmarks on a fresh Xvfb desktop: bench_shell, then the real launcher's resident
# memory (the launcher process alone; its web processes are separate) once its start windows exist,
# then the same two figures for a bare GTK program with one web view, the floor of this display.
# usage: bench/shell/run.sh <build folder>
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
desktop=$here/../../tests/integration/shell/with-desktop.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run VELKARUNE_LOG=warn
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# A desktop session has its accessibility bus running before any program starts; the fresh session
# bus here would start it inside the first GTK start and count that as the launcher's time.
a11y_bus() { dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || true; }
# The first start in a fresh home builds the web engine's caches (fonts, media registry); a user's
# start has them, so a warm-up run goes first and the second run is the one reported.
export -f a11y_bus
"$desktop" bash -c 'a11y_bus; "$0" >/dev/null 2>&1 || true; "$0"' "$build/bench/shell/bench_shell" 2>/dev/null
"$desktop" bash -c '
  a11y_bus
  "$0" >/dev/null 2>&1 & pid=$!
  for _ in $(seq 1 200); do
    [ "$(xdotool search --all --pid "$pid" --name "." 2>/dev/null | wc -l)" -ge 6 ] && break
    sleep 0.1
  done
  sleep 3
  rss=$(awk "/VmRSS/ {print \$2}" /proc/$pid/status)
  web=$(pgrep -P "$pid" | xargs -r -I{} awk "/VmRSS/ {print \$2}" /proc/{}/status | paste -sd+ | bc)
  anon=$(awk "/^Anonymous:/ {print \$2}" /proc/$pid/smaps_rollup)
  echo "launcher resident with the start windows: $((rss / 1024)) MiB, of which $((anon / 1024)) MiB its own (anonymous) memory and the rest mapped library pages (its web processes: $((${web:-0} / 1024)) MiB more)"
  kill -TERM "$pid"; wait "$pid" || true
' "$build/src/velkarune-launcher" 2>/dev/null
"$desktop" bash -c 'a11y_bus; "$0" >/dev/null 2>&1 || true; "$0"' "$build/bench/shell/bench_bare_webview" 2>/dev/null
