#!/usr/bin/env bash
# The real launcher updates itself (run through tests/integration/shell/with-desktop.sh): a copy of
# it in a folder of its own, a release 2.0.2 signed by a fresh minisign key whose public half is
# the launcher's key, the splash page's check, download and install, then the restart, which runs
# the new build from the same path. The new build is a script that records that it ran.
#   self_update.sh <launcher> <service-standin> <updater-standin>
launcher=$1 standin=$2 updater_standin=$3
source "$(dirname "$0")/../launcher/common.sh"

prepare_new_build
start_service
start_updater 2.0.2 "$work/new-build" "$work/new-build.minisig"

start_launcher
wait_for test -s "$work/restarted" || wait_for test -s "$work/restarted" || fail "the restarted build never ran"
grep -q "new build ran with:" "$work/restarted" || fail "unexpected restart record: $(cat "$work/restarted")"
cmp -s "$work/new-build" "$launcher" || fail "the executable is not the new build"
[ "$(stat -c %a "$launcher")" = 755 ] || fail "the new build's mode is not 755"
[ "$(ls -A "$work/app")" = VelkaruneLauncher ] || fail "files left beside the executable: $(ls -A "$work/app")"
wait_exit
[ "$status" = 0 ] || fail "the launcher process did not end with the restarted build (status $status)"
for text in "update offered" "update downloaded and verified" "update installed"; do
  grep -q "$text" "$work/launcher.log" || fail "the log lacks \"$text\""
done
echo "self update: 1 passed, 0 failed"
