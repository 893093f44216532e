#!/bin/sh
# Runs a test command in a private D-Bus session with a GNOME keyring of its own,
# unlocked and kept in a temporary folder: tests of the secret store never reach
# the user's keyring. The tests check PELVARO_PRIVATE_KEYRING_BUS against their
# session bus and skip outside such a session.
set -eu
if [ -z "${PELVARO_PRIVATE_SESSION:-}" ]; then
  PELVARO_PRIVATE_SESSION=1 exec dbus-run-session -- "$0" "$@"
fi
unset PELVARO_PRIVATE_SESSION
keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT INT TERM
# The keyring's files and control socket go into the temporary folder; a fixed
# password creates and unlocks its login keyring. The daemon ends with the bus.
printf 'pelvaro-tests' | XDG_DATA_HOME="$keyring" XDG_RUNTIME_DIR="$keyring" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null
PELVARO_PRIVATE_KEYRING_BUS="$DBUS_SESSION_BUS_ADDRESS" "$@"
