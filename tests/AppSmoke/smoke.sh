#!/usr/bin/env bash
# Starts the real application under Xvfb with a fresh home whose index holds a
# local folder with a subfolder "Rom 2024" of eight generated photos, waits
# until the window lists them and saves a screenshot; waits for the album
# suggestions, chooses "Vorschläge" (the sidebar's last row) with the keyboard
# and saves a second screenshot ("…-suggestions.png"); then quits the
# application the way a session end does.
# Usage: smoke.sh <pelvaro> <SmokeHelper> <screenshot.png>
set -euo pipefail

if [[ "${1:-}" == --inside-display ]]; then
  app=$2 helper=$3 shot=$4 log=$5
  PELVARO_LOG=info "$app" 2>"$log" &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q "Statuszeile: 8 Fotos" "$log" && break
    kill -0 "$pid" 2>/dev/null || { echo "pelvaro ended early" >&2; cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  if ! grep -q "Statuszeile: 8 Fotos" "$log"; then
    echo "the window never listed the eight photos" >&2; cat "$log" >&2; kill "$pid"; exit 1
  fi
  sleep 0.5  # let the window paint what it just received
  "$helper" screenshot "$shot"

  # The first search for suggestions starts 20 s after the launch.
  for _ in $(seq 1 600); do
    grep -q "Vorschläge gefunden: 1" "$log" && break
    sleep 0.1
  done
  if ! grep -q "Vorschläge gefunden: 1" "$log"; then
    echo "no album suggestion was found" >&2; cat "$log" >&2; kill "$pid"; exit 1
  fi
  sleep 0.5
  # A click into the sidebar, then End: the last row, "Vorschläge". Showing the
  # pane starts a second search.
  xdotool mousemove 60 60 click 1
  sleep 0.3
  xdotool key End
  for _ in $(seq 1 100); do
    (($(grep -c "Vorschläge gefunden: 1" "$log") >= 2)) && break
    sleep 0.1
  done
  if (($(grep -c "Vorschläge gefunden: 1" "$log") < 2)); then
    echo "the suggestions pane did not open" >&2; cat "$log" >&2; kill "$pid"; exit 1
  fi
  sleep 1  # thumbnails of the strip
  "$helper" screenshot "${shot%.png}-suggestions.png"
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

"$helper" prepare "$home/Bilder/Sommer" 8 "Rom 2024"
xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inside-display "$app" "$helper" "$shot" "$home/pelvaro.log"
test -s "$shot"
test -s "${shot%.png}-suggestions.png"
echo "screenshots: $shot ${shot%.png}-suggestions.png"
