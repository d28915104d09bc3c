#!/usr/bin/env bash
# Starts or stops the sound server of the sound tests: a null sink "wjnull"
# (its monitor is what the tests listen to) and a pipe source "wjmic" (the
# microphone the tests speak into through DIR/mic.fifo), on the socket
# DIR/native.
# Usage: pulse.sh start|stop DIR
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
  rm -f "$dir/native" "$dir/mic.fifo"
  cat >"$dir/server.pa" <<PA
load-module module-null-sink sink_name=wjnull rate=8000 channels=1 format=s16le
load-module module-pipe-source source_name=wjmic file=$dir/mic.fifo format=s16le rate=8000 channels=1
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
set-default-sink wjnull
set-default-source wjmic
PA
  HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir" \
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target=file:"$dir/pulse.log" >/dev/null 2>&1 &
  echo $! >"$dir/pulse.pid"
  for _ in $(seq 1 200); do
    if PULSE_SERVER="unix:$dir/native" pactl info >/dev/null 2>&1; then
      echo "unix:$dir/native" >"$dir/server"
      exit 0
    fi
    sleep 0.05
  done
  echo "the sound server did not start" >&2
  cat "$dir/pulse.log" >&2 || true
  exit 1
  ;;
stop)
  stop_server "$dir/pulse.pid"
  # Nothing is left that names a server no longer there.
  rm -f "$dir/server"
  ;;
esac
