#!/usr/bin/env bash
# Starts the real application under Xvfb with a fresh home whose index holds one
# local folder, waits until the window lists its photos, saves a screenshot and
# quits the application the way a session end does. Without a view the folder
# holds three generated photos, a gallery of them is made through the model, and
# the timeline with the sidebar listing the gallery is photographed; with "map" it
# is the shared fixture photos (some with GPS), and the map is opened from the
# sidebar with the keyboard first. With "restore" a backup of the three photos'
# index is staged first: the start swaps it in and shows "Sicherung eingespielt".
# With "suggestions" it is eight generated photos in a subfolder "Rom 2024", and
# once the first search for album suggestions has ended (20 s after the launch)
# "Vorschläge", the row above the galleries' header, is opened with the keyboard.
# With "settings" the settings window is opened with Ctrl+, over the timeline of
# the three photos, showing the folder among the sources, and Dropbox and
# Google Drive ready to be connected (OneDrive is not set up); its tab
# "Gesichter", chosen with Ctrl+PageDown, is saved as <screenshot>-faces.png
# once recognition is switched on with Space and the window has taken the
# tab's new height.
# With "inspector" the shared fixture photos are read and all but one with GPS
# and camera data are hidden; that photo is selected (Ctrl+A) and the
# information column opened (Ctrl+I) once the window lists it; after the quit
# the settings file must hold the open column.
# With "faces" it is the shared fixture photos again, their faces found and
# stored with crops by the helper (groups made by hand, one person named), face
# recognition switched on, and "Unbekannte Gesichter" is opened with the keyboard.
# With "viewer" the folder holds two of the shared fixture photos (added as the
# user adds a folder, so that their originals can be read); both photos are
# selected, the viewer is opened on the first with Space, and once its original
# is shown the right arrow pages to the second. One of them is a camera JPEG with
# an Exif thumbnail, which must be shown at its full 1600 × 1158 pixels.
# With "startfail" the folder for Pelvaro's data cannot be made (a file stands
# where it belongs): the start alert is photographed, and a SIGTERM while it
# waits for its answer must end the process within five seconds.
# With "sizes" the three generated photos are shown with face recognition on, and
# the timeline, the map (without tiles) and "Unbekannte Gesichter" are each
# photographed at the window's smallest size and at 1600 × 1000, as
# <screenshot>-<view>-<width>.png, for a person to check that every text is whole.
# With "quit" the folder holds one large HEIF photo: the viewer is opened on it,
# and once the decode of its original has begun the application is quit with
# Ctrl+Q ("quit-term": with SIGTERM, as a session end does). The process must end
# with status 0 within $PELVARO_QUIT_LIMIT seconds (2) of the request, before the
# decode is done; the time it took is printed. The photo is copied from
# $PELVARO_SMOKE_LARGE_HEIF, which ctest makes once per run (AppSmokeLargeHeif);
# without it the helper makes one here.
# Usage: smoke.sh <pelvaro> <SmokeHelper> <screenshot.png> [map|restore|suggestions|settings|inspector|faces|viewer|startfail|sizes|quit|quit-term]
set -euo pipefail

# Waits until the log holds a line matching $1, for at most $3 seconds (30);
# fails with $2.
await_log() {
  for _ in $(seq 1 $((${3:-30} * 10))); do
    grep -q "$1" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || { echo "pelvaro ended early" >&2; cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "$2" >&2; cat "$log" >&2; kill "$pid"; exit 1
}

# Waits until the settings window $1 has the height that its tab $2 was last
# fitted to after the log's first line matching $3, for at most 30 seconds.
await_fit() {
  local fitted height
  for _ in $(seq 1 300); do
    fitted=$(sed -n "/$3/,\$p" "$log" | sed -n "s/.*Einstellungen: $2 eingepasst, \([0-9]*\) Pixel hoch.*/\1/p" |
      tail -n 1)
    height=$(xdotool getwindowgeometry "$1" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
    [[ -n $fitted && $fitted == "$height" ]] && return 0
    kill -0 "$pid" 2>/dev/null || { echo "pelvaro ended early" >&2; cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "the settings window never took the height of its tab $2 (${fitted:-none} logged, ${height:-none} shown)" >&2
  cat "$log" >&2; kill "$pid"; exit 1
}

if [[ "${1:-}" == --inside-display ]]; then
  app=$2 helper=$3 shot=$4 log=$5 count=$6 view=$7
  PELVARO_LOG=info "$app" 2>"$log" &
  pid=$!
  if [[ $view == startfail ]]; then
    timeout 30 xdotool search --sync --onlyvisible --name '^Pelvaro kann nicht starten$' >/dev/null ||
      { echo "the start alert never opened" >&2; cat "$log" >&2; kill "$pid"; exit 1; }
    sleep 1  # its first paint
    "$helper" screenshot "$shot"
    kill -TERM "$pid"
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || exit 0
      sleep 0.1
    done
    echo "SIGTERM did not end pelvaro while the start alert was open" >&2; kill -KILL "$pid"; exit 1
  fi
  if [[ $view == inspector || $view == quit* ]]; then
    await_log "Statuszeile: 1 Foto" "the window never listed the one photo"
  else
    await_log "Statuszeile: $count Fotos" "the window never listed the $count photos"
  fi
  if [[ $view == inspector ]]; then
    sleep 1  # the window takes keys once it has settled
    window=$(xdotool search --name '^Pelvaro$' | head -n 1 || true)
    xdotool windowfocus --sync "$window"
    xdotool key --window "$window" ctrl+a ctrl+i
    await_log "Inspektor: Dateidaten gelesen" "the inspector never read the photo's file"
    sleep 1  # the picture with its face search
  elif [[ $view == map ]]; then
    # The sidebar has the focus; "Karte" is the row below "Zeitleiste".
    sleep 1  # the window takes keys once it has settled
    window=$(xdotool search --name '^Pelvaro$' | head -n 1 || true)
    # Without a window manager nobody gives the window the keyboard focus.
    xdotool windowfocus --sync "$window"
    xdotool key --window "$window" Down
    await_log "Karte: .* Fotos mit Ort" "the map never showed its places"
    sleep 1  # the markers' covers
  elif [[ $view == suggestions ]]; then
    await_log "Vorschläge gefunden: 1" "no album suggestion was found" 60
    window=$(xdotool search --name '^Pelvaro$' | head -n 1 || true)
    xdotool windowfocus --sync "$window"
    # The last row is the header of the (empty) galleries; "Vorschläge" is above it.
    xdotool key --window "$window" End Up
    sleep 2  # the pane searches again when it is shown, then its photo strip
  elif [[ $view == settings ]]; then
    sleep 1  # the window takes keys once it has settled
    window=$(xdotool search --name '^Pelvaro$' | head -n 1 || true)
    xdotool windowfocus --sync "$window"
    xdotool key --window "$window" ctrl+comma
    settings=$(timeout 20 xdotool search --sync --onlyvisible --name '^Einstellungen$' | head -n 1) ||
      { echo "the settings window never opened" >&2; cat "$log" >&2; kill "$pid"; exit 1; }
    await_fit "$settings" Quellen "^"
    "$helper" settled-screenshot "$shot"
    # "Gesichter" from anywhere in the window gives the keyboard to its switch,
    # the first control there; on without an address for the model, its set-up
    # error takes two lines, and the window grows to fit them.
    xdotool windowfocus --sync "$settings"
    xdotool key --window "$settings" ctrl+Next
    await_log "Einstellungen: Reiter Gesichter" "Ctrl+PageDown did not choose the tab Gesichter"
    xdotool key --window "$settings" space
    await_log "Gesichtserkennung eingeschaltet" "Space did not switch face recognition on"
    await_fit "$settings" Gesichter "Gesichtserkennung eingeschaltet"
    "$helper" settled-screenshot "${shot%.png}-faces.png"
    # Back to "Quellen" for the last screenshot.
    xdotool key --window "$settings" ctrl+Prior
    await_log "Einstellungen: Reiter Quellen" "Ctrl+PageUp did not choose the tab Quellen"
    await_fit "$settings" Quellen "Einstellungen: Reiter Quellen"
  elif [[ $view == faces ]]; then
    sleep 1  # the window takes keys once it has settled
    window=$(xdotool search --name '^Pelvaro$' | head -n 1 || true)
    xdotool windowfocus --sync "$window"
    # The last row is the person "Marie Curie"; "Unbekannte Gesichter" is above it.
    xdotool key --window "$window" End Up
    await_log "Unbekannte Gesichter: [1-9][0-9]* Gruppen" "the unknown faces were never listed"
    sleep 1  # the crops
  elif [[ $view == sizes ]]; then
    sleep 1  # the window takes keys once it has settled
    window=$(xdotool search --name '^Pelvaro$' | head -n 1 || true)
    xdotool windowfocus --sync "$window"
    # Without a window manager the smallest size is only a hint: read it.
    smallest=$(xprop -id "$window" WM_NORMAL_HINTS | sed -n 's/.*minimum size: \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
    for size in "$smallest" "1600 1000"; do
      read -r width height <<<"$size"
      xdotool windowsize --sync "$window" "$width" "$height" || xdotool windowsize "$window" "$width" "$height"
      # The sidebar keeps the focus: below its first header "Zeitleiste", the
      # map below it, and its last row, "Unbekannte Gesichter".
      xdotool key --window "$window" Home Down
      sleep 1
      "$helper" screenshot "${shot%.png}-timeline-$width.png"
      xdotool key --window "$window" Down
      await_log "Karte: .* Fotos mit Ort" "the map never showed its count"
      sleep 1
      "$helper" screenshot "${shot%.png}-map-$width.png"
      xdotool key --window "$window" End
      sleep 1.5
      "$helper" screenshot "${shot%.png}-faces-$width.png"
    done
  elif [[ $view == viewer ]]; then
    sleep 1  # the window takes keys once it has settled
    window=$(xdotool search --name '^Pelvaro$' | head -n 1 || true)
    xdotool windowfocus --sync "$window"
    # Select All works anywhere in the window; two tabs lead from the sidebar
    # past the toolbar's button into the grid, where Space opens the viewer.
    xdotool key --window "$window" ctrl+a Tab Tab space
    await_log "Original gezeigt" "the viewer never showed an original"
    xdotool key --window "$window" Right
    for _ in $(seq 1 300); do
      [[ $(grep -c "Original gezeigt" "$log") -ge 2 ]] && break
      sleep 0.1
    done
    [[ $(grep -c "Original gezeigt" "$log") -ge 2 ]] || { echo "the right arrow did not page" >&2; cat "$log" >&2; exit 1; }
    # The group photo carries a 160-pixel Exif thumbnail: the picture itself is shown.
    grep -q "Original gezeigt: .* (1600x1158)" "$log" ||
      { echo "the viewer did not show the whole picture" >&2; cat "$log" >&2; exit 1; }
  fi
  if [[ $view == quit* ]]; then
    sleep 1  # the window takes keys once it has settled
    "$helper" screenshot "$shot"
    window=$(xdotool search --name '^Pelvaro$' | head -n 1 || true)
    xdotool windowfocus --sync "$window"
    xdotool key --window "$window" ctrl+a Tab Tab space
    await_log "Original wird dekodiert" "the viewer never began to decode the original" 60
    asked=$(date +%s%N)
    # The window may be gone before the keys are let go, which xdotool reports.
    if [[ $view == quit ]]; then xdotool key --window "$window" ctrl+q 2>/dev/null || true; else kill -TERM "$pid"; fi
    limit=${PELVARO_QUIT_LIMIT:-2}
    # Away from the test's output, which the test runner reads until it closes.
    (sleep "$limit" && kill -KILL "$pid") >/dev/null 2>&1 &
    watchdog=$!
    status=0
    wait "$pid" || status=$?
    ended=$(date +%s%N)
    kill "$watchdog" 2>/dev/null || true
    echo "quit took $(((ended - asked) / 1000000)) ms"
    if [[ $status -ne 0 ]]; then
      echo "pelvaro did not end with status 0 within $limit s of the quit (status $status)" >&2; cat "$log" >&2; exit 1
    fi
    if grep -q "Original dekodiert" "$log"; then
      echo "pelvaro waited for the decode to end" >&2; cat "$log" >&2; exit 1
    fi
    exit 0
  fi
  sleep 0.5  # let the window paint what it just received
  "$helper" screenshot "$shot"
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  if [[ $status -ne 0 ]]; then echo "pelvaro quit with status $status" >&2; cat "$log" >&2; exit 1; fi
  if [[ $view == inspector ]] && ! grep -q '"showsInspector": true' "$HOME/.config/Pelvaro/settings.json"; then
    echo "the open information column was not in the settings file after the quit" >&2; cat "$log" >&2; exit 1
  fi
  exit 0
fi

app=$1 helper=$2 shot=$3 view=${4:-timeline}
photos=${PELVARO_FIXTURES_DIR:-}/photos
if [[ ($view == map || $view == inspector || $view == faces || $view == viewer) && ! -d $photos ]]; then
  if [[ -n ${PELVARO_REQUIRE_FIXTURES:-} ]]; then echo "the shared fixture photos are missing: $photos" >&2; exit 1; fi
  echo "skipped: the shared fixture photos are not here ($photos)"; exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
export XDG_RUNTIME_DIR=$home/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

if [[ $view == map ]]; then
  # No tile server: the map draws its grid and never reaches the outside.
  mkdir -p "$home/.config/Pelvaro"
  echo '{"MapTileURL": ""}' >"$home/.config/Pelvaro/config.json"
  count=$("$helper" add "$photos")
elif [[ $view == inspector ]]; then
  # No place names from the outside: the row shows its coordinates alone.
  mkdir -p "$home/.config/Pelvaro"
  echo '{"GeocoderURL": "", "MapTileURL": ""}' >"$home/.config/Pelvaro/config.json"
  count=$("$helper" add "$photos")
  "$helper" keep-only "$photos" FurnaceCreekInn.jpg
elif [[ $view == faces ]]; then
  mkdir -p "$home/.config/Pelvaro"
  echo '{"MapTileURL": ""}' >"$home/.config/Pelvaro/config.json"
  echo '{"recognizesFaces": true}' >"$home/.config/Pelvaro/settings.json"
  count=$("$helper" faces "$photos")
elif [[ $view == suggestions ]]; then
  count=$("$helper" prepare "$home/Bilder/Sommer" 8 "Rom 2024")
elif [[ $view == sizes ]]; then
  mkdir -p "$home/.config/Pelvaro"
  echo '{"MapTileURL": ""}' >"$home/.config/Pelvaro/config.json"
  echo '{"recognizesFaces": true}' >"$home/.config/Pelvaro/settings.json"
  count=$("$helper" prepare "$home/Bilder/Sommer" 3)
elif [[ $view == settings ]]; then
  # Client ids that lead nowhere: the account rows offer to connect, and
  # nothing is asked of the services before the user does.
  mkdir -p "$home/.config/Pelvaro"
  echo '{"DropboxClientID": "smoke", "GoogleClientID": "smoke"}' >"$home/.config/Pelvaro/config.json"
  count=$("$helper" prepare "$home/Bilder/Sommer" 3)
elif [[ $view == startfail ]]; then
  # A file where the folders for Pelvaro's data would be made.
  count=0
  touch "$home/.local"
elif [[ $view == viewer ]]; then
  # Copies in the test's own home: the fixtures themselves are only read.
  mkdir -p "$home/Bilder/Sommer"
  cp "$photos/curie_portrait_md.jpg" "$photos/solvay-conference-1927_1600px.jpg" "$home/Bilder/Sommer/"
  count=$("$helper" add-bookmarked "$home/Bilder/Sommer")
elif [[ $view == quit* ]]; then
  mkdir -p "$home/Bilder/Sommer"
  if [[ -n ${PELVARO_SMOKE_LARGE_HEIF:-} ]]; then
    cp "$PELVARO_SMOKE_LARGE_HEIF" "$home/Bilder/Sommer/Panorama.heic"
  else
    "$helper" large-heif "$home/Bilder/Sommer/Panorama.heic"
  fi
  count=$("$helper" add-bookmarked "$home/Bilder/Sommer")
else
  count=$("$helper" prepare "$home/Bilder/Sommer" 3)
fi
staged=$home/.local/share/Pelvaro/Wiederherstellung
if [[ $view == restore ]]; then
  "$helper" stage-backup "$home/Sicherung.pelvarobackup"
  test -d "$staged"
fi
screen=1280x800
[[ $view == sizes ]] && screen=1700x1100
xvfb-run -a -s "-screen 0 ${screen}x24" "$0" --inside-display "$app" "$helper" "$shot" "$home/pelvaro.log" "$count" "$view"
test -s "$shot"
if [[ $view == restore && -e $staged ]]; then echo "the staged backup was not applied" >&2; exit 1; fi
echo "screenshot: $shot"
