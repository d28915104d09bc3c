#!/usr/bin/env bash
# Makes the media fixtures of the tests with the ffmpeg command line.
# Usage: make_media.sh OUTDIR. Fixtures are rebuilt only when this script changes.
set -euo pipefail
out=${1:?usage: make_media.sh OUTDIR}
mkdir -p "$out"
stamp="$out/.stamp"
sum=$(sha1sum "$0" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sum" ]; then
  exit 0
fi

ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
x264="-c:v libx264 -bf 0 -pix_fmt yuv420p -x264-params keyint=25:min-keyint=25:scenecut=0:log-level=error"
x265="-c:v libx265 -pix_fmt yuv420p -x265-params bframes=0:keyint=25:min-keyint=25:scenecut=0:repeat-headers=1:log-level=error"
src() { echo "testsrc2=size=$1:rate=${3:-25}:duration=$2"; }

# name          source                          encoder            format
ff -f lavfi -i "$(src 320x240 4)" $x264 -f h264 "$out/h264.h264"
ff -f lavfi -i "$(src 64x48 0.4)" $x264 -f h264 "$out/tiny.h264"
ff -f lavfi -i "$(src 320x240 4)" $x265 -f hevc "$out/h265.h265"
ff -f lavfi -i "$(src 320x240 2)" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -f mjpeg "$out/mjpeg.mjpeg"
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=4" -c:a pcm_alaw -f alaw "$out/alaw.raw"
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=4" -c:a pcm_mulaw -f mulaw "$out/mulaw.raw"

echo "$sum" > "$stamp"
