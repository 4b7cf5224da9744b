#!/usr/bin/env bash
# Drops files onto Sonavik as a user would, with a real drag from another X
# client (tests/gui/drag_source.cpp stands in for the file manager), under
# Xvfb, driven by xdotool:
#  1. a playlist dragged onto the overview list: the overview caption turns
#     into "2 Songs; bitte per Drag&Drop hinzufügen!";
#  2. a song dragged onto the queue: a row appears in it (the queue's area of
#     the window differs before and after; the pictures are kept when a
#     folder is given).
# In both cases the drag source must hear "copy" back: the file stays put.
#
# Usage: real_drag.sh SONAVIK DRAG_SOURCE [PICTURE_FOLDER]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 SONAVIK DRAG_SOURCE [PICTURE_FOLDER]" >&2
  exit 2
fi
if [ -z "${SONAVIK_REAL_DRAG_INSIDE:-}" ]; then
  for tool in xvfb-run xdotool import compare; do
    command -v "$tool" >/dev/null || { echo "real_drag: $tool is missing (scripts/install-deps)" >&2; exit 1; }
  done
  exec env SONAVIK_REAL_DRAG_INSIDE=1 xvfb-run -a -e /dev/stderr -s "-screen 0 1280x800x24" "$0" "$@"
fi

sonavik=$(realpath "$1")
drag_source=$(realpath "$2")
pictures=${3:-}

export QT_QPA_PLATFORM=xcb
. "$(dirname "$0")/../support/script_rig.sh"
mkdir "$work/musik"

fail() {
  echo "real_drag: FAIL: $*" >&2
  if [ -n "$pictures" ]; then
    mkdir -p "$pictures"
    import -window root "$pictures/screen-at-failure.png" 2>/dev/null || true
    cp "$work/sonavik.log" "$pictures/sonavik.log" 2>/dev/null || true
  fi
  exit 1
}

. "$(dirname "$0")/../support/x_server.sh"
wait_for_x_server || fail "the X server did not come up"

window_named() { xdotool search --name "$1" | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
geometry() { xdotool getwindowgeometry --shell "$1"; }

# Starts a drag source for $1 at 600,300, presses on it, moves in steps to
# $2,$3 and releases there. Checks that the source was told "copy".
drag_file_to() {
  local file=$1 to_x=$2 to_y=$3
  "$drag_source" 600 300 "$file" >"$work/source.out" 2>"$work/source.err" &
  local source_pid=$!
  started+=("$source_pid")
  wait_for 30 has_window '^Drag-Quelle$' || fail "the drag source did not come up"
  sleep 0.5
  local from_x=680 from_y=340
  xdotool mousemove "$from_x" "$from_y"
  sleep 0.3
  xdotool mousedown 1
  sleep 0.5
  local step
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove $((from_x + (to_x - from_x) * step / 10)) $((from_y + (to_y - from_y) * step / 10))
    sleep 0.1
  done
  xdotool mousemove "$to_x" "$to_y"
  sleep 0.5
  xdotool mouseup 1
  wait_for 30 bash -c "! kill -0 $source_pid" || fail "the drag did not end"
  local answer
  answer=$(cat "$work/source.out")
  [ "$answer" = copy ] || fail "the drag source heard '$answer' instead of 'copy' ($(cat "$work/source.err"))"
}

printf '#EXTM3U\n#EXTINF:61,Erstes Lied\n%s\n#EXTINF:62,Zweites Lied\n%s\n' \
  "$work/musik/eins.mp3" "$work/musik/zwei.mp3" >"$work/musik/Party Liste.m3u"
: >"$work/musik/Tanz im Regen.mp3"

"$sonavik" >"$work/sonavik.log" 2>&1 &
started+=("$!")
wait_for 60 has_window '^Bitte Playlist per Drag' || fail "the overview window did not come up ($(cat "$work/sonavik.log"))"
wait_for 30 has_window '^Sonavik$' || fail "the player window did not come up"
overview=$(window_named '^Bitte Playlist per Drag')
player=$(window_named '^Sonavik$')
sleep 1

# 1. The playlist onto the middle of the overview list.
eval "$(geometry "$overview")"
drag_file_to "$work/musik/Party Liste.m3u" $((X + 200)) $((Y + 200))
caption_is_two_songs() { xdotool getwindowname "$overview" | grep -q '^2 Songs; bitte per Drag&Drop hinzuf'; }
wait_for 10 caption_is_two_songs || fail "overview caption is '$(xdotool getwindowname "$overview")'"
echo "real_drag: playlist dropped, caption: $(xdotool getwindowname "$overview")"

# 2. The song onto the queue, below its last row.
eval "$(geometry "$player")"
import -window "$player" "$work/before.png"
drag_file_to "$work/musik/Tanz im Regen.mp3" $((X + 200)) $((Y + 150))
sleep 1
import -window "$player" "$work/after.png"
# The queue starts 47 pixels down; its first row is where the song goes.
convert "$work/before.png" -crop 400x30+0+47 +repage "$work/before-row.png"
convert "$work/after.png" -crop 400x30+0+47 +repage "$work/after-row.png"
changed=$(compare -metric AE "$work/before-row.png" "$work/after-row.png" null: 2>&1 || true)
changed=$(printf '%s\n' "$changed" | awk '{ printf "%d", $1 }')
if [ -n "$pictures" ]; then
  mkdir -p "$pictures"
  cp "$work/before.png" "$pictures/queue-before-drop.png"
  cp "$work/after.png" "$pictures/queue-after-drop.png"
  import -window root "$pictures/screen-after-drops.png"
fi
[ "${changed:-0}" -gt 50 ] 2>/dev/null || fail "the queue looks the same after the drop (changed pixels: $changed)"
echo "real_drag: song dropped, queue changed in $changed pixels"
echo "real_drag: PASS"
