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
# 20 pictures, 5 a second, a still scene with silence twins, set back 1 s
# at picture 10, each stream numbered anew from 0: frame 1 four times over,
# 0-50 (frame 1 twice), 1 to the end (frame 56 twice).
printf '\004\023\000\012\001\012\000\016\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\351\025\000\000\000\351\351\351\351\351\351\351\351\351\351' > "$out/anew_twins_again"
# 248 pictures, 25 a second, a changing scene with sound of its own, each
# stream numbered anew from 1: frame 1 (a sound frame, twice), 0-193, 0-46,
# nothing, 1 to the end (frame 119 again after the next): the sound of the
# streams begun at frame 0 and 1 counts alike, their pictures do not.
printf '\030\367\001\063\264\020\001\000\001\000\061\000\000\000\000\000\073\000\000\000\057\000\000\142\000\000\000\000\001\000\113\166\000\002' > "$out/anew_sound_alike"
# 2 pictures, 1 a second, a changing scene with its own sound, each stream
# numbered anew from 1: frame 1, frame 0 twice, 0-2, 1 to the end (frame 2
# twice): the sound's numbers match those taken, the pictures' put frame 2
# between the two frames taken one right after the other.
printf '\000\001\156\377\377\377\377\377\377\275\275\275\275\275\275\275\275\275\026\000\000\000\351\351\351\351\351\000\351\351\000\000\351\341\351\026\000\046\377\377\377\377\377\000\000\000\142\304' > "$out/anew_between_joined"
# 248 pictures, 25 a second, a still scene, the clock set back 1 s at
# picture 130 and 3 s more at 178, each stream numbered anew from 1: 8-137,
# 161-170, 130 to the end twice over: the first copy passes over 138-154
# (alike to frames taken at two places) and takes the rest; the second, at
# the frames after those passed over, follows a place alike to it rather
# than the one it goes on from.
printf '\030\367\002\001\063\262\272\262\142\374\006\002\214\377\032\000\001\202\000\002\001\063\262\272\262\142\374\006\002\214\377\371\000\021\133\000\113\111\126\000\002' > "$out/anew_after_a_hole"
# 2 pictures, 1 a second, a changing scene with its own sound, the clock
# set back 1 s at the second, each stream numbered anew from 0: 2 twice
# over, 1 to the end twice over (2 again after the next), 1 twice over, 3
# twice, twice over: the last stream's numbers put it before what was taken.
printf '\000\001\156\377\377\377\377\377\377\377\377\051\377\064\377\376\377\377\020\377\277\331\275\007\007\007\007\007\275\275\275\275\156\377\377\077\377\377\377\377\275\331\275\000\142\050\304' > "$out/anew_ends_before"
exit 0
