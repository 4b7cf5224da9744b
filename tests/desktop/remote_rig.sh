# Shared by the tests that drive the real Sonavik over D-Bus; sourced after
# `set -euo pipefail`. It first runs the script again under a session bus of
# its own. Besides what support/script_rig.sh gives, it has:
#   start_sonavik PROGRAM starts Sonavik with three 3-second songs in a fresh
#                         home and waits until it offers itself as a player
#   quit_sonavik          ends it over D-Bus, as the close button would
#   mpris ARGS...         playerctl for Sonavik
#   records, record_title N   the history log's record count and Nth title
#   fail MESSAGE

if [ -z "${SONAVIK_OWN_BUS:-}" ]; then
  for tool in dbus-run-session playerctl gst-launch-1.0; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 1; }
  done
  exec env SONAVIK_OWN_BUS=1 dbus-run-session -- "$0" "$@"
fi

. "$(dirname "${BASH_SOURCE[0]}")/../support/script_rig.sh"
mkdir "$work/musik"

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$work/sonavik.log" ]; then
    echo "--- Sonavik's output:" >&2
    cat "$work/sonavik.log" >&2
  fi
  exit 1
}

mpris() { playerctl --player=sonavik "$@"; }
records() { grep -c '^#EXTINF' "$HOME/log.m3u" || true; }
record_title() { grep '^#EXTINF' "$HOME/log.m3u" | sed -n "$1p" | sed 's/^#EXTINF:[^,]*,//' | tr -d '\r'; }

start_sonavik() {
  local n=0
  for song in "Über den Wolken" "Zweites Lied" "Drittes Lied"; do
    n=$((n + 1))
    gst-launch-1.0 -q audiotestsrc num-buffers=30 samplesperbuffer=4410 freq=$((220 * n)) \
      ! audioconvert ! lamemp3enc ! filesink location="$work/musik/$n.mp3" >/dev/null
    printf '#EXTINF:3,%s\n%s\n' "$song" "$work/musik/$n.mp3"
  done >"$work/party.m3u"
  # logind is asked on the test's bus too, never on the machine's own.
  DBUS_SYSTEM_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM=offscreen \
    SONAVIK_AUDIO_SINK="fakesink sync=true" "$1" "$work/party.m3u" >"$work/sonavik.log" 2>&1 &
  sonavik_pid=$!
  started+=("$sonavik_pid")
  wait_for 60 mpris status || fail "Sonavik did not appear as a player on the session bus"
}

quit_sonavik() {
  # What the player window's close button does: the program ends, with success.
  dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.sonavik \
    /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit
  wait_for 30 eval '! kill -0 "$sonavik_pid"' || fail "Quit did not end Sonavik"
  wait "$sonavik_pid" || fail "Sonavik ended with status $?"
}
