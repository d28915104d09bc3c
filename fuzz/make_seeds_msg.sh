#!/usr/bin/env bash
# Seeds of the private protocol's parsers: one small input per parser (the
# first byte picks it), each a well-formed message or envelope body.
# Usage: make_seeds_msg.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
out=$3/msg
mkdir -p "$out"
# A plain message: head (main 500, body 4), extension none, body.
msg='\000\000\000\000\364\001\000\000\004\000\000\000\001\000\000\000abcd'
printf '\000'"$msg" > "$out/scramble"
# Mode 2 plain text: block length 400, counter 1, digest area, zeros, message.
{ printf '\001\220\001\000\000\001\000\000\000'; head -c 392 /dev/zero; printf "$msg"; } > "$out/mode2_raw"
printf '\002'"$msg" > "$out/mode2_sealed"
# Mode 4: outer head, block with its tag and an encrypted length.
{ printf '\003\000\000\000\000\023\047\000\000\100\001\000\000\001\000\000\000';
  printf '\020\001\000\000\001\000\000\000\064\000\000\000\000\000\000\000TEDDV1  \004\000\000\000';
  head -c 300 /dev/zero; } > "$out/mode4_raw"
printf '\004'"$msg" > "$out/mode4_sealed"
# A plain frame envelope: outer head, block, inner head, frame head of payload 4.
{ printf '\005\000\000\000\000\023\047\000\000\114\001\000\000\001\000\000\000';
  printf '\020\001\000\000\001\000\000\000\000\000\000\000\000\000\000\000TEDDV1  \000\000\000\000';
  head -c 244 /dev/zero;
  printf '\000\000\000\000\000\000\000\000\054\000\000\000\001\000\000\000';
  printf 'WJFmI\002\000\000\001\000\000\000\004\000\000\000'; head -c 24 /dev/zero; printf 'abcd'; } > "$out/frame_raw"
# A media packet head.
printf '\006\000\000\003\000\001\000\000\000\002\000\170\005\000\000\000\000' > "$out/pack"
exit 0
