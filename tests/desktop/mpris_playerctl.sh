#!/usr/bin/env bash
# Sonavik as the desktop's media player: the real program on a session bus
# of the test's own, driven by playerctl as media keys, the sound menu or a
# phone remote would drive it.
# Usage: mpris_playerctl.sh SONAVIK
set -euo pipefail
. "$(dirname "$0")/remote_rig.sh"
start_sonavik "$1"

status_is() { [ "$(mpris status)" = "$1" ]; }
records_reach() { [ "$(records)" -ge "$1" ]; }
follow_lines_reach() { [ "$(wc -l <"$work/follow.out")" -ge "$1" ]; }

[ "$(mpris status)" = Stopped ] || fail "before the first start: $(mpris status)"
mpris play
wait_for 30 status_is Playing || fail "Play: $(mpris status)"
wait_for 30 records_reach 1 || fail "Play: the history log has no record"
[ "$(mpris metadata title)" = "$(record_title 1)" ] ||
  fail "title '$(mpris metadata title)', the history log says '$(record_title 1)'"
case "$(mpris metadata xesam:url)" in
  "file://$work/musik/"?.mp3) ;;
  *) fail "URL $(mpris metadata xesam:url)" ;;
esac

mpris play-pause
wait_for 30 status_is Paused || fail "play-pause did not pause: $(mpris status)"
mpris play-pause
wait_for 30 status_is Playing || fail "play-pause did not resume: $(mpris status)"

# Paused, nothing moves on by itself: a new record can come from Next alone.
mpris pause
wait_for 30 status_is Paused || fail "Pause: $(mpris status)"
before=$(records)
title=$(mpris metadata title)
playerctl --player=sonavik --follow metadata title >"$work/follow.out" 2>&1 &
started+=("$!")
wait_for 30 follow_lines_reach 1 || fail "playerctl --follow printed nothing"
mpris next
wait_for 30 status_is Playing || fail "Next: $(mpris status)"
wait_for 30 records_reach $((before + 1)) || fail "Next: no new record in the history log"
wait_for 30 follow_lines_reach 2 || fail "no title change announced: $(cat "$work/follow.out")"
[ "$(sed -n 1p "$work/follow.out")" = "$title" ] || fail "followed: $(cat "$work/follow.out")"
[ "$(sed -n 2p "$work/follow.out")" = "$(record_title $((before + 1)))" ] ||
  fail "followed '$(sed -n 2p "$work/follow.out")', Next started '$(record_title $((before + 1)))'"
[ "$(record_title $((before + 1)))" != "$title" ] || fail "Next started the same song again"

quit_sonavik
echo "playerctl drove Sonavik: status, metadata, play-pause, pause, next, follow, quit"
