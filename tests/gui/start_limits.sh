#!/usr/bin/env bash
# Starts the real program under limits a new user may have set (run under
# xvfb-run): with a fresh home and a file-size limit of 2 blocks, writing
# GStreamer's plugin registry there fails; the program must come up all the
# same, not be ended by the file-size signal (exit 153).
# Usage: start_limits.sh path/to/sonavik
set -euo pipefail
sonavik=$1
export HOME=$(mktemp -d)
export XDG_CACHE_HOME=$HOME/.cache
unset GST_REGISTRY GST_REGISTRY_1_0
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$HOME"' EXIT
. "$(dirname "$0")/../support/x_server.sh"
wait_for_x_server || exit 1

(ulimit -f 2; exec "$sonavik") &
pid=$!
for _ in $(seq 300); do
  if ! kill -0 "$pid" 2>/dev/null; then
    status=0
    wait "$pid" || status=$?
    echo "FAIL: the program ended at start with exit status $status" >&2
    exit 1
  fi
  if xdotool search --onlyvisible --name '^Sonavik$' >/dev/null 2>&1; then
    echo "the player window came up"
    exit 0
  fi
  sleep 0.1
done
echo "FAIL: no player window within 30 s" >&2
exit 1
