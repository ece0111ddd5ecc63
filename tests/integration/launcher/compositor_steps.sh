# Shared by the launcher's flows inside a Wayland compositor's session (sway: wayland_common.sh,
# GNOME Shell: gnome_flows.sh; sourced after common.sh): the steps that bring the launcher to its
# main window, and the reading of its windows, over what each compositor gives: its views (views,
# one JSON object a window, with "focused"), a window's area (view_area, a jq filter), a picture of
# an area (grab_area <area> <out.png>), describe, main_view, login_view and its own typing
# (type_into). Keys reach a page through the compositor there, and one may be lost while the page
# takes the focus, so presses are tried again.

# The first view that the jq condition selects (e.g. '.focused'); empty when none does.
view() { views | jq -c "select($1)" | head -1; }
has_view() { [ -n "$(view "$1")" ]; }
focused_view() { [ "$(view "$1" | jq -r .focused)" = true ]; }

# A picture of the view's area once its page is painted and still (stable_shot).
shot_view() {
  local area
  area=$(view "$1" | jq -r "$view_area")
  [ -n "$area" ] || fail "no window to picture for $2"
  grab() { grab_area "$area" "$1"; }
  stable_shot "$2" 64 grab
}

# press_until (common.sh) tries a press again; "Sign in" counts as pressed here once main is in
# front.
# "Sign in" was pressed once main is in front: its key may be lost too.
sign_in_pressed() { focused_view "$main_view"; }

# Signs in on the login page as a player would (sign_in_on_page); ends once main is shown and focused.
sign_in() {
  unlock_keyring
  sign_in_on_page
  wait_for focused_view "$main_view" || fail "signing in did not show main in front: $(describe)"
  ui wait "$main_title" "combo box" "Velkarune" 60 || fail "main did not show its page"
}

# Starts the launcher with no remembered session and waits for its login window in front.
boot_to_login() {
  start_launcher
  wait_for focused_view "$login_view" || fail "the start did not end in login: $(describe)"
}
