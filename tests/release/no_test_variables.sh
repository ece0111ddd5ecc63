#!/usr/bin/env bash
# The release launcher names none of the test variables nor the updater overrides: code that never
# reads a variable cannot be steered by it. The test build's launcher does name them (the check
# below would catch a release build that quietly kept its hooks).
set -euo pipefail
launcher=$1
status=0
for name in VELKARUNE_TEST_PAGES VELKARUNE_TEST_DIALOG VELKARUNE_TEST_DIALOG_LOG VELKARUNE_TEST_OPEN_LOG \
            VELKARUNE_TEST_SPLASH_GATE \
            VELKARUNE_UPDATER_PUBKEY VELKARUNE_UPDATER_ENDPOINT; do
  if grep -aq -- "$name" "$launcher"; then
    echo "the release launcher still names $name" >&2
    status=1
  fi
done
# It is the launcher: it carries its pages and its updater key.
grep -aq "src/windows/splash/splash.html" "$launcher" || { echo "no splash page in $launcher" >&2; status=1; }
exit $status
