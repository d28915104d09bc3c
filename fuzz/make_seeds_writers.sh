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
# Seeds of the timeline's target: a stream stamped as devices stamp them
# (two B-frames, clock in the order shown, 40 ms apart, near 2^63, a picture
# stamped with the time of the one stored before it), and 200 pictures 40 ms
# apart, a few out of turn, near 2^63.
timeline=$3/timeline
mkdir -p "$timeline"
printf '\x00\x02\x00\x20\x9c\x40\x7f\xff\xff\xff\xff\xf0\x00\x00\x03\x00\x05\x00\x00\x00\x00\x00\x00\x00\x01' \
  > "$timeline/out_of_turn"
printf '\x00\x03\x01\x10\x9c\x40\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x02\x00\x00\x00\x00\x00\x00\x00\x01' \
  > "$timeline/stand"
{
  printf '\x01\x03\x00\x00\x00\xc7\x06\x03\x05\x07\x02\x11\x13\x20\x22\x30\x31\x44\x47\x7f\xff\xff\xff\xff\xff\xf0\x00'
  for i in $(seq 200); do printf '\xa0\x00\x28'; done
} > "$timeline/any"
