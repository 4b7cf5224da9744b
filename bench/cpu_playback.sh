#!/bin/bash
# CPU time of the whole program while it plays an MP3 file, against
# gst-launch-1.0 playing the same file with playbin, in the same run and
# into the same sink ("fakesink sync=true", so both play in real time).
#
#   bench/cpu_playback.sh <sonavik binary> [seconds=60] [repetitions=3]
#
# Each repetition starts the program on a virtual X server with a playlist of
# the one song, presses Play with xdotool and reads the process's user and
# system time from /proc/<pid>/stat over `seconds` of playback; then the same
# for gst-launch-1.0 over `seconds` of its playback. Start-up is left out of
# both (each process gets two seconds to settle first), and shown apart for
# the program. Prints each repetition and the medians; the target is a
# ratio of at most 1.2. Use a release build.
set -euo pipefail

if [[ -z "${DISPLAY:-}" ]]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi

program=$(realpath "${1:?usage: $0 <sonavik binary> [seconds] [repetitions]}")
seconds=${2:-60}
repetitions=${3:-3}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks (fields 14 and 15; the command
# name in parentheses may hold blanks, so count from after it).
cpu_ticks() {
    local stat
    stat=$(<"/proc/$1/stat")
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    echo $((fields[11] + fields[12]))
}
milliseconds() { echo $(($1 * 1000 / ticks)); }

# The song: longer than the measured stretch plus the settling time.
song_seconds=$((seconds + 10))
gst-launch-1.0 -q audiotestsrc num-buffers=$((song_seconds * 44100 / 1024)) freq=440 \
    ! audio/x-raw,rate=44100,channels=2 ! wavenc ! filesink location="$work/song.wav"
lame --quiet --cbr -b 192 "$work/song.wav" "$work/song.mp3"
rm "$work/song.wav"
printf '#EXTM3U\r\n#EXTINF:%d,Messlied\r\n%s\r\n' "$song_seconds" "$work/song.mp3" >"$work/list.m3u"
mkdir -p "$work/home"
export SONAVIK_AUDIO_SINK="fakesink sync=true"

ratios=()
program_results=()
launch_results=()
for repetition in $(seq "$repetitions"); do
    # --- The program ---------------------------------------------------------
    HOME="$work/home" QT_QPA_PLATFORM=xcb "$program" "$work/list.m3u" >/dev/null 2>&1 &
    pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do
        xdotool search --name '^Sonavik$' >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep 2
    startup=$(cpu_ticks "$pid")
    # The player window stands at x = screen width − 402, y = 2; Play is its
    # first button, in the client area's top-left corner.
    xdotool mousemove 636 17 click 1
    sleep "$seconds"
    played=$(($(cpu_ticks "$pid") - startup))
    records=$(grep -c '^#EXTINF:' "$work/home/log.m3u" || true)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    if [[ "$records" -lt 1 ]]; then
        echo "the program did not start the song (no history record)" >&2
        exit 1
    fi

    # --- gst-launch-1.0 -----------------------------------------------------------
    gst-launch-1.0 -q playbin "uri=file://$work/song.mp3" "audio-sink=fakesink sync=true" \
        flags=0x2 >/dev/null 2>&1 &
    pid=$!
    pids+=("$pid")
    sleep 2
    before=$(cpu_ticks "$pid")
    sleep "$seconds"
    launched=$(($(cpu_ticks "$pid") - before))
    kill "$pid"
    wait "$pid" 2>/dev/null || true

    ratio=$(awk -v a="$played" -v b="$launched" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    printf 'run %d: program %d ms (start-up %d ms), gst-launch-1.0 %d ms, ratio %s\n' \
        "$repetition" "$(milliseconds "$played")" "$(milliseconds "$startup")" \
        "$(milliseconds "$launched")" "$ratio"
    ratios+=("$ratio")
    program_results+=("$(milliseconds "$played")")
    launch_results+=("$(milliseconds "$launched")")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf 'median over %d runs of %d s: program %s ms, gst-launch-1.0 %s ms, ratio %s (target <= 1.2)\n' \
    "$repetitions" "$seconds" "$(median "${program_results[@]}")" \
    "$(median "${launch_results[@]}")" "$(median "${ratios[@]}")"
