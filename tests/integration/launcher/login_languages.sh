#!/usr/bin/env bash
# The login window of the real launcher (run through with-desktop.sh) in each of the five languages,
# against the service stand-in: its headline and the CAPTCHA stub's "verify" show, and a picture of
# each goes to the artefact folder (login-<locale>.png), where the headline and the deck stand clear
# of the form card and the wordmark's bars show against the picture behind them.
# usage: login_languages.sh <launcher> <service-standin> <artifact folder>
launcher=$1 standin=$2 artifacts=$3
source "$(dirname "$0")/common.sh"

start_service
declare -A accent=([en]=adventurer [fr]=aventurier [es]=aventurero [ru]="искатель приключений" [pt]=aventureiro)
for locale in en fr es ru pt; do
  printf '{"locale": "%s"}\n' "$locale" > "$data/settings.json"
  boot "${login[@]}"
  wait_for logged "captcha-stub: rendered" || fail "the login page did not draw its form in $locale"
  ui shows "$main_title" "${accent[$locale]}" || fail "the $locale headline does not show"
  ui wait "$main_title" "push button" verify || fail "no CAPTCHA verify box in $locale"
  shot "${login[@]}" "login-$locale"
  stop_launcher
done
echo "login_languages: the login window in five languages, pictures in $artifacts"
