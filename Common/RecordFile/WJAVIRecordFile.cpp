#include "WJAVIRecordFile.h"

#include <cstring>
#include <memory>

#include "wj_avi.h"

namespace {

WJFFmpegReaderOptions avi_reader_options()
{
    WJFFmpegReaderOptions o;
    o.container = "WJ_AVI";
    o.place_open_failed = 411;
    o.place_stream_info_failed = 417;
    o.place_again_open = 405;
    o.place_not_open = 520;
    o.place_time_range = 575;
    o.frame_rate = 30;
    o.video_reserved = 78;
    o.video_flags = 1;
    o.flags = 0;
    return o;
}

bool is_g726(uint8_t code)
{
    return (code >= WJ_ACODEC_G726_16_MP4 && code <= WJ_ACODEC_G726_40_MP4) ||
           (code >= WJ_ACODEC_G726_16 && code <= WJ_ACODEC_G726_40);
}

// 0..3 for 16, 24, 32 and 40 kbit/s.
int g726_rate_index(uint8_t code)
{
    return code >= WJ_ACODEC_G726_16 ? code - WJ_ACODEC_G726_16 : code - WJ_ACODEC_G726_16_MP4;
}

const char* compressor_of(uint8_t code)
{
    if (wj_is_h265_codec(code))
        return "H265";
    if (wj_is_mjpeg_codec(code))
        return "MJPG";
    return "H264";
}

}  // namespace

CWJAVIRecordFile::CWJAVIRecordFile() : m_ffmpeg(avi_reader_options()) {}

CWJAVIRecordFile::~CWJAVIRecordFile()
{
    Close();
}

int CWJAVIRecordFile::Tidy()
{
    m_wait_first_i = true;
    m_begin_time = 0;
    m_end_time = 0;
    return WJ_RECORD_OK;
}

CWJAVIRecordFile::AudioFormat CWJAVIRecordFile::AudioFormatOf(const __WJ_FRAME_S__& head, bool pack_heads)
{
    const uint8_t code = head.EncodeType;
    const __WJ_AUDIO_HEAD_S__& a = head.AudioHead;
    AudioFormat f;
    if (code == 0)
        f.tag = 1;
    else if (code == WJ_ACODEC_G711A)
        f.tag = 6;
    else if (code == WJ_ACODEC_G711U)
        f.tag = 7;
    else if (code == 3 || code == 35)
        f.tag = 17;
    else if (is_g726(code))
        f.tag = 100;
    else if (code >= 8 && code <= 10)
        f.tag = 0;
    else
        f.tag = 6;
    const int data = a.PackLen - (pack_heads ? WJ_AUDIO_PACK_HEAD_LEN : 0);
    f.block = data;
    if (code == WJ_ACODEC_G711A || code == WJ_ACODEC_G711U) {
        f.bits = a.BitsPerSample / 2;
        f.bit_rate = static_cast<long>(a.SampleRate) * (a.BitsPerSample / 2);
    } else if (is_g726(code)) {
        // Other players take the bits per sample from byte rate / sample rate.
        const int i = g726_rate_index(code);
        f.bits = 2 + i;
        f.bit_rate = 16000L + 8000L * i;
    } else {
        f.bits = a.BitsPerSample / 4;
        f.bit_rate = data * 8000L / (a.PackLen == 248 ? 60 : 40);
    }
    return f;
}

int CWJAVIRecordFile::Open(const char* path, bool read, const char*, bool, const backupspecialinfo_t*)
{
    Close();
    Tidy();
    if (!path || !*path)
        return WJ_RECORD_FAIL;
    if (!read) {
        m_avi = AVI_open_output_file(path, m_new_file_only);
        if (!m_avi)
            return WJ_RECORD_FAIL;
    } else {
        // One indexed open serves the format check and the reading: a file
        // with private heads is read here as it is; any other file only when
        // its first chunk carries a private frame (then from a fresh open).
        m_use_ffmpeg = false;
        m_avi = AVI_open_input_file(path, 1);
        if (m_avi && m_avi->chunk_starts.empty()) {
            const bool foreign = FirstChunkOf(m_avi) == AVI_DATA_NOT_PRIVATE;
            AVI_close(m_avi);
            m_avi = foreign ? nullptr : AVI_open_input_file(path, 1);
        }
        // What the AVI functions cannot take may still be read by FFmpeg.
        if (!m_avi) {
            if (m_ffmpeg.Open(path) != 0)
                return WJ_RECORD_FAIL;
            m_use_ffmpeg = true;
        }
    }
    Tidy();
    m_read_mode = read;
    m_open = true;
    return WJ_RECORD_OK;
}

int CWJAVIRecordFile::Cherck_Format(const char* path)
{
    m_use_ffmpeg = false;
    AviContext* avi = AVI_open_input_file(path, 1);
    if (avi) {
        m_use_ffmpeg = FirstChunkOf(avi) == AVI_DATA_NOT_PRIVATE;
        AVI_close(avi);
    }
    Tidy();
    return m_use_ffmpeg ? 1 : 0;
}

int CWJAVIRecordFile::FirstChunkOf(AviContext* avi)
{
    // Mapped (MappedBlock.h): only the pages a chunk fills are touched.
    // Without the memory for it the file is taken as the AVI functions'.
    CMappedBlock buf;
    if (!buf.Map(kScratchFrameBytes))
        return AVI_DATA_END;
    int r;
    // A chunk too large for the buffer tells nothing: the next one decides.
    do
        r = AVI_read_data(avi, buf.Bytes(), kScratchFrameBytes);
    while (r == AVI_DATA_VIDEO_TOO_LARGE || r == AVI_DATA_AUDIO_TOO_LARGE);
    return r;
}

int CWJAVIRecordFile::Close()
{
    int result = WJ_RECORD_OK;
    if (m_avi) {
        if (AVI_close(m_avi) != 0)
            result = WJ_RECORD_FAIL;
        m_avi = nullptr;
    }
    m_ffmpeg.Close();
    m_use_ffmpeg = false;
    m_open = false;
    CBaseRecordFile::Close();
    return result;
}

int CWJAVIRecordFile::ReadFrame(void* frame, int& len)
{
    if (!m_open || !m_read_mode || !frame || len <= 0)
        return WJ_RECORD_FAIL;
    if (m_use_ffmpeg) {
        // Frames larger than a play takes are passed over as damaged ones.
        const int r = m_ffmpeg.ReadFrame(frame, len);
        m_damaged_frames = m_ffmpeg.PassedOver();
        return r;
    }
    int r;
    for (;;) {
        r = AVI_read_data(m_avi, frame, len);
        if (r != AVI_DATA_VIDEO_TOO_LARGE && r != AVI_DATA_AUDIO_TOO_LARGE)
            break;
        // A chunk a larger buffer takes stays next; one that no play takes
        // is passed over, as a damaged one.
        if (m_avi->too_large_bytes <= kMaxFrameBytes) {
            m_avi->read_pos = m_avi->too_large_pos;
            return WJ_RECORD_FRAME_TOO_LARGE;
        }
        ++m_avi->damaged_chunks;
    }
    m_damaged_frames = m_avi->damaged_chunks;
    if (r != AVI_DATA_VIDEO && r != AVI_DATA_AUDIO)
        return WJ_RECORD_FAIL;
    len = WJ_FRAME_HEAD_LEN + static_cast<int>(static_cast<const __WJ_FRAME_S__*>(frame)->FrameSize);
    return WJ_RECORD_OK;
}

int CWJAVIRecordFile::WriteFrame(void* data, int& len)
{
    if (!m_open || m_read_mode || !m_avi || !data || len < WJ_FRAME_HEAD_LEN)
        return WJ_RECORD_FAIL;
    const __WJ_FRAME_S__* frame = static_cast<const __WJ_FRAME_S__*>(data);
    if (!wj_frame_has_magic(frame) ||
        WJ_FRAME_HEAD_LEN + static_cast<long long>(frame->FrameSize) > static_cast<long long>(len))
        return WJ_RECORD_FAIL;
    const uint8_t type = frame->FrameType;
    if (m_wait_first_i) {
        if (type != WJ_FRAME_I)
            return WJ_RECORD_OK;
        m_wait_first_i = false;
        m_begin_time = frame->Time;
    }
    m_end_time = frame->Time;
    if (type == WJ_FRAME_A)
        return WriteAudio(frame);
    if (!wj_frame_is_video(type))
        return WJ_RECORD_FAIL;
    return WriteVideo(frame);
}

int CWJAVIRecordFile::WriteFailure()
{
    // The file refused the bytes, or cannot grow to hold them.
    if (AVI_errno == AVI_ERR_WRITE || AVI_errno == AVI_ERR_SIZELIM)
        m_write_failed = true;
    return WJ_RECORD_FAIL;
}

int CWJAVIRecordFile::WriteAudio(const __WJ_FRAME_S__* frame)
{
    // Packs with a head lose it in the chunk (other players read the sound
    // alone), the record behind keeps it; packs without one go in whole.
    const uint16_t pack = frame->AudioHead.PackLen;
    const uint8_t* payload = wj_frame_payload(frame);
    const bool heads = wj_audio_has_pack_heads(payload, frame->FrameSize, pack);
    const uint32_t head = heads ? WJ_AUDIO_PACK_HEAD_LEN : 0;
    if (pack <= head || pack > frame->FrameSize)
        return WJ_RECORD_FAIL;
    if (m_avi->audio_chunks == 0) {
        const AudioFormat f = AudioFormatOf(*frame, heads);
        AVI_set_audio(m_avi, frame->AudioHead.Channels, frame->AudioHead.SampleRate, f.bits, f.block, f.bit_rate,
                      f.tag);
    }
    // One chunk per pack: its sound, then the head (FrameSize the pack's
    // length), the pack head (zeros for a pack without one) and 4 zero bytes.
    uint8_t record[AVI_AUDIO_TRAILER] = {0};
    std::memcpy(record, frame, WJ_FRAME_HEAD_LEN);
    reinterpret_cast<__WJ_FRAME_S__*>(record)->FrameSize = pack;
    for (uint32_t at = 0; at + pack <= frame->FrameSize; at += pack) {
        std::memcpy(record + WJ_FRAME_HEAD_LEN, payload + at, head);
        if (AVI_write_audio(m_avi, payload + at + head, pack - head, record, sizeof(record)) != 0)
            return WriteFailure();
    }
    return WJ_RECORD_OK;
}

int CWJAVIRecordFile::WriteVideo(const __WJ_FRAME_S__* frame)
{
    const bool key = frame->FrameType == WJ_FRAME_I;
    if (key && m_avi->video_frames == 0) {
        // A rate of 0 would give other players a stream without a clock.
        const double fps = frame->VideoHead.FrameRate ? frame->VideoHead.FrameRate : 25;
        AVI_set_video(m_avi, frame->VideoHead.Width, frame->VideoHead.Height, fps, compressor_of(frame->EncodeType),
                      12);
        m_described_codec = wj_described_codec(frame->EncodeType);
    }
    if (AVI_write_frame(m_avi, wj_frame_payload(frame), frame->FrameSize, key ? 1 : 0, frame, WJ_FRAME_HEAD_LEN) != 0)
        return WriteFailure();
    if (key && CrossDay(m_end_time))
        return WJ_RECORD_DAY_CHANGED;
    return WJ_RECORD_OK;
}

int CWJAVIRecordFile::SeekByTime(unsigned long long time)
{
    if (!m_open || !m_read_mode)
        return WJ_RECORD_FAIL;
    if (m_use_ffmpeg)
        return m_ffmpeg.Seek(time);
    AVI_seek_by_time(m_avi, time);
    return WJ_RECORD_OK;
}

int CWJAVIRecordFile::GetTimeRange(unsigned long long& begin, unsigned long long& end)
{
    if (m_open && m_read_mode) {
        if (m_use_ffmpeg)
            return m_ffmpeg.GetTimeRange(begin, end);
        AVI_get_time_range(m_avi, &begin, &end);
        return WJ_RECORD_OK;
    }
    begin = m_begin_time;
    end = m_end_time;
    return WJ_RECORD_OK;
}

int CWJAVIRecordFile::GetKeyFrameCount()
{
    return 0;
}

int CWJAVIRecordFile::SeekByKeyFrameIndex(int)
{
    return WJ_RECORD_FAIL;
}
