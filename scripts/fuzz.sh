#!/usr/bin/env bash
# Runs every fuzz target of the test configuration for SECONDS each (default
# 600), far longer than the smoke of the test run. What a target finds stays
# in build/fuzz/<target>/ (new inputs in corpus/, failing ones beside it),
# so a later run goes on from there. Needs the test configuration that
# scripts/test.sh sets up; builds the targets and their seeds first.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
case $seconds in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
build=build/test
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "no test configuration in $build: run scripts/test.sh once first" >&2
  exit 1
fi
# The list of targets as the CMake files now give it: the tree is configured
# again only when one of them changed (a configure without need would make
# the test command list every program's tests again).
cmake --build "$build" --target build.ninja >/dev/null
list=$build/fuzz/targets.txt
mapfile -t targets < <(cut -d' ' -f1 "$list")
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" wj_make_record wj_make_net_seeds wj_make_sound_seeds
ctest --test-dir "$build" -R '^(fixtures\.media|fuzz\.seeds|fuzz\.[a-z]+_seeds)$' >/dev/null

root=$PWD
failed=()
while read -r name corpus; do
  work=$root/build/fuzz/$name
  mkdir -p "$work/corpus"
  echo "== $name: $seconds s"
  if ! (cd "$work" && "$root/$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 corpus "$root/$build/fuzz-seeds/$corpus" \
      >"$work/last.log" 2>&1); then
    echo "   failed: see $work/last.log"
    failed+=("$name")
  fi
done <"$list"
if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed: ${failed[*]}"
  exit 1
fi
echo "== every target ran clean"
