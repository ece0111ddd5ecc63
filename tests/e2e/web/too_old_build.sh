#!/usr/bin/env bash
# A test build whose Node.js is too old for the web build, and that cannot bring a newer one (its
# npm fails, as offline), still registers every web suite, each failing with the reason. Configures
# a copy of the source tree with such a node and npm first on PATH; the web suites it lists are
# those of the build the test belongs to.
# usage: too_old_build.sh <source folder> <build folder>
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
real_node=$(command -v node) || { echo "too_old_build: no node on PATH" >&2; exit 1; }

mkdir -p "$work/bin" "$work/src"
cat > "$work/bin/node" <<EOF
#!/bin/sh
[ "\$1" = --version ] && { echo v18.20.4; exit 0; }
exec "$real_node" "\$@"
EOF
printf '#!/bin/sh\necho "npm error network: registry.npmjs.org is unreachable" >&2\nexit 1\n' > "$work/bin/npm"
chmod +x "$work/bin/node" "$work/bin/npm"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src")

export PATH=$work/bin:$PATH
if ! cmake -S "$work/src" -B "$work/build" -G Ninja -DVELKARUNE_BENCH=OFF >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "FAIL: the build does not configure with a Node.js too old for the web build" >&2
  exit 1
fi

# The test's own build is read from its test file: listing it through ctest would run every
# GoogleTest executable to list its cases.
wanted=$(sed -n 's/^add_test(\[=\[\(web_[a-z_]*\)\]=\].*/\1/p' "$build/tests/e2e/web/CTestTestfile.cmake" | sort | tr '\n' ' ')
listed=$(ctest --test-dir "$work/build" -N -L web -E "^node_" | sed -n 's/^ *Test *#[0-9]*: //p' | sort | tr '\n' ' ')
if [ -z "$wanted" ] || [ "$listed" != "$wanted" ]; then
  echo "FAIL: the web suites listed are '$listed', wanted those of $build: '$wanted'" >&2
  exit 1
fi
failures=0
for test in $wanted; do
  if out=$(ctest --test-dir "$work/build" -R "^$test\$" --output-on-failure 2>&1); then
    echo "FAIL: $test passed without a Node.js for the web build" >&2
    failures=$((failures + 1))
  elif ! grep -q "$test needs Node.js and npm recent enough for the web build: node: npm ci in tools/node failed" <<<"$out"; then
    echo "FAIL: $test does not say why it fails:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "too_old_build: the $(echo "$wanted" | wc -w) web suites are registered and fail saying why"
