#!/usr/bin/env bash
# The download engine's figures, each against its baseline run side by side on this machine:
# extraction against unzip, the SHA-256 floor of this CPU, the launcher's install and repair of a
# game shaped like a real manifest (about 600 files and 3 GiB, six of them large) against aria2c
# alone with the same Metalink form and options, served by nginx and by the content stand-in, three
# rounds each; the repair again in a launcher that has just started (nginx), with the agent's start
# inside the repair and once more after the listing the main page makes when it opens; the bytes fetched
# again after a stop half-way (the launcher quit and killed, aria2c alone sent SIGTERM, each then
# resumed); and the launcher's resident memory with 600 and with 2,000 files. Every file is
# generated below a temporary folder on the local disk and removed at the end. Run as root, so
# that the page cache can be dropped before each repair. A second build folder (e.g. of the main
# branch) runs its launcher in the same rounds beside the first, on the same load (the restart
# round runs the first build alone).
# The scale round installs 2,000, 20,000 and 60,000 small files plus two large ones beside aria2c
# alone (the launcher's CPU and memory per file, the hand-over, then a repair with a quarter of the
# small files missing, whose hand-over times the scan); the network round installs a game over a
# delayed line to nginx in a network namespace, through a 30 s partition and a two-minute outage,
# beside aria2c alone (network_bench.py). ROUNDS picks rounds (default "engine scale network");
# SCALE_FILES the scale round's sizes.
# usage: bench/download/run.sh [build folder] [base build folder]   (TMPDIR chooses the disk)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
base=()
if [ -n "${2:-}" ]; then base=(--base-build "$(cd "$2" && pwd)"); fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-download-XXXXXX")
trap 'rm -rf "$work"' EXIT

rounds=" ${ROUNDS:-engine scale network} "

if [[ $rounds == *" engine "* ]]; then
echo "== extraction of a 1 GiB archive"
"$build/bench/download/bench_extract" "$work/extract"

echo "== SHA-256 on this CPU (openssl speed -evp sha256, 1000s of bytes per second; the last column is the bulk rate)"
echo "  one core:"
openssl speed -seconds 2 -evp sha256 2>/dev/null | tail -2 | sed 's/^/    /'
echo "  $(nproc) cores:"
openssl speed -seconds 2 -multi "$(nproc)" -evp sha256 2>/dev/null | tail -2 | sed 's/^/    /'

echo "== install and repair"
python3 "$here/install_bench.py" --build "$build" --work "$work/install" --label "game of 600 files" --rounds 3 "${base[@]}"

echo "== repair in a launcher that has just started (the agent's start inside each repair), nginx"
python3 "$here/install_bench.py" --build "$build" --work "$work/fresh" --label "game of 600 files" --rounds 3 \
  --servers nginx --fresh-repair "${base[@]}"

echo "== the same repair once the fresh launcher has listed the downloads, as its main page does when it opens (the agent started before the repair), nginx"
python3 "$here/install_bench.py" --build "$build" --work "$work/listed" --label "game of 600 files" --rounds 3 \
  --servers nginx --fresh-repair --listed-first "${base[@]}"

echo "== restart half-way: bytes fetched again (nginx capped per connection)"
python3 "$here/install_bench.py" --build "$build" --work "$work/restart" --files 0 \
  --large 83886080,83886080,83886080,83886080,83886080 --restart --rounds 3 --label "game of five 80 MiB files"

echo "== resident memory by number of files (launcher only)"
python3 "$here/install_bench.py" --build "$build" --work "$work/m600" --files 600 --small-max 65536 --large "" \
  --servers nginx --rounds 1 --skip-aria2 --label "600 small files" "${base[@]}"
python3 "$here/install_bench.py" --build "$build" --work "$work/m2000" --files 2000 --small-max 65536 --large "" \
  --servers nginx --rounds 1 --skip-aria2 --label "2000 small files" "${base[@]}"
fi

if [[ $rounds == *" scale "* ]]; then
  for files in ${SCALE_FILES:-2000 20000 60000}; do
    echo "== scale: $files small files and two of 256 MiB, then a repair with a quarter of the small ones missing (nginx)"
    python3 "$here/install_bench.py" --build "$build" --work "$work/scale$files" --files "$files" --small-max 16384 \
      --large 268435456,268435456 --servers nginx --rounds 1 --missing-share 0.25 --single-repair \
      --label "$files small files and two large" "${base[@]}"
  done
fi

if [[ $rounds == *" network "* ]]; then
  echo "== network: a delayed line, a 30 s partition, a two-minute outage (nginx in a network namespace)"
  python3 "$here/network_bench.py" --build "$build" --work "$work/network"
fi
