# Sourced by the kit's service scripts (xvfb.sh, pulse.sh).
# stop_server PIDFILE: ends the server whose number PIDFILE holds and waits
# (at most 20 s) until it is gone: a server still ending removes its socket
# files, also those a new server just made under the same name. The file is
# removed after.
stop_server() {
  local pidfile=$1 pid
  [ -f "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 400); do
    [ -r "/proc/$pid/stat" ] || break
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && break
    sleep 0.05
  done
  rm -f "$pidfile"
}
