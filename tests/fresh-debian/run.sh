#!/usr/bin/env bash
# The README's promise, tried as a new user would: on a fresh Debian 12 with only Debian's packages,
# scripts/install-deps and the plain build (the set-up of scripts/run and scripts/test) complete,
# and the web tests pass on the Node.js the scripts chose. Makes a minimal bookworm root with
# mmdebstrap, clones this repository's committed HEAD into it and runs the commands in a chroot.
# Needs root and a Debian mirror; downloads about 1.5 GB of packages and builds from scratch, so it
# is not part of the CTest run.
#
# usage: tests/fresh-debian/run.sh [--keep] [ROOT]
#   ROOT    the folder of the new root (default: a new folder under /var/tmp); it must not exist
#   --keep  keep the root afterwards (default: removed when the run passes)
# FRESH_DEBIAN_MIRROR (default: the host's Debian mirror, else http://deb.debian.org/debian) and
# FRESH_DEBIAN_CPUS (the processors the chroot may use, default half of them) change the run.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

keep=0
root=
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    -*) echo "usage: $0 [--keep] [ROOT]" >&2; exit 2 ;;
    *) root=$arg ;;
  esac
done
say() { echo "fresh-debian: $*"; }
fail() { echo "fresh-debian: FAIL: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap, chroot and mounts)"
if ! command -v mmdebstrap >/dev/null; then
  say "installing mmdebstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap
fi

host_mirror=$(grep -rhoE 'https?://[^ ]*/debian/?( |$)' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null |
  head -n 1 | tr -d ' ' || true)
mirror=${FRESH_DEBIAN_MIRROR:-${host_mirror:-http://deb.debian.org/debian}}
mirror=${mirror%/}
security=${mirror%/debian}/debian-security
cpus=${FRESH_DEBIAN_CPUS:-$(( ($(nproc) + 1) / 2 ))}

if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  say "note: the worktree has uncommitted changes; the run tries the committed HEAD"
fi
commit=$(git -C "$repo" rev-parse HEAD)

if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/fresh-debian.XXXXXX)
  rmdir "$root"
fi
[ ! -e "$root" ] || fail "$root exists already; name a new folder"

say "making a bookworm root in $root from $mirror"
mmdebstrap --quiet --variant=apt bookworm "$root" \
  "deb $mirror bookworm main" "deb $mirror bookworm-updates main" "deb $security bookworm-security main"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# This machine's own network set-up goes in with it: a host that reaches the npm registry through
# a TLS proxy names the proxy's certificates in NODE_EXTRA_CA_CERTS.
extra_ca=
if [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f "$NODE_EXTRA_CA_CERTS" ]; then
  extra_ca=/etc/host-extra-ca.crt
  cp "$NODE_EXTRA_CA_CERTS" "$root$extra_ca"
fi

say "cloning $commit into $root/src"
git clone --quiet --no-checkout "$repo" "$root/src"
git -C "$root/src" -c advice.detachedHead=false checkout --quiet --detach "$commit"

# The steps inside the root, as root, with a plain PATH: the node on it stays Debian's 18, so the
# build and the tests run on the Node.js the scripts choose.
cat > "$root/fresh-debian-steps.sh" <<STEPS
#!/bin/bash
set -euo pipefail
export HOME=/root LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
[ -z "$extra_ca" ] || export NODE_EXTRA_CA_CERTS=$extra_ca
STEPS
cat >> "$root/fresh-debian-steps.sh" <<'STEPS'
cd /src
echo "fresh-debian: [chroot] scripts/install-deps"
scripts/install-deps
echo "fresh-debian: [chroot] the system's node: $(command -v node) $(node --version)"
case $(node --version) in
  v18.*) ;;
  *) echo "fresh-debian: [chroot] the system's node is not Debian 12's Node.js 18" >&2; exit 1 ;;
esac
echo "fresh-debian: [chroot] scripts/build plain on $(nproc) processors"
scripts/build plain
echo "fresh-debian: [chroot] the web tests"
ctest --test-dir build -L web --output-on-failure -j 2
STEPS
chmod +x "$root/fresh-debian-steps.sh"

# A mount namespace of its own, so the chroot's mounts end with it whatever happens. The root is
# bound onto itself first: on a real machine "/" is a mount, and the launcher finds the disk of a
# folder among the mounts (a plain folder as root would host no path at all).
status=0
unshare --mount --propagation private \
  taskset -c "0-$((cpus - 1))" \
  sh -c 'set -e
    mount --bind "$1" "$1"
    mount -t proc proc "$1/proc"
    mount -t sysfs sys "$1/sys"
    mount --rbind /dev "$1/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$1/dev/shm"
    exec chroot "$1" /fresh-debian-steps.sh' sh "$root" || status=$?

if [ "$status" -ne 0 ]; then
  say "the root stays in $root for a look"
  fail "the set-up, the build or the web tests failed in the fresh root (exit $status)"
fi
if [ "$keep" -eq 1 ]; then
  say "the root stays in $root"
else
  rm -rf --one-file-system "$root"
fi
say "PASS: install-deps, the plain build and the web tests on a fresh Debian 12"
