#!/usr/bin/env bash
# The install roads in the real launcher (run through with-desktop.sh) against the service
# stand-in and the content stand-in with the test catalogue's games, through the real aria2c:
#   1. the install page's warnings: a cloud-synced folder name, a target on a small tmpfs (less room
#      than the game: "Insufficient disk space for installation", start disabled) and a read-only
#      one, then "Use ~/Games/Velkarune";
#   2. Install through the install window: the proposed folder under ~/Games/Velkarune, Start closes
#      the window, the downloads panel opens by itself with a moving card, the card leaves, the panel
#      closes, the game's button reads "Play" and installs.json holds the record;
#   3. Pause shows "Paused"; Cancel asks with the game's name, "Keep downloading" goes on; Cancel
#      with "Also delete the partial files on disk" removes the card, the row and the partial files;
#   4. a downloads.json row of game 3 at the next start: open panel, a paused card (Resume offered)
#      with its size; Install on game 5 toasts the one-download text with game 3's name.
# Screenshots of each step go to the artefact folder.
# usage: install_flow.sh <launcher> <service-standin> <build folder> <artifact folder>
# The small and the read-only targets are tmpfs mounts, made in a mount namespace of the flow's own
# so that none outlives it. That needs root (as in CI); without it the flow fails and says so.
if [ -z "${INSTALL_FLOW_OWN_MOUNTS:-}" ]; then
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "FAIL: install flow: no mount namespace of its own (unshare --mount needs root): the low-space and read-only targets need tmpfs mounts" >&2
    exit 1
  fi
  INSTALL_FLOW_OWN_MOUNTS=1 exec unshare --mount --propagation private "$0" "$@"
fi
launcher=$1 standin=$2 build=$3 artifacts=$4
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/game_common.sh"
mounts=()
unmount_all() { for m in "${mounts[@]}"; do umount "$m" 2>/dev/null || true; done; }
trap 'unmount_all; cleanup' EXIT

start_service
# 128 KiB/s a connection: the 6 MiB file of "The War Within" takes a while, so its bar is seen
# moving. Legion's last file never comes (its server stalls), so its download is there to be
# paused and cancelled, after its first files have landed.
legion_last=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[-1]["path"])' \
  "$build/test-profile/data/expansions/Legion/manifest.json")
start_content 131072 --fault "legion/$legion_last=stall"
games=$HOME/Games/Velkarune

# The folder dialog answers a link that each step points at another target; the name "Dropbox"
# on the way makes every target a cloud-synced folder.
mkdir -p "$work/Dropbox" "$work/plain" "$work/small" "$work/readonly"
ln -s "$work/plain" "$work/Dropbox/target"
mount -t tmpfs -o size=4m tmpfs "$work/small" && mounts+=("$work/small") ||
  fail "install flow: a 4 MiB tmpfs for the low-space target cannot be mounted"
mount -t tmpfs -o size=64m,ro tmpfs "$work/readonly" && mounts+=("$work/readonly") ||
  fail "install flow: a read-only tmpfs for the read-only target cannot be mounted"
export VELKARUNE_TEST_DIALOG=$work/Dropbox/target VELKARUNE_TEST_DIALOG_LOG=$work/dialogs.log
retarget() { ln -sfn "$1" "$work/Dropbox/target"; }

start_launcher
sign_in

# 1. The install page's warnings, on the game of the largest download (6.6 MiB).
select_game "The War Within"
ui press "$main_title" "push button" "Install" || fail "no Install button"
ui wait "$install_title" "push button" "Start installation" 60 || fail "the install window did not open"
ui shows "$install_title" "$games/The War Within" || fail "the proposed folder is not under ~/Games/Velkarune"
shot "$install_title" 840x600 flow-install-proposed
ui press "$install_title" "push button" "Browse"
ui shows "$install_title" "This folder is inside Dropbox." || fail "no cloud warning"
shot "$install_title" 840x600 flow-install-cloud
retarget "$work/small"
ui press "$install_title" "push button" "Browse"
ui shows "$install_title" "Insufficient disk space for installation" || fail "no low-space alert on a 4 MiB tmpfs"
ui disabled "$install_title" "push button" "Start installation" || fail "start was enabled without room"
shot "$install_title" 840x600 flow-install-low-space
retarget "$work/readonly"
ui press "$install_title" "push button" "Browse"
ui shows "$install_title" "Administrator rights required for this location" || fail "no read-only alert"
ui hides "$install_title" "Insufficient disk space for installation" || fail "the low-space alert stayed"
ui disabled "$install_title" "push button" "Start installation" || fail "start was enabled on a read-only target"
shot "$install_title" 840x600 flow-install-read-only
ui press "$install_title" "push button" "Use ~/Games/Velkarune" || fail "no use-default button"
ui shows "$install_title" "$games/The War Within" || fail "Use default did not go back to ~/Games/Velkarune"
ui hides "$install_title" "This folder is inside" || fail "the cloud warning stayed"

# 2. Start: the window closes, the panel opens with the card, which leaves when the game is in.
ui press "$install_title" "push button" "Start installation" || fail "start stayed disabled"
install_closed() { ! window_shown "$install_title" 840x600; }
wait_for install_closed || fail "the install window stayed"
ui wait "$main_title" dialog Downloads || fail "the downloads panel did not open by itself"
ui shows "$main_title" "Downloading" 60 || fail "the card never showed Downloading"
# Read before the picture, which may take seconds on a loaded box: the card is still there then.
first=$(card_sizes)
shot "$main_title" "$main_size" flow-panel-downloading
moved() { local now; now=$(card_sizes); [ -n "$now" ] && [ "$now" != "$first" ]; }
wait_for moved || fail "the bar did not move from $first"
wait_long has_record 9 || fail "installs.json never held the record"
[ "$(record_of 9 "r['install_path']")" = "$games/The War Within" ] || fail "the record names $(record_of 9 "r['install_path']")"
[ "$(record_of 9 "r['executable']")" = "WoW 11.1.5 - Velkarune.exe" ] || fail "the record's executable: $(record_of 9 "r['executable']")"
[ -f "$games/The War Within/WoW 11.1.5 - Velkarune.exe" ] || fail "the executable is missing"
ls "$games/The War Within/Data/part"* >/dev/null 2>&1 || fail "the archive was not extracted"
ui gone "$main_title" dialog Downloads 20 || fail "the panel stayed open"
# The data version of the full install is 1, so the game offers its data update.
ui wait "$main_title" "push button" "Update" || fail "the installed game's button: $(ui dump "$main_title" | grep 'push button' | head -20)"
shot "$main_title" "$main_size" flow-installed

# 3. Pause and Resume, Cancel kept, Cancel with the partial files deleted (game 5).
select_game "Legion"
ui press "$main_title" "push button" "Install"
ui press "$install_title" "push button" "Start installation" 60 || fail "no install window for Legion"
ui shows "$main_title" "Downloading" 60 || fail "Legion never downloaded"
ui press "$main_title" "push button" "Pause" || fail "no pause button"
ui shows "$main_title" "Paused" || fail "no Paused"
shot "$main_title" "$main_size" flow-panel-paused
ui press "$main_title" "push button" "Resume" || fail "no resume button"
ui wait "$main_title" "push button" "Pause" || fail "Resume did not resume"
# Cancel pauses a running download while it asks; "Keep downloading" lets it go on.
ui press "$main_title" "push button" "Cancel" || fail "no cancel button"
ui shows "$main_title" "Are you sure you want to cancel the download of Legion?" || fail "no cancel question with the name"
ui wait "$main_title" "push button" "Resume" || fail "the download was not paused while the question shows"
shot "$main_title" "$main_size" flow-cancel-dialog
ui press "$main_title" "push button" "Keep downloading"
ui wait "$main_title" "push button" "Pause" || fail "Keep downloading did not resume"
ui press "$main_title" "push button" "Cancel"
ui press "$main_title" "check box" "Also delete the partial files on disk"
logs_after "[Toast] shown: Cancelled download of Legion." ui press "$main_title" "push button" "Cancel download" ||
  fail "no cancel toast"
ui hides "$main_title" "Are you sure you want to cancel" || fail "the cancel dialog stayed"
no_row() { ! grep -q "\"$1\"" "$data/downloads.json" 2>/dev/null; }
wait_for no_row 5 || fail "downloads.json kept Legion's row"
no_partial_files() { [ ! -e "$games/Legion" ] || [ -z "$(find "$games/Legion" -type f)" ]; }
wait_for no_partial_files || fail "partial files stayed: $(find "$games/Legion" -type f | head)"
[ -z "$(record_of 5 "r['install_path']")" ] || fail "a cancelled download left a record"
kill -TERM "$pid"
wait_exit

# 4. A row of game 3 at start: badge, open panel, a paused card with its size; Install on game 5
#    refused with game 3's name.
python3 - "$data/downloads.json" "$build/test-profile/data/expansions/MistsofPandaria/manifest.json" "$content_url" "$games" <<'PY'
import json, sys
store, manifest, content, games = sys.argv[1:5]
entries = json.load(open(manifest))
row = {"base_urls": [content + "/mop"], "executable": "Wow64.exe", "game_id": 3,
       "install_path": games + "/Mists of Pandaria", "language": "enUS", "last_completed_bytes": 0,
       "manifest": entries, "ptr_subfolder": None, "ptr_version": None, "variant": "live"}
json.dump({"3": row}, open(store, "w"))
PY
start_launcher
reach_main
ui wait "$main_title" dialog Downloads 60 || fail "the panel did not open for the pending row"
ui wait "$main_title" "push button" "Resume" || fail "the pending card is not paused"
ui shows "$main_title" "Mists of Pandaria" || fail "the card does not name game 3"
# The card's figures are nothing done of the manifest's total. Waited for, as the page's tree is
# read node by node while the page still changes around the card.
mop_total=$(python3 -c 'import json,sys; print("%.1f KB" % (sum(e["size"] for e in json.load(open(sys.argv[1]))) / 1024))' \
  "$build/test-profile/data/expansions/MistsofPandaria/manifest.json")
pending_size() { [ "$(card_sizes)" = "0 B / $mop_total" ]; }
wait_for pending_size || fail "the card shows $(card_sizes), not 0 B / $mop_total"
shot "$main_title" "$main_size" flow-pending-row
select_game "Legion"
logs_after '[Toast] shown: Only one download at a time. Pause or cancel "Mists of Pandaria" first.' \
  ui press "$main_title" "push button" "Install" || fail "no one-download toast"
shot "$main_title" "$main_size" flow-one-download
install_closed || fail "the install window opened despite the other download"
kill -TERM "$pid"
wait_exit
echo "launcher install flow: ok"
