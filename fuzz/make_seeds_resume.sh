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
# The same from a device that numbers each stream anew from 1 (its resend
# has the numbers the earlier stretch was taken with), and from one whose
# count runs on across its streams.
printf '\030\225\000\001\001\113\000\007\001\000\000\132\000\000\113\000\000\002' > "$out/later_stretch_anew"
printf '\030\225\000\001\001\113\000\007\001\000\000\132\000\000\113\000\000\003' > "$out/later_stretch_on"
# 20 pictures, 5 a second, a still scene with two packs of silence of one
# time each; set back 2 s at picture 10; broken after 30 frames, sent again
# from frame 20 with frame 29 twice in a row.
printf '\004\023\000\012\001\012\000\006\001\000\000\036\000\000\024\000\001\011\000' > "$out/silence_twins"
# 12 pictures, 3 a second, one picture over and over with silence; set back
# 1 s at picture 6; three sessions: from frame 2 sent twice over, from the
# begin, and from frame 9 with that frame again after the next one; each
# stream numbered anew from 0.
printf '\002\013\000\010\001\006\000\005\002\002\000\005\000\004\000\000\012\000\000\011\000\003\000\000\001' \
  > "$out/three_sessions"
# Sessions that once found the rule at fault. 256 pictures, 25 a second, a
# changing scene with sound of its own, each stream numbered anew from 1:
# frames 256-438 twice over, 256-257, 216-485 twice over (frame 306 again
# after the next), 256 to the end (streams that began where the first did
# carry its numbers, one between took frames with numbers of its own).
printf '\030\377\377\377\225\377\377\377\377\000\001\001\113\144\000\007\000\377\330\330\330\330\330\377\132\000\000\113\000\106' \
  > "$out/anew_streams_alike"
# 20 pictures, 5 a second, a still scene with two packs of silence of one
# time each, set back 2 s at picture 10, numbers kept: frames 0-3 twice
# over, 30-37 (frame 30 again after the next), nothing, 0 to the end.
printf '\004\023\000\012\001\012\000\006\003\000\000\176\000\024\036\000\000\001\023\000' > "$out/kept_gap_twins"
# 52 pictures, 25 a second, a still scene with silence, each stream
# numbered anew from 0: frames 15-34, 2-96 twice over, 15 to the end twice
# over (frame 61 again after the next).
printf '\030\063\002\007\000\010\047\006\000\005\002\002\000\007\012\004\377\377\137\340\000\005' \
  > "$out/anew_still_silence"
# 20 pictures, 5 a second, a changing scene, each stream numbered anew
# from 0: frame 15, 0-18 (frame 0 twice), 15-17, 11 to the end.
printf '\004\023\000\000\000\377\377\377\367\000\000\000\000\000\012\001\000\000\113\000\377\000\000\377\006\000\001' \
  > "$out/anew_from_first"
exit 0
