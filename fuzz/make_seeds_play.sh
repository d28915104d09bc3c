#!/usr/bin/env bash
# Seeds of the FFmpeg reader, frame input, PNG, language and play-list targets.
# Usage: make_seeds_play.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
fixtures=$2
out=$3
src=$(cd "$(dirname "$0")/.." && pwd)
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
mkdir -p "$out/ffmpeg" "$out/play" "$out/png" "$out/xml" "$out/keptlist"
# Small files of the containers the FFmpeg reader takes.
ff -i "$fixtures/mp4r_frag.mp4" -t 0.3 -c copy "$out/ffmpeg/h264_aac.mp4"
ff -i "$fixtures/h264_alaw.avi" -t 0.3 -c copy "$out/ffmpeg/h264_alaw.avi"
ff -i "$fixtures/mp4r_frag_mjpeg.mp4" -frames:v 2 -c copy "$out/ffmpeg/mjpeg.mp4"
# Stored frames without the private file's head: video with sound, video alone.
for f in av v; do
  tail -c +57 "$out/private/$f.wf" > "$out/play/$f.frames"
done
# Pictures with B-frames, timed in decode order as devices time them.
"$1/wj_make_record" --video "$fixtures/ramp_b.h264" --vcodec h264 --size 64x64 --frames 12 \
  "$out/play/bframes.wf" >/dev/null
tail -c +57 "$out/play/bframes.wf" > "$out/play/bframes.frames"
rm "$out/play/bframes.wf"
# PNG pictures of every colour type.
for fmt in rgb24 rgba gray ya8 pal8 rgb48be; do
  ff -f lavfi -i "testsrc2=size=24x16" -frames:v 1 -pix_fmt "$fmt" "$out/png/$fmt.png"
done
# A PNG whose suggested-palette (sPLT) chunk announces 1.8 GiB in a hundred
# bytes: read with no more memory than its picture needs.
echo 'iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAMAAAA7+k+nAAAACXBIWXMAAIlQTkcNChoKAElEcEhIWXNQTFRFAIlQTkcNChoKAElEANMAJAAAuQkAbACQAAEDAHBISABstFlIcwA=' |
  base64 -d > "$out/png/huge_chunk.png"
# Language files as the player ships them, and a kept play list.
for f in ENU.xml GER_Fenwic.xml; do
  head -c 3000 "$src/player/language/files/$f" > "$out/xml/$f"
done
printf '/tmp/a.wf\n/tmp/b c.mp4\n\n/tmp/d.avi\0junk\n/tmp/e.wf' > "$out/keptlist/list.txt"
