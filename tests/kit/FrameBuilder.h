#pragma once
// Builds private media frames the way a device sends them.
#include <cstdint>
#include <string>
#include <vector>

#include "AnnexB.h"
#include "BackupInfo.h"
#include "WJFrame.h"

namespace wjkit {

struct VideoFrameSpec {
    char type = 'P';
    uint8_t codec = WJ_VCODEC_H264;
    uint8_t channel = 0;
    uint8_t flags = 0;
    uint32_t frame_no = 0;
    uint64_t time = 0;
    uint64_t pts = 0;
    uint16_t width = 320;
    uint16_t height = 240;
    uint8_t fps = 25;
    uint16_t video_flags = 0;
};

struct AudioFrameSpec {
    uint8_t codec = WJ_ACODEC_G711A;
    uint32_t frame_no = 0;
    uint64_t time = 0;
    uint64_t pts = 0;
    uint32_t sample_rate = 8000;
    uint8_t channels = 1;
    uint16_t pack_len = 164;  // pack head included when pack_heads is set
    bool pack_heads = true;
};

// Head and payload in one buffer.
std::vector<uint8_t> MakeVideoFrame(const VideoFrameSpec& spec, const uint8_t* payload, size_t size);
inline std::vector<uint8_t> MakeVideoFrame(const VideoFrameSpec& spec, const std::vector<uint8_t>& payload)
{
    return MakeVideoFrame(spec, payload.data(), payload.size());
}

// Coded audio cut into packs of pack_len bytes (a 4-byte pack head each when
// asked); a short last pack is padded with the codec's silence byte 0xD5/0xFF.
std::vector<uint8_t> MakeAudioFrame(const AudioFrameSpec& spec, const uint8_t* coded, size_t size);

// A row of a container's sound track test: sound of a fixture (`codec`,
// 8000 samples a second) sent in frames of `packs_per_frame` packs, each
// with `data_per_pack` bytes of sound and a pack head in front where
// `heads`; `raw_format` names the coding to the ffmpeg command line.
struct SoundTrackCase {
    const char* name;
    uint8_t codec;
    const char* fixture;
    const char* raw_format;
    uint16_t data_per_pack;
    size_t packs_per_frame;
    bool heads;
};

// The frames of a SoundTrackCase, cut from `coded` in order: numbered from
// 0, the first at `start_us` and each `frame_us` after the one before, for
// as long as a frame begins less than `until_us` after the first and
// `coded` fills it. The sound they carry, byte for byte, goes into *sent.
std::vector<std::vector<uint8_t>> CutSoundFrames(const SoundTrackCase& c, const std::vector<uint8_t>& coded,
                                                 uint64_t start_us, uint64_t frame_us, uint64_t until_us,
                                                 std::vector<uint8_t>* sent);

// A control frame (FrameSize 0) with the given number.
std::vector<uint8_t> MakeControlFrame(uint32_t frame_no);

// Makes an H.264 frame's payload `payload_size` bytes long with a filler
// unit behind its picture (decoders pass it over): a large frame that
// decodes to the same picture. Frames that are that long already stay.
void PadWithFiller(std::vector<uint8_t>& frame, size_t payload_size);

inline const __WJ_FRAME_S__* Head(const std::vector<uint8_t>& frame)
{
    return reinterpret_cast<const __WJ_FRAME_S__*>(frame.data());
}

// A whole recording: video access units ('I' for key units, 'P' otherwise)
// every 1/fps seconds from start_us, with audio frames of the given coded
// sound interleaved by time (two packs of 20 ms each).
struct StreamPlan {
    StreamKind kind = StreamKind::H264;
    uint8_t codec = WJ_VCODEC_H264;
    uint16_t width = 320;
    uint16_t height = 240;
    uint8_t fps = 25;
    uint64_t start_us = 1700000000000000ull;
    uint8_t channel = 0;
    std::vector<uint8_t> audio;  // 8 kHz G.711, may be empty
    uint8_t audio_codec = WJ_ACODEC_G711A;
    bool audio_pack_heads = true;  // each pack behind a pack head
};
std::vector<std::vector<uint8_t>> PlanFrames(const std::vector<AccessUnit>& units, const StreamPlan& plan);

// The video frames of an elementary stream file, numbered from 0, one every
// 1/fps seconds from plan.start_us (no sound).
std::vector<std::vector<uint8_t>> VideoFramesOf(const std::string& path, const StreamPlan& plan);

// The same, each frame timed when it is shown: Pts the time the text file
// `times` gives it (seconds, a line a frame in stored order, as ffprobe
// writes them), Time plan.start_us later. Frames beyond the times given are
// left out.
std::vector<std::vector<uint8_t>> VideoFramesShownAt(const std::string& path, const std::string& times,
                                                     const StreamPlan& plan);

// The ramp fixture (flat pictures of 64 x 64 whose brightness is
// 20 + 8 * (n mod 25), a key frame every 25): its first `count` video
// frames, with Time start_us + n * 40 ms and Pts n * 40 ms.
std::vector<std::vector<uint8_t>> RampFrames(size_t count, uint64_t start_us);

// The parts of a recording whose pictures change size and codec: the ramp
// with B-frames (2 between reference pictures) as 64 x 64 H.264, 96 x 80
// H.264, 64 x 64 H.264 and 64 x 64 H.265.
struct RampPart {
    const char* fixture;
    StreamKind kind;
    uint8_t codec;
    uint16_t width, height;
};
extern const RampPart kChangingRampParts[4];

// The first `per_part` frames of each part (a whole number of key-frame
// groups of 25), one after the other as one recording from start_us:
// numbered on, timed 40 ms apart in decode order (as devices time them).
// Picture n of the recording is picture n % per_part of the ramp, of part
// n / per_part.
std::vector<std::vector<uint8_t>> ChangingRampFrames(size_t per_part, uint64_t start_us);
// The same of other parts, in the order given.
std::vector<std::vector<uint8_t>> ChangingRampFrames(size_t per_part, uint64_t start_us,
                                                     const std::vector<RampPart>& parts);

// Writes frames into a record file (container by the name's extension)
// through the record-file interface; false when it cannot be made or a
// write fails.
bool WriteRecording(const std::string& path, std::vector<std::vector<uint8_t>> frames,
                    const backupspecialinfo_t* backup = nullptr);

// The Time of every picture of a record file (container by the name's
// extension; reference frames that are not shown left out), in order;
// empty when it cannot be read.
std::vector<unsigned long long> PictureTimes(const std::string& path);

// The pictures of a file as the ffmpeg command line counts them; -1 when it
// cannot read the file.
int ProbedPictures(const std::string& path);

// A frame rate of a file's first video stream as ffprobe gives it
// (`field` "r_frame_rate" or "avg_frame_rate"), in frames a second; 0 when
// it cannot read the file.
double ProbedFrameRate(const std::string& path, const char* field);

// A file's sound track as the ffmpeg command line copies it out, coded as
// it is, in the raw format `raw_format` ("alaw", "mulaw", "g726"); empty
// when it cannot.
std::vector<uint8_t> ExtractedSound(const std::string& path, const char* raw_format);

}  // namespace wjkit
