# Shared by the launcher's Wayland flows (sourced after common.sh; run through
# tests/integration/shell/with-wayland.sh): the launcher's windows as sway's tree shows them, keys
# by wtype, pictures by grim; the steps that bring the launcher to its main window are
# compositor_steps.sh's. Typing and pressing on the pages replace common.sh's ways over X.
source "$(dirname "${BASH_SOURCE[0]}")/compositor_steps.sh"

# The launcher's views, one JSON object each: id, name, type ("con" tiled, "floating_con"),
# border ("csd" when the window draws its own frame, "normal" with sway's title bar), shell
# ("xdg_shell" for a native Wayland client), focused, visible, rect (the whole container on the
# output) and window_rect (the client's own area inside it).
views() {
  swaymsg -t get_tree | jq -c --argjson pid "$pid" \
    '.. | objects | select(.pid? == $pid and (.type == "con" or .type == "floating_con"))
     | {id, name, type, border, shell, focused, visible, rect, window_rect}'
}
# Main is the launcher's resizable window: sway tiles it. Login and the child windows have a
# fixed size, so sway floats them.
main_view='.type == "con" and .name == "Velkarune Launcher"'
login_view='.type == "floating_con" and .name == "Velkarune Launcher" and .window_rect.width == 720'
child_view() { echo ".type == \"floating_con\" and .name == \"$1\""; }
describe() { views | jq -c '{name, type, shell, border, focused, visible, w: .window_rect.width, h: .window_rect.height}' | tr '\n' ' '; }

# A view's area of the output as grim takes it.
view_area='.rect | "\(.x),\(.y) \(.width)x\(.height)"'
grab_area() { grim -g "$1" "$2"; }

# Fills a field of a page: focus, then keys. Each wtype brings a virtual keyboard with a
# keymap of its own, and the client may lose the first keys while it takes that keymap (the more
# so on a loaded box): a Shift, which does nothing alone, goes first, with a pause after it, and a
# field that does not hold the whole text has it all selected (ctrl+a, in the same wtype as the
# text: alone, it was lost) and typed again over it, three times at most. Named keys such as
# BackSpace and End reach a page as nothing (Delete as a character) through wtype's keymap here,
# so no try empties the field by them.
type_into() {
  local role=$1 name=$2 text=$3 try
  ui focus "$main_title" "$role" "$name" 60 || fail "no $name field"
  local select=()
  for try in 1 2 3; do
    wtype -k Shift_L -s 100 "${select[@]}" -d 10 "$text"
    ui holds "$main_title" "$role" "$name" "$text" 10 && return 0
    select=(-M ctrl -k a -m ctrl -s 50)
  done
  fail "the $name field did not take what was typed"
}
