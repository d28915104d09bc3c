#!/usr/bin/env bash
# Seeds of the AVI reader: AVI files written here (finished, and cut short as
# a killed writer leaves them) and AVI files of the ffmpeg command line.
# Usage: make_seeds_avi.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
tool=$1/wj_make_record
fixtures=$2
out=$3/avi
mkdir -p "$out"
"$tool" --video "$fixtures/tiny.h264" --vcodec h264 --size 64x48 --frames 6 \
  --audio "$fixtures/alaw.raw" "$out/av.avi" >/dev/null
"$tool" --video "$fixtures/tiny.h264" --vcodec h264 --size 64x48 --frames 3 "$out/v.avi" >/dev/null
head -c 3000 "$out/av.avi" > "$out/cut.avi"
# Foreign files, kept small.
for f in h264_alaw.avi alaw_first.avi; do
  head -c 20000 "$fixtures/$f" > "$out/foreign_$f"
done
