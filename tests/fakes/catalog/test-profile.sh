# The launcher's surroundings for the catalogue's test profile (sourced by scripts/run and the
# launcher flows): the content stand-in serving the generated games, the address handed to the
# pages through the test pages folder, and the stand-in game playing Wine, so every game of the
# profile installs and plays without a real service, content server or Wine.
#
# start_test_profile <build folder> <work folder> [bytes per second [content-standin options...]]
#   starts the content stand-in (its pid in $content_pid, its address in $content_url) and exports
#   VELKARUNE_TEST_PAGES, VELKARUNE_WINE, VELKARUNE_WINE_HELPER and WINEPREFIX. A second call
#   replaces the address the pages read when they next load.
start_test_profile() {
  local build=$1 work=$2 rate=${3:-0}
  shift $(($# < 3 ? $# : 3))
  local root=$build/test-profile/content
  if [ ! -d "$root" ]; then
    echo "start_test_profile: $root is missing (a build with VELKARUNE_CATALOG_PROFILE=test makes it)" >&2
    return 1
  fi
  mkdir -p "$work/test-pages" "$work/standin-wine" "$work/wineprefix"
  "$build/tests/fakes/content/content-standin" --root "$root" --rate "$rate" "$@" > "$work/content.out" 2>&1 &
  content_pid=$!
  local _
  for _ in $(seq 1 200); do
    content_url=$(head -n 1 "$work/content.out" 2>/dev/null || true)
    [ -n "$content_url" ] && break
    kill -0 "$content_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$content_url" ]; then
    cat "$work/content.out" >&2
    echo "start_test_profile: the content stand-in did not start" >&2
    return 1
  fi
  content_url=${content_url%/}
  printf 'window.__VELKARUNE_TEST_PROFILE__ = { contentUrl: "%s" };\n' "$content_url" > "$work/test-pages/test-profile.js"
  ln -sf "$build/tests/fakes/game/standin-game" "$work/standin-wine/wine"
  # The stand-in answers for the Wine helper itself; the file only has to be there.
  : > "$work/standin-wine/velkarune-wine-helper.exe"
  export VELKARUNE_TEST_PAGES=$work/test-pages
  export VELKARUNE_WINE=$work/standin-wine/wine
  export VELKARUNE_WINE_HELPER=$work/standin-wine/velkarune-wine-helper.exe
  export WINEPREFIX=$work/wineprefix
}
