# Shared by the tests that drive the real Sonavik over D-Bus; sourced after
# `set -euo pipefail`. It gives:
#   on_own_bus "$0" "$@"  runs the script again under a session bus of its own
#   start_sonavik PROGRAM starts Sonavik with three 3-second songs in a fresh
#                         home and waits until it offers itself as a player
#   mpris ARGS...         playerctl for Sonavik
#   wait_for SECONDS CMD  bounded wait until CMD succeeds
#   records, record_title N   the history log's record count and Nth title
#   started+=(PID)        processes ended when the script ends
#   fail MESSAGE

on_own_bus() {
  if [ -z "${SONAVIK_OWN_BUS:-}" ]; then
    for tool in dbus-run-session playerctl gst-launch-1.0; do
      command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps)" >&2; exit 1; }
    done
    exec env SONAVIK_OWN_BUS=1 dbus-run-session -- "$@"
  fi
}

work=$(mktemp -d)
export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$work/musik" && mkdir -m 700 "$XDG_RUNTIME_DIR"
started=()
cleanup() {
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$work/sonavik.log" ]; then
    echo "--- Sonavik's output:" >&2
    cat "$work/sonavik.log" >&2
  fi
  exit 1
}

wait_for() {
  local tries=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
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
