#!/usr/bin/env bash
# Makes the seed corpus of the fuzz targets from the media fixtures.
# Usage: make_seeds.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
tool=$1/wj_make_record
fixtures=$2
out=$3
mkdir -p "$out/private"
"$tool" --video "$fixtures/tiny.h264" --vcodec h264 --size 64x48 --frames 6 \
  --audio "$fixtures/alaw.raw" "$out/private/av.wf" >/dev/null
"$tool" --video "$fixtures/tiny.h264" --vcodec h264 --size 64x48 --frames 3 "$out/private/v.wf" >/dev/null
# The same recording without its tail, as an interrupted writer leaves it.
head -c 1500 "$out/private/av.wf" > "$out/private/cut.wf"
printf 'Data' | dd of="$out/private/cut.wf" bs=1 seek=12 conv=notrunc status=none
# Seeds of the other containers' readers.
for more in "$(dirname "$0")"/make_seeds_*.sh; do
  [ -x "$more" ] && "$more" "$1" "$fixtures" "$out"
done
exit 0
