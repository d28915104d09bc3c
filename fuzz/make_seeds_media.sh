#!/usr/bin/env bash
# Seeds of the binary connection's reply decoders: the first byte picks the
# decoder, two u16 sizes follow, then a well-formed reply body.
# Usage: make_seeds_media.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
out=$3/media
mkdir -p "$out"
# Two 20-byte records (size word first).
rec='\024\000\000\000abcdefghijklmnop'
printf '\001\034\000\034\000'"$rec$rec" > "$out/records28"
printf '\003\014\000\014\000'"$rec$rec" > "$out/array"
# Parameter reply: d, block of 8, list of one 12-byte entry.
printf '\004\040\000\020\000\034\000\000\000\010\000\000\000abcd\020\000\000\000\014\000\000\000\014\000\000\000efghijkl' \
  > "$out/param"
# Remote-test chunks: word, section of 8, total, one chunk of 12 holding 7.
printf '\005\020\000\020\000\000\000\000\000\010\000\000\000\000\000\000\000\000\000\000\000\014\000\000\000\007\000\000\000abc\000\000\000\000\000' \
  > "$out/chunks"
# Temporary reply with a destination: c = 8, block of 8, two more bytes.
printf '\205\020\000\020\000\010\000\000\000\010\000\000\000wxyzAB' > "$out/temporary"
exit 0
