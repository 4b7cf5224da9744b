# Sourced by the test scripts that run under xvfb-run: waits (10 s at most)
# until the X server named by $DISPLAY takes connections, so that a server
# slow to come up is told apart from a program that cannot reach it.
wait_for_x_server() {
  for _ in $(seq 100); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "FAIL: no X server on ${DISPLAY:-(DISPLAY unset)} within 10 s" >&2
  return 1
}
