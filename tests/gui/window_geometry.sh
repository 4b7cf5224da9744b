#!/usr/bin/env bash
# Starts the real program on an X server (run under xvfb-run with a
# 1024x768 screen) and checks where its windows stand and what they say.
# The playlist is named by a Latin-1 name (not UTF-8), as on collections
# copied from old Windows disks.
# With --window-manager, openbox runs first with room kept for panels (5 px
# left, 20 top, 10 right, 40 bottom), and the windows' outer frames must
# stand in the area that is left: 2 px below its top, the overview 2 px from
# its left and 30 px short of its height, the player 2 px from its right.
# Usage: window_geometry.sh [--window-manager] path/to/sonavik path/to/playlist.m3u
set -euo pipefail
wm=
if [ "$1" = --window-manager ]; then wm=1; shift; fi
sonavik=$1
playlist=$2
export HOME=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$HOME"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../support/x_server.sh"
wait_for_x_server || exit 1
find_window() {  # waits up to 30 s for a visible window with this exact name
  for _ in $(seq 300); do
    for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do echo "$w"; return; done
    sleep 0.1
  done
  fail "no window named '$1'"
}
# "x y width height" of the window's outer frame (the client area when no
# window manager frames it) and its client width.
frame() {
  local x y w h l=0 r=0 t=0 b=0 extents
  x=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$1" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(xwininfo -id "$1" | sed -n 's/.*Width: *//p')
  h=$(xwininfo -id "$1" | sed -n 's/.*Height: *//p')
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
  if [ -n "$extents" ]; then IFS=, read -r l r t b <<<"$extents"; fi
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b)) $w"
}
# Waits up to 10 s for the frame to satisfy `test` (an arithmetic expression
# over fx fy fw fh cw), as the window manager frames and places the window.
expect_frame() {
  local fx fy fw fh cw
  for _ in $(seq 100); do
    read -r fx fy fw fh cw <<<"$(frame "$1")"
    if (( $3 )); then echo "$2: frame at $fx,$fy size ${fw}x$fh, client width $cw"; return; fi
    sleep 0.1
  done
  fail "$2: frame at $fx,$fy size ${fw}x$fh, client width $cw; wanted $3"
}

if [ -n "$wm" ]; then
  sed -e 's|<top>0</top>|<top>20</top>|' -e 's|<bottom>0</bottom>|<bottom>40</bottom>|' \
      -e 's|<left>0</left>|<left>5</left>|' -e 's|<right>0</right>|<right>10</right>|' \
      /etc/xdg/openbox/rc.xml >"$HOME/rc.xml"
  openbox --config-file "$HOME/rc.xml" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do
    xprop -root _NET_WORKAREA 2>/dev/null | grep -q '= 5, 20, 1009, 708' && break
    sleep 0.1
  done
  xprop -root _NET_WORKAREA | grep -q '= 5, 20, 1009, 708' || fail "openbox did not come up"
fi

named=$HOME/$(printf 'f\xfcr.m3u')
cp "$playlist" "$named"
"$sonavik" "$named" &
pids+=($!)

player=$(find_window "Sonavik")
overview=$(find_window "3 Songs; bitte per Drag&Drop hinzufügen!")
if [ -n "$wm" ]; then
  expect_frame "$player" player 'fy == 22 && fx + fw - 1 == 1011 && cw == 400'
  expect_frame "$overview" overview 'fx == 7 && fy == 22 && fh == 678 && cw == 400'
else
  expect_frame "$player" player 'fx == 622 && fy == 2 && cw == 400'
  expect_frame "$overview" overview 'fx == 2 && fy == 2 && fh == 738 && cw == 400'
fi
