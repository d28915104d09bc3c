#!/usr/bin/env bash
# Starts or stops the virtual display of the window tests.
# Usage: xvfb.sh start|stop DIR   (DIR/xvfb.display receives ":N")
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?state folder}
# shellcheck source=stop_server.sh
. "$(dirname "$0")/stop_server.sh"
mkdir -p "$dir"
# Absolute from here on: the servers and the tests run from other folders.
dir=$(cd "$dir" && pwd)
case "$cmd" in
start)
  "$0" stop "$dir" || true
  # Up to three servers: one that ends before it takes clients (another run
  # may be ending its own server on the number it picked) is replaced.
  for attempt in 1 2 3; do
    rm -f "$dir/xvfb.display" "$dir/xvfb.number"
    # Xvfb picks a free display and writes its number to fd 3 once it listens.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/xvfb.number" >"$dir/xvfb.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/xvfb.pid"
    for _ in $(seq 1 400); do
      kill -0 "$pid" 2>/dev/null || break
      if [ -s "$dir/xvfb.number" ]; then
        display=":$(tr -d '[:space:]' <"$dir/xvfb.number")"
        if xdpyinfo -display "$display" >/dev/null 2>&1; then
          echo "$display" >"$dir/xvfb.display"
          exit 0
        fi
      fi
      sleep 0.05
    done
    echo "Xvfb did not take clients (attempt $attempt)" >&2
    cat "$dir/xvfb.log" >&2
    "$0" stop "$dir" || true
  done
  exit 1
  ;;
stop)
  stop_server "$dir/xvfb.pid"
  # Nothing is left that names a display no longer there.
  rm -f "$dir/xvfb.display" "$dir/xvfb.number"
  ;;
esac
