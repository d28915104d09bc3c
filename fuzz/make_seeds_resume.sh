#!/usr/bin/env bash
# Seeds of the resume rule: a recording and the sessions that serve it, as
# fuzz_frame_resume.cpp reads them (one byte a value, two for pictures and
# places, low byte first).
# Usage: make_seeds_resume.sh TOOL_DIR FIXTURE_DIR OUTDIR
set -euo pipefail
out=$3/resume
mkdir -p "$out"
# 150 pictures, 25 a second, a still scene; the clock set back 3 s at
# picture 75; broken after 90 frames, sent again from the later stretch.
printf '\030\225\000\001\001\113\000\007\001\000\000\132\000\000\113\000\000' > "$out/later_stretch"
# 20 pictures, 5 a second, a still scene with two packs of silence of one
# time each; set back 2 s at picture 10; broken after 30 frames, sent again
# from frame 20 with frame 29 twice in a row.
printf '\004\023\000\012\001\012\000\006\001\000\000\036\000\000\024\000\001\011\000' > "$out/silence_twins"
# 12 pictures, 3 a second, one picture over and over with silence; set back
# 1 s at picture 6; three sessions: from frame 2 sent twice over, from the
# begin, and from frame 9 with that frame again after the next one.
printf '\002\013\000\010\001\006\000\005\002\002\000\005\000\004\000\000\012\000\000\011\000\003\000\000' \
  > "$out/three_sessions"
exit 0
