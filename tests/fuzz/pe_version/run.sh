#!/usr/bin/env bash
# run.sh <source dir> <work dir>: builds the fuzzer with clang and runs it for a bounded time.
# Fails naming what is missing when clang or its libFuzzer runtime is not installed
# (scripts/install-deps installs both: clang and libclang-rt-14-dev).
set -euo pipefail
src=$1
work=$2
cxx=$(command -v clang++ || true)
if [[ -z "$cxx" ]]; then
  echo "clang++ not found: the fuzzer cannot be built (scripts/install-deps installs clang)" >&2
  exit 1
fi
mkdir -p "$work/corpus"
flags=(-std=c++20 -g -O1 -I "$src/src" -I "$src/tests")
if ! "$cxx" "${flags[@]}" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$src/src/platform/pe_version.cpp" "$src/tests/fuzz/pe_version/pe_version_fuzz.cpp" \
    -o "$work/pe_version_fuzz" 2> "$work/build.log"; then
  if grep -q "libclang_rt.fuzzer\|cannot find -l" "$work/build.log"; then
    echo "libFuzzer runtime missing (scripts/install-deps installs libclang-rt-14-dev):" >&2
    cat "$work/build.log" >&2
    exit 1
  fi
  cat "$work/build.log"
  exit 1
fi
"$cxx" "${flags[@]}" "$src/tests/fuzz/pe_version/make_seeds.cpp" -o "$work/make_seeds"
"$work/make_seeds" "$work/corpus"
cd "$work"
exec ./pe_version_fuzz -runs=50000 -max_total_time=30 -max_len=8192 -rss_limit_mb=1024 -print_final_stats=1 corpus
