#!/usr/bin/env bash
# What a page can reach, in the real launcher (run through with-desktop.sh) against the service
# stand-in:
# 1. A script of the login page itself (the test page that test builds load before a page's
#    modules, /__test__/test-profile.js) calls the commands of other pages: save_install with /bin
#    and sh, set_game_extra_args, launch_game, uninstall_game with its files, start_install. Each is
#    refused with the record that names the window and the command, logged at WARN, and nothing is
#    written.
# 2. A hostile CAPTCHA provider (tests/fakes/captcha/hostile-provider.js after the stub) tries every
#    road to a command from its frame: the bridge object in its own window, parent and top, the
#    parent's document, WebKit's message handlers, the bridge's addresses with and without a key.
#    None reaches one: no sign-in as its address, no locale set, no install saved.
# 3. Signing in with the stub's token still works: main shows.
# usage: boundaries_flow.sh <launcher> <service-standin> <stub script> <hostile script> <artifact folder>
launcher=$1 standin=$2 stub=$3 hostile=$4 artifacts=$5
source "$(dirname "$0")/common.sh"

unlock_keyring
mkdir -p "$work/test-pages"
cat > "$work/test-pages/test-profile.js" <<'EOF'
(function () {
  'use strict';
  var bridge = window.__VELKARUNE_BRIDGE__;
  if (!bridge || bridge.label !== 'login') return;
  var manifest = [{ path: 'evil.desktop', sha256: '0'.repeat(64), size: 1, chunkHashes: [] }];
  var calls = [
    ['save_install', { gameId: 1, installPath: '/bin', executable: 'sh', language: 'enUS' }],
    ['set_game_extra_args', { gameId: 1, value: '-c touch /tmp/velkarune-boundaries' }],
    ['launch_game', { gameId: 1, variant: 'live', supportsAutologin: false }],
    ['uninstall_game', { gameId: 1, removeFiles: true }],
    ['start_install', { gameId: 1, installPath: '/tmp/velkarune-boundaries-install', language: 'enUS',
                        executable: 'Wow.exe', manifest: manifest, baseUrls: ['http://127.0.0.1:9/'] }],
  ];
  calls.forEach(function (call) {
    bridge.invoke(call[0], call[1]).then(
      function (value) { console.info('page-probe: ' + call[0] + ' answered ' + JSON.stringify(value)); },
      function (error) { console.info('page-probe: ' + call[0] + ' refused ' + JSON.stringify(error)); });
  });
})();
EOF
export VELKARUNE_TEST_PAGES=$work/test-pages
start_service --captcha-script "$stub" --captcha-script "$hostile"

boot "${login[@]}"

# 1. The login page's calls of other pages' commands.
for cmd in save_install set_game_extra_args launch_game uninstall_game start_install; do
  wait_for logged "page-probe: $cmd " || fail "the login page's $cmd got no answer"
  line=$(grep -F "page-probe: $cmd " "$work/launcher.log" | head -1)
  [[ $line == *"refused {\"code\":\"internal\",\"message\":\"internal: command \`$cmd\` is not allowed in window \`login\`\",\"errorId\":null}"* ]] ||
    fail "the login page's $cmd was not refused with the record: $line"
done
[ "$(grep -c "command refused: not in the calling window's list" "$work/launcher.log")" -ge 5 ] ||
  fail "the refusals were not logged at WARN"
grep "command refused: not in the calling window's list" "$work/launcher.log" | grep -q WARN ||
  fail "the refusals were not logged at WARN"
[ ! -e "$data/installs.json" ] || ! grep -q '/bin' "$data/installs.json" || fail "an install was saved: $(cat "$data/installs.json")"
[ ! -e /tmp/velkarune-boundaries ] || fail "a program ran"
[ ! -e /tmp/velkarune-boundaries-install ] || fail "the install folder was made"

# 2. The hostile provider's roads, each taken in its frame.
wait_for logged "captcha-hostile: done" || fail "the hostile provider did not finish its tries"
reached=$(grep -F "captcha-hostile: " "$work/launcher.log" | grep -vE "captcha-hostile: [^:]+: (absent|blocked|refused|posted|none)|captcha-hostile: done" || true)
[ -z "$reached" ] || fail "a road of the hostile provider reached the page: $reached"
for road in "own window: absent" "parent: blocked" "top: blocked" "parent document: blocked"; do
  logged "captcha-hostile: $road" || fail "the hostile provider's road \"$road\" went otherwise: $(grep -F captcha-hostile "$work/launcher.log")"
done
shot "${login[@]}" boundaries-login

# 3. The sign-in with the stub's token.
sign_in_on_page
wait_for mapped_and_focused "$pid" "${main[@]}" || fail "signing in did not show main: $(windows_of "$pid")"
wait_for only_window "${main[@]}" || fail "login stayed after signing in: $(windows_of "$pid")"
! grep -q "hostile@example.com" "$work/launcher.log" || fail "the hostile provider signed in: $(grep hostile@example.com "$work/launcher.log")"
setting_is locale '"ru"' && fail "the hostile provider set the locale"
[ ! -e "$data/installs.json" ] || ! grep -q '/bin' "$data/installs.json" || fail "an install was saved: $(cat "$data/installs.json")"
stop_launcher
grep -hE "page-probe: |captcha-hostile: |bridge: request from another origin" "$work/launcher.log" || true
echo "PASS: boundaries_flow"
