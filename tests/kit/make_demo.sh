#!/usr/bin/env bash
# Makes the demonstration recording that the run command opens: twelve
# seconds of a moving test picture with a tone, as a private ".wf" file.
# Usage: make_demo.sh WJ_MAKE_RECORD OUT.wf
set -euo pipefail
tool=${1:?wj_make_record}
out=${2:?output .wf}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i "testsrc2=size=640x360:rate=25:duration=12" -c:v libx264 -bf 0 -pix_fmt yuv420p \
  -x264-params keyint=25:min-keyint=25:scenecut=0:log-level=error -f h264 "$work/demo.h264"
ff -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=12" -c:a pcm_alaw -f alaw "$work/demo.alaw"
mkdir -p "$(dirname "$out")"
"$tool" --video "$work/demo.h264" --vcodec h264 --size 640x360 --fps 25 --audio "$work/demo.alaw" --acodec alaw \
  "$out.part"
mv "$out.part" "$out"
