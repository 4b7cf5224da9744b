# Shared by the test scripts that run the real program; sourced after
# `set -euo pipefail`. It gives a work folder $work with a fresh $HOME and
# $XDG_RUNTIME_DIR, removed at exit together with the processes listed in
# `started` (add with started+=(PID)), and a bounded wait:
#   wait_for SECONDS COMMAND...   true once COMMAND succeeds, false after SECONDS

work=$(mktemp -d)
export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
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

wait_for() {
  local tries=$(($1 * 10))
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}
