#!/usr/bin/env bash
# The real Sonavik keeps the machine awake while music sounds: against a
# fake screen saver and a fake logind on the test's own bus, it asks once
# when the first song starts, gives back on pause, asks again on resume,
# keeps its locks across a song change and lets go when it ends.
# Usage: keep_awake.sh SONAVIK FAKE_DESKTOP_SERVICES
set -euo pipefail
. "$(dirname "$0")/remote_rig.sh"

"$2" >"$work/fake.out" 2>&1 &
started+=("$!")
wait_for 30 grep -qx ready "$work/fake.out" || fail "the fake services did not start: $(cat "$work/fake.out")"
start_sonavik "$1"

saw() { grep -qFx "$1" "$work/fake.out"; }
count() { grep -c "$1" "$work/fake.out" || true; }
records_reach() { [ "$(records)" -ge "$1" ]; }
screen_saver_lock() { echo "Inhibit Sonavik (Musik läuft) -> $1"; }
sleep_lock() { echo "Inhibit idle:sleep Sonavik (Musik läuft) block -> lock $1"; }

[ "$(count Inhibit)" -eq 0 ] || fail "locks asked for before any music: $(cat "$work/fake.out")"
mpris play
wait_for 30 saw "$(screen_saver_lock 1)" || fail "no screen saver lock: $(cat "$work/fake.out")"
wait_for 30 saw "$(sleep_lock 1)" || fail "no logind lock: $(cat "$work/fake.out")"

mpris pause
wait_for 30 saw "UnInhibit 1" || fail "the screen saver lock was kept: $(cat "$work/fake.out")"
wait_for 30 saw "lock 1 released" || fail "the logind lock was kept: $(cat "$work/fake.out")"

mpris play
wait_for 30 saw "$(screen_saver_lock 2)" || fail "no lock on resume: $(cat "$work/fake.out")"
wait_for 30 saw "$(sleep_lock 2)" || fail "no logind lock on resume: $(cat "$work/fake.out")"
before=$(records)
mpris next
wait_for 30 records_reach $((before + 1)) || fail "Next started nothing"

quit_sonavik
wait_for 30 saw "lock 2 released" || fail "the logind lock outlived Sonavik"
# Once per start of the music, no more: not again for the song change.
[ "$(count '^Inhibit Sonavik')" -eq 2 ] && [ "$(count '^Inhibit idle:sleep')" -eq 2 ] &&
  [ "$(count '^UnInhibit 1$')" -eq 1 ] || fail "calls: $(cat "$work/fake.out")"
echo "locks held while music sounded, and only then"
