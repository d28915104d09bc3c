#!/usr/bin/env bash
# The test kit's services (the virtual display, the sound server): a start
# leaves the file that names the service, and a stop ends the service and
# leaves no such file behind, so that nothing is sent to a service no longer
# there.
# Usage: test_service_scripts.sh KIT_DIR
set -euo pipefail
kit=${1:?usage: test_service_scripts.sh KIT_DIR}
work=$(mktemp -d)
trap '"$kit/xvfb.sh" stop "$work/x" >/dev/null 2>&1 || true; "$kit/pulse.sh" stop "$work/p" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
failed=0

# service | its script | the file naming it
for row in "display|xvfb.sh|xvfb.display" "sound server|pulse.sh|server"; do
  IFS='|' read -r name script named <<<"$row"
  dir="$work/${script%%.*}"
  "$kit/$script" start "$dir"
  if [ ! -s "$dir/$named" ]; then
    echo "FAIL: $name: started, but $named names nothing"
    failed=1
  fi
  pid=$(cat "$dir"/*.pid)
  "$kit/$script" stop "$dir"
  if [ -e "$dir/$named" ]; then
    echo "FAIL: $name: stopped, but $named is still there"
    failed=1
  fi
  if [ -r "/proc/$pid/stat" ] && [ "$(awk '{print $3}' "/proc/$pid/stat")" != Z ]; then
    echo "FAIL: $name: stopped, but its process $pid still runs"
    failed=1
  fi
done
exit $failed
