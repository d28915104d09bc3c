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
# Rows as long as the picture is wide in the decoder too: its pictures are used in place.
ff -f lavfi -i "$(src 256x144 4)" $x264 -f h264 "$out/wide.h264"
ff -f lavfi -i "$(src 320x240 4)" $x265 -f hevc "$out/h265.h265"
ff -f lavfi -i "$(src 320x240 2)" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -f mjpeg "$out/mjpeg.mjpeg"
# Odd sizes, 4:2:2 and 4:4:4 full-range Motion-JPEG, 10-bit H.265, and what
# the ffmpeg command line itself decodes them to (limited-range I420).
ff -f lavfi -i "$(src 320x240 0.4)" -vf scale=321:241 -c:v mjpeg -pix_fmt yuvj420p -f mjpeg "$out/mjpeg_odd.mjpeg"
ff -f lavfi -i "$(src 320x240 0.4)" -c:v mjpeg -pix_fmt yuvj422p -f mjpeg "$out/mjpeg_422.mjpeg"
ff -f lavfi -i "$(src 320x240 0.4)" -c:v mjpeg -pix_fmt yuvj444p -f mjpeg "$out/mjpeg_444.mjpeg"
ff -f lavfi -i "$(src 320x240 0.4)" -c:v libx265 -pix_fmt yuv420p10le \
  -x265-params bframes=0:repeat-headers=1:log-level=error -f hevc "$out/h265_10bit.h265"
for f in mjpeg_odd.mjpeg mjpeg_422.mjpeg mjpeg_444.mjpeg h265_10bit.h265 h264.h264; do
  ff -i "$out/$f" -frames:v 10 -pix_fmt yuv420p -f rawvideo "$out/${f%.*}.yuv"
done

# Flat frames whose brightness tells their number (20 + 8 * (n mod 25)).
ramp="color=black:size=64x64:rate=25:duration=4,format=yuv420p,geq=lum='20+8*mod(N\\,25)':cb=128:cr=128"
ff -f lavfi -i "$ramp" $x264 -f h264 "$out/ramp.h264"
# The same with B-frames, and each access unit's presentation time.
ff -f lavfi -i "$ramp" -c:v libx264 -bf 2 -pix_fmt yuv420p \
  -x264-params keyint=25:min-keyint=25:scenecut=0:b-pyramid=0:log-level=error "$out/ramp_b.mp4"
ff -i "$out/ramp_b.mp4" -c copy -bsf:v h264_mp4toannexb -f h264 "$out/ramp_b.h264"
ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$out/ramp_b.mp4" > "$out/ramp_b.pts"

# Colour bars as one I420 picture and as the RGB the ffmpeg command line makes of it.
ff -f lavfi -i smptebars=size=320x240 -frames:v 1 -pix_fmt yuv420p -f rawvideo "$out/bars.yuv"
ff -f rawvideo -pix_fmt yuv420p -s 320x240 -i "$out/bars.yuv" -pix_fmt rgb24 -f rawvideo "$out/bars.rgb"
# One 1080p picture and the RGB the ffmpeg command line makes of it read with
# each matrix and range.
ff -f lavfi -i "$(src 1920x1080 0.04)" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$out/picture_1080.yuv"
for matrix in bt601 bt709 bt2020; do
  for range in tv pc; do
    ff -f rawvideo -pix_fmt yuv420p -s 1920x1080 -i "$out/picture_1080.yuv" \
      -vf scale=in_color_matrix=$matrix:in_range=$range -pix_fmt rgb24 -f rawvideo \
      "$out/picture_1080_${matrix}_$range.rgb"
  done
done

# Eight colour bars, 160 columns each (black, white, red, green, blue,
# yellow, cyan, magenta), made in RGB and coded 1280x720 with the BT.709 and
# with the BT.601 matrix, each tagged with its own.
bar='floor(X/160)'
bars="nullsrc=size=1280x720:rate=25:duration=0.2,format=gbrp"
bars="$bars,geq=r='255*(eq($bar,1)+eq($bar,2)+eq($bar,5)+eq($bar,7))'"
bars="$bars:g='255*(eq($bar,1)+eq($bar,3)+eq($bar,5)+eq($bar,6))'"
bars="$bars:b='255*(eq($bar,1)+eq($bar,4)+eq($bar,6)+eq($bar,7))'"
ff -f lavfi -i "$bars,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p" $x264 -crf 4 \
  -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv -f h264 "$out/bars_709.h264"
ff -f lavfi -i "$bars,scale=out_color_matrix=bt601:out_range=tv,format=yuv420p" $x264 -crf 4 \
  -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m -color_range tv -f h264 "$out/bars_601.h264"

# A flat orange clip and the RGB the ffmpeg command line decodes it to.
ff -f lavfi -i "color=c=0xFF8000:size=320x240:rate=25:duration=2" $x264 -f h264 "$out/orange.h264"
ff -i "$out/orange.h264" -frames:v 1 -pix_fmt rgb24 -f rawvideo "$out/orange.rgb"

ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=4" -c:a pcm_alaw -f alaw "$out/alaw.raw"
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=4" -c:a pcm_mulaw -f mulaw "$out/mulaw.raw"
# What the ffmpeg command line decodes them to, the sine itself, and its
# G.726 at every rate (most significant bits first; and once the other way).
ff -f alaw -ar 8000 -ac 1 -i "$out/alaw.raw" -f s16le "$out/alaw.pcm"
ff -f mulaw -ar 8000 -ac 1 -i "$out/mulaw.raw" -f s16le "$out/mulaw.pcm"
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=4" -f s16le "$out/sine.pcm"
for rate in 16 24 32 40; do
  ff -f s16le -ar 8000 -ac 1 -i "$out/sine.pcm" -c:a g726 -b:a ${rate}k -f g726 "$out/g726_$rate.g726"
done
ff -f s16le -ar 8000 -ac 1 -i "$out/sine.pcm" -c:a g726le -b:a 32k -f g726le "$out/g726le_32.g726"
# Four flat quadrants (red, green / blue, white), 6 s: snapshots, zoom and
# recording of the adapter.
ff -f lavfi -i "color=c=red:size=320x240:rate=25:duration=6" \
  -vf "drawbox=x=160:y=0:w=160:h=120:c=0x00FF00:t=fill,drawbox=x=0:y=120:w=160:h=120:c=blue:t=fill,drawbox=x=160:y=120:w=160:h=120:c=white:t=fill" \
  $x264 -f h264 "$out/quads.h264"
# A large picture, 2 s: its first picture takes its time to decode.
ff -f lavfi -i "$(src 1920x1080 2)" $x264 -f h264 "$out/large.h264"

# ---- AVI container: AVI files written by the ffmpeg command line (foreign to
# the record files): H.264 with A-law, the same with the sound stream first,
# Motion-JPEG, and H.265.
avi_sine="sine=frequency=1000:sample_rate=8000:duration=2"
ff -f lavfi -i "$(src 320x240 2)" -f lavfi -i "$avi_sine" $x264 -c:a pcm_alaw -f avi "$out/h264_alaw.avi"
ff -f lavfi -i "$(src 320x240 2)" -f lavfi -i "$avi_sine" -map 1:a -map 0:v $x264 -c:a pcm_alaw -f avi \
  "$out/alaw_first.avi"
ff -f lavfi -i "$(src 320x240 2)" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p -f avi "$out/mjpeg.avi"
ff -f lavfi -i "$(src 320x240 2)" $x265 -f avi "$out/h265.avi"
# Codecs the system does not carry: H.264 with 16-bit PCM sound (the sound
# is left out), and MPEG-4 Part 2 pictures in AVI and MP4 (refused).
ff -f lavfi -i "$(src 320x240 2)" -f lavfi -i "$avi_sine" $x264 -c:a pcm_s16le -f avi "$out/h264_pcm.avi"
ff -f lavfi -i "$(src 320x240 1)" -c:v mpeg4 -f avi "$out/mpeg4.avi"
ff -f lavfi -i "$(src 320x240 1)" -c:v mpeg4 -f mp4 "$out/mpeg4.mp4"

# ---- MP4 writer fixtures --------------------------------------------------
# x264 in Baseline and Main profile and x265 (no info SEI) in MP4 files, and
# the same encodings as Annex-B streams: their configuration records are
# what the MP4 writer must produce from the streams.
for prof in baseline main; do
  ff -f lavfi -i "$(src 320x240 1)" -c:v libx264 -profile:v $prof -bf 0 -pix_fmt yuv420p \
    -x264-params keyint=25:min-keyint=25:scenecut=0:log-level=error "$out/mp4w_$prof.mp4"
  ff -i "$out/mp4w_$prof.mp4" -c copy -bsf:v h264_mp4toannexb -f h264 "$out/mp4w_$prof.h264"
done
ff -f lavfi -i "$(src 320x240 1)" -c:v libx265 -tag:v hvc1 -pix_fmt yuv420p \
  -x265-params bframes=0:keyint=25:min-keyint=25:scenecut=0:info=0:log-level=error "$out/mp4w_hevc.mp4"
ff -i "$out/mp4w_hevc.mp4" -c copy -bsf:v hevc_mp4toannexb -f hevc "$out/mp4w_hevc.h265"
# AAC in ADTS frames.
ff -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=4" -c:a aac -b:a 24k -f adts "$out/aac.adts"

# ---- MP4 reader fixtures ---------------------------------------------------
# MP4 files of the ffmpeg command line: plain ones (read through FFmpeg),
# fragmented ones (read by the system's own reader) with the base offsets
# given and relative to their "moof", H.265 with in-band ("hev1") and
# out-of-band ("hvc1") parameter sets, Motion-JPEG, a QuickTime file with a
# time base of 1/600, and the numbered ramp for play.
mp4r_av=(-f lavfi -i "$(src 320x240 2)" -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=2")
ff "${mp4r_av[@]}" $x264 -c:a aac -b:a 24k "$out/mp4r_h264_aac.mp4"
ff -f lavfi -i "$(src 320x240 2)" $x265 -tag:v hvc1 "$out/mp4r_h265.mp4"
ff "${mp4r_av[@]}" $x264 -c:a aac -b:a 24k -movflags frag_keyframe+empty_moov "$out/mp4r_frag.mp4"
ff "${mp4r_av[@]}" $x264 -c:a aac -b:a 24k -movflags frag_keyframe+empty_moov+default_base_moof \
  "$out/mp4r_frag_moof.mp4"
ff -f lavfi -i "$(src 320x240 2)" $x265 -tag:v hev1 -movflags frag_keyframe+empty_moov "$out/mp4r_frag_hev1.mp4"
ff -f lavfi -i "$(src 320x240 2)" $x265 -tag:v hvc1 -movflags frag_keyframe+empty_moov "$out/mp4r_frag_hvc1.mp4"
ff -f lavfi -i "$(src 320x240 2)" -c:v mjpeg -q:v 5 -pix_fmt yuvj420p "$out/mp4r_mjpeg.mp4"
ff -i "$out/mp4r_mjpeg.mp4" -c copy -movflags frag_keyframe+empty_moov "$out/mp4r_frag_mjpeg.mp4"
ff -f lavfi -i "$(src 320x240 2)" $x264 -video_track_timescale 600 -f mov "$out/mp4r_qt600.mp4"
ff -f lavfi -i "$ramp" $x264 "$out/mp4r_ramp.mp4"
# The numbered ramp as x264 codes it by default (B-frames, in a pyramid) in a
# plain MP4, a fragmented MP4 and an AVI, with the video packets' times as
# ffprobe gives them, in file order: presentation times of the MP4 files, and
# the decode times that are all an AVI file carries.
bf="-c:v libx264 -pix_fmt yuv420p -x264-params keyint=25:min-keyint=25:scenecut=0:log-level=error"
ff -f lavfi -i "$ramp" $bf "$out/bf_ramp.mp4"
ff -f lavfi -i "$ramp" $bf -movflags frag_keyframe+empty_moov "$out/bf_ramp_frag.mp4"
# Runs of version 1 (signed composition offsets).
ff -f lavfi -i "$ramp" $bf -movflags frag_keyframe+empty_moov+negative_cts_offsets "$out/bf_ramp_frag_v1.mp4"
ff -f lavfi -i "$ramp" $bf "$out/bf_ramp.avi"
for f in bf_ramp.mp4 bf_ramp_frag.mp4 bf_ramp_frag_v1.mp4; do
  ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$out/$f" > "$out/$f.times"
done
ffprobe -v error -select_streams v -show_entries packet=dts_time -of csv=p=0 "$out/bf_ramp.avi" > "$out/bf_ramp.avi.times"
# Cut without coding again (-ss 1.3 -c copy), so that the file starts with
# the key frame before the cut and the pictures up to the cut, which its
# edit list leaves out: the ramp with B-frames from x264 and x265, without
# B-frames, and H.264 with AAC sound. The ramp with B-frames as a raw stream
# copied into MP4 (its times count in decode order, its edit list leaves the
# first two pictures stored out), and with a start offset. For each, the
# times of the pictures ffprobe shows, and the pictures as the ffmpeg
# command line decodes them (in the order it shows them).
ff -f lavfi -i "$ramp" -c:v libx265 -tag:v hvc1 -pix_fmt yuv420p \
  -x265-params keyint=25:min-keyint=25:scenecut=0:log-level=error "$out/bf_ramp_h265.mp4"
# Both as raw streams, and when each of their pictures is shown, in stored order.
ff -i "$out/bf_ramp.mp4" -c copy -bsf:v h264_mp4toannexb -f h264 "$out/bf_ramp_copy.h264"
ff -i "$out/bf_ramp_h265.mp4" -c copy -bsf:v hevc_mp4toannexb -f hevc "$out/bf_ramp_h265_copy.h265"
ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$out/bf_ramp_h265.mp4" \
  > "$out/bf_ramp_h265.mp4.times"
ff -ss 1.3 -i "$out/bf_ramp.mp4" -c copy "$out/bf_cut.mp4"
ff -ss 1.3 -i "$out/bf_ramp_h265.mp4" -c copy "$out/bf_cut_h265.mp4"
ff -ss 1.3 -i "$out/mp4r_ramp.mp4" -c copy "$out/cut_ramp.mp4"
ff -ss 0.7 -i "$out/mp4r_h264_aac.mp4" -c copy "$out/cut_h264_aac.mp4"
ff -f lavfi -i "$ramp" $bf -f h264 "$out/bf_ramp.h264"
ff -r 25 -i "$out/bf_ramp.h264" -c copy "$out/bf_raw.mp4"
ff -f lavfi -i "$ramp" $bf -output_ts_offset 1.5 "$out/bf_offset.mp4"
ff "${mp4r_av[@]}" $x264 -c:a aac -b:a 24k -output_ts_offset 1.5 "$out/offset_h264_aac.mp4"
for f in bf_cut.mp4 bf_cut_h265.mp4 cut_ramp.mp4 cut_h264_aac.mp4 bf_raw.mp4 bf_offset.mp4 offset_h264_aac.mp4; do
  ffprobe -v error -select_streams v -show_entries frame=pts_time -of default=nw=1:nk=1 "$out/$f" > "$out/$f.shown"
done
for f in bf_cut.mp4 bf_cut_h265.mp4 cut_ramp.mp4 bf_raw.mp4; do
  ff -i "$out/$f" -vf setpts=N -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$out/$f.yuv"
done
# Open GOPs: the ramp with B-frames whose key frames after the first are no
# IDR frames (x264) or are CRA pictures (x265), a key frame every 24
# pictures, so that B-frames stored after a key frame are shown before it
# (they refer to the group before). The parameter sets are in the
# container's header only (MP4, fragmented MP4, AVI copied from MP4), or in
# the stream before every key frame (AVI written directly); cut without
# coding again at 1.3 s into MP4 (an edit list leaves out what comes before
# the cut) and into AVI (no edit list). For each, the pictures as the ffmpeg
# command line decodes them, in the order it shows them, and their times.
og264="-c:v libx264 -pix_fmt yuv420p -x264-params keyint=24:min-keyint=24:scenecut=0:open-gop=1:log-level=error"
og265="-c:v libx265 -pix_fmt yuv420p -x265-params keyint=24:min-keyint=24:scenecut=0:open-gop=1:log-level=error"
ff -f lavfi -i "$ramp" $og264 "$out/og_ramp.mp4"
ff -f lavfi -i "$ramp" $og264 -f avi "$out/og_ramp.avi"
ff -f lavfi -i "$ramp" $og265 -tag:v hvc1 "$out/og_ramp_h265.mp4"
for f in og_ramp og_ramp_h265; do
  ff -i "$out/$f.mp4" -c copy -movflags frag_keyframe+empty_moov "$out/${f}_frag.mp4"
  ff -i "$out/$f.mp4" -c copy "$out/${f}_copy.avi"
  ff -ss 1.3 -i "$out/$f.mp4" -c copy "$out/${f}_cut.mp4"
  ff -ss 1.3 -i "$out/$f.mp4" -c copy "$out/${f}_cut.avi"
done
for f in og_ramp.mp4 og_ramp.avi og_ramp_h265.mp4 og_ramp_frag.mp4 og_ramp_copy.avi og_ramp_cut.mp4 og_ramp_cut.avi \
  og_ramp_h265_frag.mp4 og_ramp_h265_copy.avi og_ramp_h265_cut.mp4 og_ramp_h265_cut.avi; do
  ffprobe -v fatal -select_streams v -show_entries frame=best_effort_timestamp_time -of default=nw=1:nk=1 \
    "$out/$f" > "$out/$f.shown"
  # (Starting at a key frame that is no IDR frame, the decoder reports the
  # references it misses; that is as expected.)
  ff -i "$out/$f" -loglevel fatal -vf setpts=N/TB/25 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \
    "$out/$f.yuv"
done
# The ramp with B-frames as raw streams of another picture size and of
# H.265: parts of a recording whose pictures change size and codec.
ff -f lavfi -i "${ramp/64x64/96x80}" -c:v libx264 -bf 2 -pix_fmt yuv420p \
  -x264-params keyint=25:min-keyint=25:scenecut=0:b-pyramid=0:log-level=error -f h264 "$out/ramp_b_96x80.h264"
ff -f lavfi -i "$ramp" -c:v libx265 -pix_fmt yuv420p \
  -x265-params bframes=2:keyint=25:min-keyint=25:scenecut=0:open-gop=0:repeat-headers=1:log-level=error \
  -f hevc "$out/ramp_b.h265"
# The ramp at other frame rates.
for rate in 24:24 30:30 30000/1001:29.97; do
  ff -f lavfi -i "${ramp/rate=25/rate=${rate%%:*}}" $x264 "$out/rate_${rate#*:}.mp4"
done

# ---- Files of other writers as clips and conversions take them. The ramp
# with AAC sound as x264 codes it by default and as x265 codes it (both with
# B-frames), each also fragmented, cut between key frames, and copied into
# AVI (which holds decode times only).
sine48="sine=frequency=1000:sample_rate=48000:duration=4"
ff -f lavfi -i "$ramp" -f lavfi -i "$sine48" $bf -c:a aac -b:a 32k "$out/bfs_x264.mp4"
ff -f lavfi -i "$ramp" -f lavfi -i "$sine48" -c:v libx265 -tag:v hvc1 -pix_fmt yuv420p \
  -x265-params keyint=25:min-keyint=25:scenecut=0:log-level=error -c:a aac -b:a 32k "$out/bfs_x265.mp4"
for c in x264 x265; do
  ff -i "$out/bfs_$c.mp4" -c copy -movflags frag_keyframe+empty_moov "$out/bfs_${c}_frag.mp4"
  ff -ss 1.3 -i "$out/bfs_$c.mp4" -c copy "$out/bfs_${c}_cut.mp4"
  ff -i "$out/bfs_$c.mp4" -c copy "$out/bfs_${c}_copied.avi"
done
# The ramp for 2 s at 24, 25, 29.97, 30 and 50 frames a second, without and
# with B-frames, written as MP4 and as AVI and each copied into the other
# container (an AVI copied from MP4 counts time at twice the picture rate,
# an empty chunk between pictures).
for rate in 24:24 25:25 30000/1001:29.97 30:30 50:50; do
  for b in 0 3; do
    n="fr_${rate#*:}_b$b"
    for ext in mp4 avi; do
      ff -f lavfi -i "${ramp/rate=25:duration=4/rate=${rate%%:*}:duration=2}" -c:v libx264 -bf $b -pix_fmt yuv420p \
        -x264-params keyint=25:min-keyint=25:scenecut=0:log-level=error "$out/$n.$ext"
    done
    ff -i "$out/$n.mp4" -c copy "$out/${n}_copied.avi"
    ff -i "$out/$n.avi" -c copy "$out/${n}_copied.mp4"
  done
done

# Written last: a run that failed (set -e) is made again next time.
echo "$sum" > "$stamp"
