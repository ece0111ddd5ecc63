#!/usr/bin/env bash
# The sign-in click to main with its news on screen (bench_pages, the launcher already running)
# against the floor bench/shell measures: the launcher's start to its splash page's first paint
# (bench_shell --start-only), both on one fresh Xvfb desktop against the service stand-in (its
# CAPTCHA stub included). The floor is measured before and after the sign-in runs, so that its
# median sees the machine the sign-ins saw. Prints every figure, then the ratio of the medians;
# exits 1 when it is over the goal (1.5 x).
# usage: bench/pages/run.sh <build folder> [runs, 5 by default]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-5}
if [ -z "${PAGES_BENCH_INNER:-}" ]; then
  exec "$here/../../tests/integration/shell/with-desktop.sh" env PAGES_BENCH_INNER=1 "$0" "$build" "$runs"
fi

work=$(mktemp -d)
standin_pid=
trap '[ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run VELKARUNE_LOG=warn
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$build/tests/fakes/service/service-standin" > "$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 1 100); do grep -q VELKARUNE_API_URL= "$work/standin.out" && break; sleep 0.1; done
for pair in $(grep VELKARUNE_API_URL= "$work/standin.out"); do export "${pair?}"; done
shell_bench=$build/bench/shell/bench_shell
pages_bench=$build/bench/pages/bench_pages

# As bench/shell: the accessibility bus runs before any program starts, as in a desktop session,
# and a warm-up run of each program builds the web engine's caches in the fresh home.
dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 || true
echo "machine load (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc --all) cores"
"$shell_bench" --start-only >/dev/null 2>&1 || true
"$pages_bench" 1 >/dev/null 2>&1 || true

splash_paints() {
  for _ in $(seq 1 "$1"); do
    paint=$("$shell_bench" --start-only 2>/dev/null | sed -n 's/^start to splash paint: \([0-9.]*\) ms.*/\1/p')
    [ -n "$paint" ] || { echo "bench/pages: the launcher's start gave no splash paint" >&2; exit 1; }
    echo "$paint"
  done
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

before=$(splash_paints "$runs")
"$pages_bench" "$runs" 2>/dev/null | tee "$work/pages.out"
after=$(splash_paints "$runs")
echo "launcher start to splash paint (the floor), before the sign-ins: $(echo $before) ms; after: $(echo $after) ms"
floor=$(printf '%s\n' $before $after | median)
news=$(sed -n 's/^sign-in click to main with its news on screen: median \([0-9.]*\) ms.*/\1/p' "$work/pages.out")
[ -n "$news" ] || { echo "bench/pages: the sign-in runs gave no figure" >&2; exit 1; }
ratio=$(awk -v n="$news" -v f="$floor" 'BEGIN { printf "%.2f", n / f }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5) ? "met" : "over goal" }')
echo "sign-in click to main with its news on screen: median $news ms against the launcher's start to its splash paint $floor ms: ratio $ratio ($verdict, goal <= 1.5)"
[ "$verdict" = met ]
