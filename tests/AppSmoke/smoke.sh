#!/usr/bin/env bash
# Starts the real application under Xvfb with a fresh home whose index holds a
# local folder of three generated photos and a gallery of them made through the
# model, waits until the window lists them,
# saves a screenshot and quits the application the way a session end does.
# Usage: smoke.sh <pelvaro> <SmokeHelper> <screenshot.png>
set -euo pipefail

if [[ "${1:-}" == --inside-display ]]; then
  app=$2 helper=$3 shot=$4 log=$5
  PELVARO_LOG=info "$app" 2>"$log" &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q "Statuszeile: 3 Fotos" "$log" && break
    kill -0 "$pid" 2>/dev/null || { echo "pelvaro ended early" >&2; cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  if ! grep -q "Statuszeile: 3 Fotos" "$log"; then
    echo "the window never listed the three photos" >&2; cat "$log" >&2; kill "$pid"; exit 1
  fi
  sleep 0.5  # let the window paint what it just received
  "$helper" screenshot "$shot"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  if [[ $status -ne 0 ]]; then echo "pelvaro quit with status $status" >&2; cat "$log" >&2; exit 1; fi
  exit 0
fi

app=$1 helper=$2 shot=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
export XDG_RUNTIME_DIR=$home/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$helper" prepare "$home/Bilder/Sommer" 3
xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside-display "$app" "$helper" "$shot" "$home/pelvaro.log"
test -s "$shot"
echo "screenshot: $shot"
