#!/usr/bin/env bash
# Seeds of the MP4 box fuzz target: files of the MP4 writer, files of the
# ffmpeg command line, and the parameter sets of a key frame.
# Usage: make_seeds_mp4.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
tool=$1/wj_make_record
fixtures=$2
out=$3/mp4
mkdir -p "$out"
"$tool" --video "$fixtures/tiny.h264" --vcodec h264 --size 64x48 --frames 6 \
  --audio "$fixtures/alaw.raw" "$out/av.mp4" >/dev/null
cp "$fixtures/mp4w_baseline.mp4" "$out/ffmpeg_h264.mp4"
head -c 60000 "$fixtures/mp4w_hevc.mp4" > "$out/ffmpeg_h265_cut.mp4"
ffmpeg -hide_banner -nostdin -loglevel error -y -i "$fixtures/mp4w_baseline.mp4" -t 0.5 -c copy \
  -movflags frag_keyframe+empty_moov "$out/fragmented.mp4"
head -c 400 "$fixtures/mp4w_hevc.h265" | tail -c +5 > "$out/h265_head.bin"
# Reader seeds: an own file with sound, fragmented files with
# AAC (base offsets given and relative to "moof"), H.265 and Motion-JPEG.
"$tool" --video "$fixtures/tiny.h264" --vcodec h264 --size 64x48 --frames 10 \
  --audio "$fixtures/alaw.raw" "$out/av10.mp4" >/dev/null
ffr() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
ffr -i "$fixtures/mp4r_frag.mp4" -t 0.5 -c copy -movflags frag_keyframe+empty_moov "$out/frag_aac.mp4"
ffr -i "$fixtures/mp4r_frag.mp4" -t 0.5 -c copy -movflags frag_keyframe+empty_moov+default_base_moof \
  "$out/frag_moof.mp4"
ffr -i "$fixtures/mp4r_frag_hev1.mp4" -t 0.3 -c copy -tag:v hev1 -movflags frag_keyframe+empty_moov "$out/frag_hev1.mp4"
ffr -i "$fixtures/mp4r_frag_mjpeg.mp4" -frames:v 2 -c copy -movflags frag_keyframe+empty_moov "$out/frag_mjpeg.mp4"
# Fragmented files with B-frames, whose runs carry composition offsets:
# positive ones, negative ones in runs of version 1, and the same negative
# ones in runs marked version 0.
cp "$fixtures/bf_ramp_frag.mp4" "$out/frag_bframes.mp4"
cp "$fixtures/bf_ramp_frag_v1.mp4" "$out/frag_bframes_negative_v1.mp4"
cp "$fixtures/bf_ramp_frag_v1.mp4" "$out/frag_bframes_negative_v0.mp4"
grep -obUa trun "$out/frag_bframes_negative_v0.mp4" | cut -d: -f1 | while read -r at; do
  printf '\0' | dd of="$out/frag_bframes_negative_v0.mp4" bs=1 seek=$((at + 4)) conv=notrunc status=none
done
# For the FFmpeg reader: a file cut between key frames, which starts with
# pictures its edit list leaves out.
mkdir -p "$3/ffmpeg"
cp "$fixtures/bf_cut.mp4" "$3/ffmpeg/cut_bframes.mp4"
