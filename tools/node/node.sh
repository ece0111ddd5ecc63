# The Node.js of the web build and tests, sourced (POSIX sh) by scripts/install-deps, scripts/run,
# scripts/test, scripts/web-setup, tools/embed/web-build.sh and CMake (cmake/node.cmake).
#
# The web build's locked packages (Vite) need Node.js 20.19 or a later 20.x, or 22.12 or later.
# Where the node on PATH is one of those, it is used and nothing here changes. Otherwise (Debian
# 12's own nodejs is 18) the Node.js and npm that this folder's lock file pins are installed here
# by npm ci, with the system's npm, and their folder goes first on PATH.

# velkarune_node_recent: whether the node on PATH is recent enough for the web build.
velkarune_node_recent() {
  _v=$(node --version 2>/dev/null) || return 1
  _v=${_v#v}
  _major=${_v%%.*}
  _minor=${_v#*.}
  _minor=${_minor%%.*}
  case "$_major.$_minor" in
    *[!0-9.]*) return 1 ;;
  esac
  if [ "$_major" -eq 20 ]; then
    [ "$_minor" -ge 19 ]
  elif [ "$_major" -eq 22 ]; then
    [ "$_minor" -ge 12 ]
  else
    [ "$_major" -ge 23 ]
  fi
}

# velkarune_npm_ci <folder> [npm options]: npm ci in <folder> when its node_modules is missing or
# older than its package.json or package-lock.json.
velkarune_npm_ci() {
  _folder=$1
  shift
  _installed=$_folder/node_modules/.package-lock.json
  if [ ! -f "$_installed" ] || [ "$_folder/package-lock.json" -nt "$_installed" ] ||
     [ "$_folder/package.json" -nt "$_installed" ]; then
    (cd "$_folder" && npm ci --no-audit --no-fund "$@")
  else
    echo "${_folder##*/}/node_modules is up to date"
  fi
}

# velkarune_use_node <project folder>: makes the node and npm on PATH ones the web build accepts
# (see above); fails with a message when there is none.
velkarune_use_node() {
  velkarune_node_recent && return 0
  _node_dir=$1/tools/node
  _node_bin=$_node_dir/node_modules/.bin
  case ":$PATH:" in
    *":$_node_bin:"*) ;;
    *)
      if ! command -v npm >/dev/null 2>&1; then
        echo "node: Node.js $(node --version 2>/dev/null || echo '(none)') is too old for the web build and there is no npm to install a newer one from tools/node (run scripts/install-deps)" >&2
        return 1
      fi
      # Build folders and tests may ask at the same time; one installs, the others wait. The npm
      # package declares the Node.js it runs on, not the one that unpacks it: the old node would
      # warn once for each of its bundled packages.
      if ! (flock 8 && velkarune_npm_ci "$_node_dir" --loglevel=error >&2) 8<"$_node_dir"; then
        echo "node: npm ci in tools/node failed: the web build has no Node.js recent enough" >&2
        return 1
      fi
      PATH=$_node_bin:$PATH
      export PATH
      ;;
  esac
  if ! velkarune_node_recent; then
    echo "node: $_node_bin/node ($(node --version 2>/dev/null || echo 'does not run')) is not a Node.js the web build accepts" >&2
    return 1
  fi
}
