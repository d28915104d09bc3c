#!/usr/bin/env bash
# Seeds of the leading-picture target: a stream's shape, its counts, group
# and length, the key frame decoding starts from, its timing, and what
# befell it (three bytes each).
# Usage: make_seeds_leading.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
out=$3/leading
mkdir -p "$out"
seed() { printf "$2" > "$out/$1"; }
# H.264 P-only, its clock set back 3 s right after the second key frame.
seed p_only_set_back '\x00\x00\x17\x30\x01\x00\x00\x01\x04'
# H.264 open GOP, 2 B-frames, a group of 24, from the second key frame.
seed h264_open '\x02\x26\x16\x40\x01\x00'
# The same timed in decode order, its first leading frame's header cut.
seed h264_open_cut '\x02\x26\x16\x40\x01\x01\x01\x01\x80'
# H.265 CRA pictures with RASL pictures in a pyramid, a clock set forward.
seed h265_rasl '\x0b\x0b\x16\x40\x02\x00\x00\x02\xff'
# H.265 IDR pictures with RADL pictures, parameter sets once, equal times.
seed h265_idr_radl '\x17\x0a\x0a\x30\x01\x00\x02\x03\x00'
