#!/bin/sh
# Runs a command on a private session bus that starts no service on demand, in a fresh home
# (private-session.sh): nothing answers as the Secret Service unless the command starts a stand-in
# of it (tests/fakes/secret_service).
#   with-bare-bus.sh <command> [args...]
set -eu
here="$(dirname "$0")"
exec "$here/private-session.sh" "$here/../../fakes/secret_service/bare-session.conf" "$@"
