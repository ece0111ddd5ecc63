#!/usr/bin/env bash
# Checks the launcher's start-up against its floor, a bare GTK program with one web view (an inline
# page) on the same fresh Xvfb desktop, and prints the figures of every run:
#   - start to the splash page's first contentful paint (bench_shell, the launcher's shell path)
#     over the bare web view's start to load end: the median of rounds that alternate the two, so
#     that both see the same machine, in the order ABBA (each program follows itself as often as
#     the other), each started only once every process of the run before it has gone; goal at
#     most 1.1 (SHELL_BENCH_ORDER=alternate runs the launcher first in every round, as before);
#   - resident memory once the start windows exist: the launcher process against the bare program
#     (goal at most 20 MiB more), and the launcher with its web processes (goal under 300 MiB),
#     counted once (the sum of their proportional set sizes; the sum of their resident sizes counts
#     the shared libraries once per process and is printed beside it, for both programs); then the
#     launcher's figures once the splash has handed over to login, printed without a goal;
#   - then bench_shell's other figures (a command's round trip, the largest embedded file).
# Prints "over goal" lines and exits 1 when a figure misses its goal; the machine's load is printed
# first, as a busy machine stretches the times of both programs.
# usage: bench/shell/run.sh <build folder> [rounds, 15 by default: runs of 9 rounds of the same build
# gave ratios 0.99 to 1.15 on this machine, their rounds falling about 180 or about 230 ms]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
rounds=${2:-15}
if [ -z "${SHELL_BENCH_INNER:-}" ]; then
  exec "$here/../../tests/integration/shell/with-desktop.sh" env SHELL_BENCH_INNER=1 "$0" "$build" "$rounds"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run VELKARUNE_LOG=warn
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
shell_bench=$build/bench/shell/bench_shell
bare=$build/bench/shell/bench_bare_webview
launcher=$build/src/velkarune-launcher

# A desktop session has its accessibility bus running before any program starts; the fresh session
# bus here would start it inside the first GTK start and count that as the program's time.
dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || true
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores"

# The first start in a fresh home builds the web engine's caches (fonts, media registry); a user's
# start has them, so each program has a warm-up start that is not counted.
"$shell_bench" --start-only >/dev/null 2>&1 || true
"$bare" >/dev/null 2>&1 || true

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Every process a run started (its web processes too, wherever they were re-parented) carries the
# run's mark in its environment; the next run starts once none is left, so that neither program
# starts beside what the other left ending.
order=${SHELL_BENCH_ORDER:-abba}
# Both programs end at their figure: the bare one's few seconds of settling (for its memory, read
# apart below) would otherwise leave the machine idle before every launcher start.
bare_rounds=(--start-only)
[ "$order" = alternate ] && bare_rounds=()
marked() { grep -lsz "^SHELL_BENCH_RUN=$1\$" /proc/[0-9]*/environ 2>/dev/null || true; }
run_marked() {
  local mark=$1
  shift
  SHELL_BENCH_RUN=$mark "$@" 2>/dev/null || true
  if [ "$order" != alternate ]; then
    for _ in $(seq 1 200); do [ -z "$(marked "$mark")" ] && return; sleep 0.05; done
    echo "run $mark: processes still running 10 s after its end" >&2
  fi
}
launcher_paint() { run_marked "$1" "$shell_bench" --start-only | sed -n 's/^start to splash paint: \([0-9.]*\) ms.*/\1/p'; }
bare_load() { run_marked "$1" "$bare" "${bare_rounds[@]}" | sed -n 's/^bare web view: start to load end \([0-9.]*\) ms/\1/p'; }
paints=() loads=()
for round in $(seq 1 "$rounds"); do
  if [ "$order" = alternate ] || [ $((round % 2)) -eq 1 ]; then
    paint=$(launcher_paint "launcher-$round")
    load=$(bare_load "bare-$round")
    first=launcher
  else
    load=$(bare_load "bare-$round")
    paint=$(launcher_paint "launcher-$round")
    first=bare
  fi
  [ -n "$paint" ] && [ -n "$load" ] || { echo "round $round: a program gave no figure" >&2; exit 1; }
  echo "round $round ($first first): launcher splash paint $paint ms, bare web view load end $load ms"
  paints+=("$paint") loads+=("$load")
done
paint=$(printf '%s\n' "${paints[@]}" | median)
load=$(printf '%s\n' "${loads[@]}" | median)
ratio=$(awk -v p="$paint" -v l="$load" 'BEGIN { printf "%.2f", p / l }')

# A process and all its descendants (the web processes may sit below a sandbox helper).
tree() { echo "$1"; for child in $(pgrep -P "$1"); do tree "$child"; done; }
kib() { awk -v key="$1" '$1 == key { print $2 }' "$2" 2>/dev/null || echo 0; }
# Prints "<own resident KiB> <tree resident KiB> <tree proportional KiB>" of a running program.
memory_of() {
  local own total=0 proportional=0
  own=$(kib VmRSS: "/proc/$1/status")
  for p in $(tree "$1"); do
    total=$((total + $(kib VmRSS: "/proc/$p/status")))
    proportional=$((proportional + $(kib Pss: "/proc/$p/smaps_rollup")))
  done
  echo "$own $total $proportional"
}
windows_of() { xdotool search --all --pid "$1" --name "." 2>/dev/null | wc -l; }

# The launcher: its five start windows and GTK's client leader exist; the memory is read after the
# same settling time the bare program gives itself. The splash's hand-over is held meanwhile (the
# test builds' gate), so what is read is the start windows, not the hand-over to login that the
# update check, failing at once with no network here, would begin within that time. Then the
# hand-over goes on and the launcher with its login window shown is read too.
VELKARUNE_TEST_SPLASH_GATE="$work/hand-over" "$launcher" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 300); do [ "$(windows_of "$pid")" -ge 6 ] && break; sleep 0.1; done
sleep 3
read -r launcher_own launcher_total launcher_pss < <(memory_of "$pid")
# The hand-over closes the splash and the three child windows: login and the client leader remain.
touch "$work/hand-over"
for _ in $(seq 1 300); do [ "$(windows_of "$pid")" -le 2 ] && break; sleep 0.1; done
sleep 3
read -r login_own login_total login_pss < <(memory_of "$pid")
kill -TERM "$pid"; wait "$pid" || true

# The bare program ends 3 s after its load end; it is read 2 s after its window appears.
"$bare" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 300); do [ "$(windows_of "$pid")" -ge 1 ] && break; sleep 0.1; done
sleep 2
read -r bare_own bare_total bare_pss < <(memory_of "$pid")
wait "$pid" || true

mib() { echo $(( $1 / 1024 )); }
status=0
verdict() { if awk "BEGIN { exit !($1) }"; then echo "ok"; else status=1; echo "over goal"; fi; }
echo "start to splash paint: median $paint ms against the bare web view's load end $load ms over $rounds rounds ($order): ratio $ratio ($(verdict "$ratio <= 1.1"), goal <= 1.1)"
echo "launcher process resident: $(mib "$launcher_own") MiB against the bare program's $(mib "$bare_own") MiB: $(mib $((launcher_own - bare_own))) MiB more ($(verdict "$launcher_own - $bare_own <= 20 * 1024"), goal <= 20 MiB)"
echo "launcher with its web processes: $(mib "$launcher_pss") MiB counted once ($(verdict "$launcher_pss < 300 * 1024"), goal < 300 MiB); $(mib "$launcher_total") MiB as a sum of resident sizes"
echo "bare program with its web processes: $(mib "$bare_pss") MiB counted once; $(mib "$bare_total") MiB as a sum of resident sizes"
echo "after the hand-over to login: launcher process resident $(mib "$login_own") MiB; with its web processes $(mib "$login_pss") MiB counted once, $(mib "$login_total") MiB as a sum of resident sizes"

"$shell_bench" 2>/dev/null | grep -v "^start to splash paint\|^splash navigation" || status=1
exit "$status"
