#!/usr/bin/env bash
# Starts or stops the virtual display of the window tests.
# Usage: xvfb.sh start|stop DIR   (DIR/xvfb.display receives ":N")
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?state folder}
mkdir -p "$dir"
case "$cmd" in
start)
  "$0" stop "$dir" || true
  rm -f "$dir/xvfb.display" "$dir/xvfb.number"
  # Xvfb picks a free display and writes its number to fd 3 once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/xvfb.number" >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 1 200); do
    if [ -s "$dir/xvfb.number" ]; then
      echo ":$(tr -d '[:space:]' <"$dir/xvfb.number")" >"$dir/xvfb.display"
      exit 0
    fi
    sleep 0.05
  done
  echo "Xvfb did not start" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
  ;;
stop)
  if [ -f "$dir/xvfb.pid" ]; then
    kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
    rm -f "$dir/xvfb.pid"
  fi
  ;;
esac
