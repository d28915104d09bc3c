/*
 * Builds the frames a device would send, each a frame header followed by its payload, from video
 * specs, elementary stream files and coded audio. It also writes such frames into recording files
 * and checks the results. SplitStream's units go through PlanFrames, which interleaves audio
 * frames by time. The helpers below then load fixtures, retime frames or join differently coded
 * parts. WriteRecording stores a frame list, and PictureTimes, the ffprobe queries and
 * ExtractedSound read a recording back through the record reader and the external tools.
 */
#include "FrameBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TestUtil.h"

namespace wjkit {

std::vector<uint8_t> MakeVideoFrame(const VideoFrameSpec& spec, const uint8_t* payload, size_t size)
{
    // The vector value-initializes the buffer, so every header field not set below stays zero.
    std::vector<uint8_t> buf(WJ_FRAME_HEAD_LEN + size);
    __WJ_FRAME_S__* f = reinterpret_cast<__WJ_FRAME_S__*>(buf.data());
    wj_frame_set_magic(f);
    f->FrameType = static_cast<uint8_t>(spec.type);
    f->EncodeType = spec.codec;
    f->Channel = spec.channel;
    f->Flags = spec.flags;
    f->FrameNo = spec.frame_no;
    f->FrameSize = static_cast<uint32_t>(size);
    f->Time = spec.time;
    f->Pts = spec.pts;
    f->VideoHead.Width = spec.width;
    f->VideoHead.Height = spec.height;
    f->VideoHead.FrameRate = spec.fps;
    f->VideoHead.Reserved = 0;
    f->VideoHead.VideoFlags = spec.video_flags;
    if (size)
        std::memcpy(buf.data() + WJ_FRAME_HEAD_LEN, payload, size);
    return buf;
}

std::vector<uint8_t> MakeAudioFrame(const AudioFrameSpec& spec, const uint8_t* coded, size_t size)
{
    // The coded bytes are cut into packs of pack_len, with an optional head at the start of each.
    // For example, 200 bytes with pack_len 160 and no heads give 2 packs: 160 bytes, then 40 bytes
    // followed by 120 filler bytes. pack_len must exceed the head length, or data_per_pack is zero
    // or wraps around.
    const size_t head = spec.pack_heads ? WJ_AUDIO_PACK_HEAD_LEN : 0;
    const size_t data_per_pack = spec.pack_len - head;
    const size_t packs = (size + data_per_pack - 1) / data_per_pack;
    // The buffer is first filled with the codec's silence byte, so the unused tail of the last
    // pack plays as silence.
    const uint8_t silence = spec.codec == WJ_ACODEC_G711U ? 0xFF : 0xD5;
    std::vector<uint8_t> buf(WJ_FRAME_HEAD_LEN + packs * spec.pack_len, silence);
    __WJ_FRAME_S__ f;
    std::memset(&f, 0, sizeof(f));
    wj_frame_set_magic(&f);
    f.FrameType = WJ_FRAME_A;
    f.EncodeType = spec.codec;
    f.FrameNo = spec.frame_no;
    // FrameSize counts whole packs, padding included, not size.
    f.FrameSize = static_cast<uint32_t>(packs * spec.pack_len);
    f.Time = spec.time;
    f.Pts = spec.pts;
    f.AudioHead.SampleRate = spec.sample_rate;
    f.AudioHead.Channels = spec.channels;
    f.AudioHead.BitsPerSample = 16;
    f.AudioHead.PackLen = spec.pack_len;
    std::memcpy(buf.data(), &f, sizeof(f));
    uint8_t* out = buf.data() + WJ_FRAME_HEAD_LEN;
    for (size_t p = 0; p < packs; ++p) {
        uint8_t* pack = out + p * spec.pack_len;
        if (spec.pack_heads)
            wj_audio_write_pack_head(pack, spec.pack_len);
        const size_t from = p * data_per_pack;
        const size_t n = std::min(data_per_pack, size - from);
        std::memcpy(pack + head, coded + from, n);
    }
    return buf;
}

std::vector<std::vector<uint8_t>> CutSoundFrames(const SoundTrackCase& c, const std::vector<uint8_t>& coded,
                                                 uint64_t start_us, uint64_t frame_us, uint64_t until_us,
                                                 std::vector<uint8_t>* sent)
{
    // Each frame takes exactly packs_per_frame full packs.
    const size_t per_frame = size_t(c.data_per_pack) * c.packs_per_frame;
    AudioFrameSpec spec;
    spec.codec = c.codec;
    spec.pack_heads = c.heads;
    spec.pack_len = static_cast<uint16_t>(c.data_per_pack + (c.heads ? WJ_AUDIO_PACK_HEAD_LEN : 0));
    std::vector<std::vector<uint8_t>> frames;
    // Stops when fewer than per_frame bytes remain, and that tail is never sent. It also stops
    // once the next frame's offset reaches until_us. For example, frame_us 40000 and until_us
    // 100000 give frames at offsets 0, 40000 and 80000. sent must be non-null, and it collects
    // exactly the bytes that were framed.
    for (size_t at = 0; at + per_frame <= coded.size() && frames.size() * frame_us < until_us; at += per_frame) {
        spec.frame_no = static_cast<uint32_t>(frames.size());
        spec.time = start_us + frames.size() * frame_us;
        frames.push_back(MakeAudioFrame(spec, coded.data() + at, per_frame));
        sent->insert(sent->end(), coded.begin() + static_cast<long>(at),
                     coded.begin() + static_cast<long>(at + per_frame));
    }
    return frames;
}

void PadWithFiller(std::vector<uint8_t>& frame, size_t payload_size)
{
    __WJ_FRAME_S__* f = reinterpret_cast<__WJ_FRAME_S__*>(frame.data());
    const size_t have = f->FrameSize;
    // A start code, the unit's type (12), 0xFF bytes, the stop bit.
    if (payload_size < have + 6)
        return;
    // Bytes past FrameSize are cut off before the filler is appended. For example, have 100 and
    // payload_size 110 put the start code and type at 100–104, 0xFF at 105–108 and 0x80 at 109.
    frame.resize(WJ_FRAME_HEAD_LEN + have);
    const uint8_t unit[] = {0, 0, 0, 1, 12};
    frame.insert(frame.end(), unit, unit + sizeof(unit));
    frame.resize(WJ_FRAME_HEAD_LEN + payload_size - 1, 0xFF);
    frame.push_back(0x80);
    // The header pointer is taken again because the resizes may have moved the buffer.
    f = reinterpret_cast<__WJ_FRAME_S__*>(frame.data());
    f->FrameSize = static_cast<uint32_t>(payload_size);
}

std::vector<uint8_t> MakeControlFrame(uint32_t frame_no)
{
    // The frame is a header only, so FrameSize and every other unset field are zero.
    std::vector<uint8_t> buf(WJ_FRAME_HEAD_LEN, 0);
    __WJ_FRAME_S__* f = reinterpret_cast<__WJ_FRAME_S__*>(buf.data());
    wj_frame_set_magic(f);
    f->FrameType = WJ_FRAME_P;
    f->FrameNo = frame_no;
    return buf;
}

std::vector<std::vector<uint8_t>> PlanFrames(const std::vector<AccessUnit>& units, const StreamPlan& plan)
{
    std::vector<std::vector<uint8_t>> frames;
    // Integer division: fps 25 gives 40000 µs and fps 30 gives 33333 µs. fps must not be zero.
    const uint64_t frame_us = 1000000ull / plan.fps;
    const size_t audio_bytes_per_frame = 320;  // 40 ms of 8 kHz G.711: two packs of 160
    const uint64_t audio_frame_us = 40000;
    size_t audio_pos = 0;
    uint32_t audio_no = 0;
    uint64_t audio_time = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint64_t t = i * frame_us;
        // Before each video frame, every audio frame due at or before its time is emitted. At 30
        // fps, audio 0 goes before video 0, none before video 1 at 33333, and audio 40000 before
        // video 2 at 66666. Audio due after the last video frame is never emitted.
        while (audio_pos < plan.audio.size() && audio_time <= t) {
            AudioFrameSpec a;
            a.codec = plan.audio_codec;
            a.frame_no = audio_no++;
            a.time = plan.start_us + audio_time;
            a.pts = audio_time;
            a.pack_heads = plan.audio_pack_heads;
            // With heads each pack grows to 164 bytes, so the same 320 audio bytes still fill two
            // packs. A shorter final chunk is padded with silence by MakeAudioFrame.
            a.pack_len = plan.audio_pack_heads ? 164 : 160;
            const size_t n = std::min(audio_bytes_per_frame, plan.audio.size() - audio_pos);
            frames.push_back(MakeAudioFrame(a, plan.audio.data() + audio_pos, n));
            audio_pos += n;
            audio_time += audio_frame_us;
        }
        VideoFrameSpec v;
        v.type = units[i].key ? 'I' : 'P';
        v.codec = plan.codec;
        v.channel = plan.channel;
        v.frame_no = static_cast<uint32_t>(i);
        v.time = plan.start_us + t;
        v.pts = t;
        v.width = plan.width;
        v.height = plan.height;
        v.fps = plan.fps;
        frames.push_back(MakeVideoFrame(v, units[i].data));
    }
    return frames;
}

}  // namespace wjkit

namespace wjkit {

std::vector<std::vector<uint8_t>> VideoFramesOf(const std::string& path, const StreamPlan& plan)
{
    // Works on a copy with the audio cleared, so PlanFrames emits video frames only. A missing or
    // empty file yields no frames.
    StreamPlan video = plan;
    video.audio.clear();
    return PlanFrames(SplitStream(ReadFileBytes(path), plan.kind), video);
}

std::vector<std::vector<uint8_t>> VideoFramesShownAt(const std::string& path, const std::string& times,
                                                     const StreamPlan& plan)
{
    std::vector<std::vector<uint8_t>> frames = VideoFramesOf(path, plan);
    std::vector<uint8_t> text = ReadFileBytes(times);
    // The NUL ends the text, so strtod cannot run past the data.
    text.push_back(0);
    const char* p = reinterpret_cast<const char*>(text.data());
    size_t n = 0;
    // One whitespace-separated number of seconds is read per frame. Frames beyond the last parsed
    // number are dropped, and FrameNo is left as it was. For example, "0.04" sets Pts to 40000 and
    // Time to start_us + 40000.
    for (; n < frames.size(); ++n) {
        char* end = nullptr;
        const double seconds = std::strtod(p, &end);
        if (end == p)
            break;
        p = end;
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(frames[n].data());
        h->Pts = static_cast<uint64_t>(std::llround(seconds * 1e6));
        h->Time = plan.start_us + h->Pts;
    }
    frames.resize(n);
    return frames;
}

std::vector<std::vector<uint8_t>> RampFrames(size_t count, uint64_t start_us)
{
    // kind, codec and fps come from StreamPlan's defaults. Fewer than count frames come back if
    // the fixture has fewer units.
    StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    plan.start_us = start_us;
    std::vector<std::vector<uint8_t>> frames = VideoFramesOf(FixturePath("ramp.h264"), plan);
    if (frames.size() > count)
        frames.resize(count);
    return frames;
}

// Played in order, these change the picture size, change it back, and then switch the codec.
const RampPart kChangingRampParts[4] = {
    {"ramp_b.h264", StreamKind::H264, WJ_VCODEC_H264, 64, 64},
    {"ramp_b_96x80.h264", StreamKind::H264, WJ_VCODEC_H264, 96, 80},
    {"ramp_b.h264", StreamKind::H264, WJ_VCODEC_H264, 64, 64},
    {"ramp_b.h265", StreamKind::H265, WJ_VCODEC_H265, 64, 64},
};

std::vector<std::vector<uint8_t>> ChangingRampFrames(size_t per_part, uint64_t start_us)
{
    return ChangingRampFrames(per_part, start_us,
                              std::vector<RampPart>(std::begin(kChangingRampParts), std::end(kChangingRampParts)));
}

std::vector<std::vector<uint8_t>> ChangingRampFrames(size_t per_part, uint64_t start_us,
                                                     const std::vector<RampPart>& parts)
{
    std::vector<std::vector<uint8_t>> out;
    for (const RampPart& part : parts) {
        StreamPlan plan;
        plan.kind = part.kind;
        plan.codec = part.codec;
        plan.width = part.width;
        plan.height = part.height;
        std::vector<std::vector<uint8_t>> frames = VideoFramesOf(FixturePath(part.fixture), plan);
        if (frames.size() > per_part)
            frames.resize(per_part);
        // Frames are renumbered across parts, and Pts is set to index × 40 ms, so the timeline is
        // continuous whatever each part's own timing was. For example, with per_part 3 the fourth
        // part starts at FrameNo 9 and Pts 360000.
        for (std::vector<uint8_t>& f : frames) {
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
            h->FrameNo = static_cast<uint32_t>(out.size());
            h->Pts = out.size() * 40000ull;
            h->Time = start_us + h->Pts;
            out.push_back(std::move(f));
        }
    }
    return out;
}

}  // namespace wjkit

#include <memory>

#include "BaseRecordFile.h"
#include "RecordFrameBuffer.h"
#include "wj_extra_data.h"

namespace wjkit {

// frames is taken by value because write_standard_frame needs a writable frame pointer. The first
// failed open or write returns false at once. Otherwise the result of Close decides success.
bool WriteRecording(const std::string& path, std::vector<std::vector<uint8_t>> frames,
                    const backupspecialinfo_t* backup)
{
    int err = 0;
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str(), &err));
    if (!file || file->Open(path.c_str(), false, nullptr, false, backup) != 0)
        return false;
    for (std::vector<uint8_t>& frame : frames) {
        int len = static_cast<int>(frame.size());
        if (write_standard_frame(file.get(), reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), len) < 0)
            return false;
    }
    return file->Close() == 0;
}

std::vector<unsigned long long> PictureTimes(const std::string& path)
{
    std::vector<unsigned long long> times;
    std::unique_ptr<CBaseRecordFile> file(CBaseRecordFile::CreateByExtension(path.c_str()));
    if (!file || file->Open(path.c_str(), true, nullptr, false, nullptr) != 0)
        return times;
    CRecordFrameBuffer buffer;
    // Reads until Read reports anything other than 0. Only video frames without
    // WJ_FLAG_DECODE_ONLY contribute a time, so the result lists the pictures meant to be shown.
    while (buffer.Read(*file) == 0) {
        const __WJ_FRAME_S__* frame = buffer.Frame();
        if (wj_frame_is_video(frame->FrameType) && !(frame->Flags & WJ_FLAG_DECODE_ONLY))
            times.push_back(frame->Time);
    }
    return times;
}

int ProbedPictures(const std::string& path)
{
    const std::string command = "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                "stream=nb_read_packets -of csv=p=0 '" + path + "' 2>/dev/null";
    // Stays -1 if ffprobe cannot be started or its first line does not start with a digit. The
    // value counts the packets of the first video stream.
    int pictures = -1;
    if (FILE* out = popen(command.c_str(), "r")) {
        char line[64] = {0};
        if (std::fgets(line, sizeof(line), out) && line[0] >= '0' && line[0] <= '9')
            pictures = std::atoi(line);
        pclose(out);
    }
    return pictures;
}

double ProbedFrameRate(const std::string& path, const char* field)
{
    const std::string command = std::string("ffprobe -v error -select_streams v:0 -show_entries stream=") + field +
                                " -of csv=p=0 '" + path + "' 2>/dev/null";
    double rate = 0;
    if (FILE* out = popen(command.c_str(), "r")) {
        char line[64] = {0};
        long long num = 0, den = 0;
        // Expects ffprobe's "num/den" form, for example "25/1", which gives 25.0. Anything else,
        // or a zero or negative part such as "0/0", leaves 0.
        if (std::fgets(line, sizeof(line), out) && std::sscanf(line, "%lld/%lld", &num, &den) == 2 && num > 0 &&
            den > 0)
            rate = static_cast<double>(num) / static_cast<double>(den);
        pclose(out);
    }
    return rate;
}

std::vector<uint8_t> ExtractedSound(const std::string& path, const char* raw_format)
{
    // -nostdin stops ffmpeg from reading the test's standard input. The audio streams are copied
    // without re-encoding, in raw_format, to standard output. If the command fails, the result is
    // empty.
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -map 0:a -c copy -f " + raw_format + " -";
    std::vector<uint8_t> sound;
    if (FILE* out = popen(command.c_str(), "r")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), out)) > 0)
            sound.insert(sound.end(), buf, buf + n);
        pclose(out);
    }
    return sound;
}

}  // namespace wjkit
