#!/usr/bin/env bash
# Starts the real program on an X server (run under xvfb-run with a
# 1024x768 screen) and checks where its windows stand and what they say.
# Usage: window_geometry.sh path/to/sonavik path/to/playlist.m3u
set -euo pipefail
sonavik=$1
playlist=$2
export HOME=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$HOME"' EXIT
"$sonavik" "$playlist" &
pid=$!

fail() { echo "FAIL: $*" >&2; exit 1; }
find_window() {  # waits up to 30 s for a visible window with this exact name
  for _ in $(seq 300); do
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do echo "$w"; return; done
    sleep 0.1
  done
  fail "no window named '$1'"
}
geometry() { xdotool getwindowgeometry --shell "$1" | tr '\n' ' '; }

player=$(find_window "Sonavik")
overview=$(find_window "3 Songs; bitte per Drag&Drop hinzufügen!")
eval "$(xdotool getwindowgeometry --shell "$player")"
[ "$X,$Y,$WIDTH" = "622,2,400" ] || fail "player window at $(geometry "$player")"
eval "$(xdotool getwindowgeometry --shell "$overview")"
[ "$X,$Y,$WIDTH,$HEIGHT" = "2,2,400,738" ] || fail "overview window at $(geometry "$overview")"
echo "player: $(geometry "$player")"
echo "overview: $(geometry "$overview")"
