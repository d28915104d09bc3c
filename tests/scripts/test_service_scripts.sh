#!/usr/bin/env bash
# The test kit's services (the virtual display, the sound server): a start
# leaves the file that names the service, and a stop ends the service and
# leaves no such file behind, so that nothing is sent to a service no longer
# there. The folder may be given as a path from the working folder, as the
# README gives it.
# Usage: test_service_scripts.sh KIT_DIR
set -euo pipefail
kit=$(cd "${1:?usage: test_service_scripts.sh KIT_DIR}" && pwd)
work=$(mktemp -d)
cleanup() {
  for d in "$work"/*/; do
    "$kit/xvfb.sh" stop "$d" >/dev/null 2>&1 || true
    "$kit/pulse.sh" stop "$d" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0

# service | its script | the file naming it
for row in "display|xvfb.sh|xvfb.display" "sound server|pulse.sh|server"; do
  IFS='|' read -r name script named <<<"$row"
  # The folder named absolute, and relative to the working folder.
  for given in "$work/${script%%.*}" "${script%%.*}_relative"; do
    dir="$work/${given#"$work/"}"
    if ! (cd "$work" && "$kit/$script" start "$given"); then
      echo "FAIL: $name: no start in $given"
      failed=1
      continue
    fi
    if [ ! -s "$dir/$named" ]; then
      echo "FAIL: $name ($given): started, but $named names nothing"
      failed=1
    fi
    pid=$(cat "$dir"/*.pid)
    (cd "$work" && "$kit/$script" stop "$given")
    if [ -e "$dir/$named" ]; then
      echo "FAIL: $name ($given): stopped, but $named is still there"
      failed=1
    fi
    if [ -r "/proc/$pid/stat" ] && [ "$(awk '{print $3}' "/proc/$pid/stat")" != Z ]; then
      echo "FAIL: $name ($given): stopped, but its process $pid still runs"
      failed=1
    fi
  done
done
exit $failed
