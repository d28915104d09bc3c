#!/usr/bin/env bash
# Seeds of the frame assembly: the frame-check byte, then packets, each a
# u16 length and the packet (12-byte head, payload).
# Usage: make_seeds_assemble.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
out=$3/assemble
mkdir -p "$out"
# A frame head: "WJFm", 'I', codec 2, channel 0, flags 0, number 1, payload 8,
# times, 64x48; then 8 payload bytes.
head_i='WJFmI\002\000\000\001\000\000\000\010\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\100\000\060\000\031\000\000\000'
# One packet of 48 bytes: flags 0, type 0, count 1, id 1, index 0, size 48.
pack1='\074\000\000\000\001\000\001\000\000\000\000\000\060\000'
printf '\001'"$pack1$head_i"'abcdefgh' > "$out/one_frame"
# The same packet in raw mode, then a control packet.
printf '\000'"$pack1$head_i"'abcdefgh''\014\000\000\003\001\000\002\000\000\000\000\000\000\000' > "$out/raw_and_control"
exit 0
