#!/usr/bin/env bash
# Seeds of the record writers' target: frames as a device sends them (the
# stored frames of private recordings made here, without the file's head and
# tail): video with sound in packs behind pack heads and without them, in
# G.711 and G.726, pictures with B-frames, and H.265.
# Usage: make_seeds_writers.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
tool=$1/wj_make_record
fixtures=$2
out=$3/writers
mkdir -p "$out"
# frames NAME ARGS...: the frames of a private recording made with ARGS.
frames() {
  local name=$1
  shift
  "$tool" "$@" "$out/$name.wf" >/dev/null
  local tail
  tail=$(od -An -tu8 -j16 -N8 "$out/$name.wf" | tr -d ' ')
  head -c "$tail" "$out/$name.wf" | tail -c +57 > "$out/$name.frames"
  rm "$out/$name.wf"
}
tiny=(--video "$fixtures/tiny.h264" --vcodec h264 --size 64x48 --frames 6)
frames alaw_heads "${tiny[@]}" --audio "$fixtures/alaw.raw" --acodec alaw
frames mulaw_bare "${tiny[@]}" --audio "$fixtures/mulaw.raw" --acodec mulaw --bare-packs
frames g726_heads "${tiny[@]}" --audio "$fixtures/g726_32.g726" --acodec g726
frames g726_bare "${tiny[@]}" --audio "$fixtures/g726_32.g726" --acodec g726 --bare-packs
frames bframes --video "$fixtures/ramp_b.h264" --vcodec h264 --size 64x64 --frames 12 \
  --audio "$fixtures/alaw.raw" --bare-packs
frames h265 --video "$fixtures/h265.h265" --vcodec h265 --size 320x240 --frames 2
