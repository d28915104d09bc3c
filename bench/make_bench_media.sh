#!/usr/bin/env bash
# Media for the benchmarks (bigger than the test fixtures).
# Usage: make_bench_media.sh OUTDIR
set -euo pipefail
out=${1:?usage: make_bench_media.sh OUTDIR}
mkdir -p "$out"
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
if [ ! -s "$out/1080p25.h264" ]; then
  ff -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 -c:v libx264 -bf 0 -pix_fmt yuv420p \
    -x264-params keyint=50:min-keyint=50:scenecut=0:log-level=error -b:v 4M -f h264 "$out/1080p25.h264"
fi
