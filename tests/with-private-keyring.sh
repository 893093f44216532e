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
# Under LeakSanitizer the keyring's D-Bus threads, like the other threads of
# GLib, may end as the process exits: their per-thread data is not reported
# (tests/lsan-suppressions.txt), for a binary run by hand too. Options the
# caller gives come after ours and win.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
keyring=$(mktemp -d)
trap 'rm -rf "$keyring"' EXIT INT TERM
# The keyring's files and control socket go into the temporary folder; a fixed
# password creates and unlocks its login keyring. The daemon ends with the bus.
printf 'pelvaro-tests' | XDG_DATA_HOME="$keyring" XDG_RUNTIME_DIR="$keyring" \
  gnome-keyring-daemon --unlock --components=secrets >/dev/null
PELVARO_PRIVATE_KEYRING_BUS="$DBUS_SESSION_BUS_ADDRESS" "$@"
