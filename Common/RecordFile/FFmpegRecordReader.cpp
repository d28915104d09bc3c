#include "FFmpegRecordReader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "BaseRecordFile.h"
#include "WJDiag.h"
#include "FFmpegDecoderBase.h"
#include "LeadingPictures.h"
#include "WJFrame.h"
#include "wj_extra_data.h"

namespace {

const AVRational kMicroseconds = {1, 1000000};
// Larger packets are no frame of any camera; they are dropped.
const int kMaxPacket = 64 * 1024 * 1024;
// The largest payload a play takes.
const long long kMaxPayload = CBaseRecordFile::kMaxFrameBytes - WJ_FRAME_HEAD_LEN;
// Times beyond this many microseconds either way (36,000 years) are held
// there, so that sums of a few of them cannot overflow.
const long long kTimeLimit = 1ll << 60;
// How many looks a seek takes at most for the key frame whose picture is
// shown at or before its target (each goes back twice as far as the one
// before), and how many frames behind a key frame it reads at most for
// those that lead it.
const int kMaxSeekLooks = 40;
const size_t kMaxLeading = 64;

// A time of a stream in microseconds, held within the limit.
long long microseconds(int64_t t, AVRational base)
{
    const long long us = av_rescale_q(t, base, kMicroseconds);
    return std::min(kTimeLimit, std::max(-kTimeLimit, us));
}

// Which parameter set a NAL unit whose first byte is `first` is, as a bit:
// 1 a sequence, 2 a picture, 4 a video parameter set (H.265); 0 for a
// picture's own data; -1 for any other unit.
int parameter_set_bit(uint8_t code, uint8_t first)
{
    if (wj_is_h264_codec(code)) {
        const int type = first & 0x1F;
        return type == 7 ? 1 : type == 8 ? 2 : type >= 1 && type <= 5 ? 0 : -1;
    }
    const int type = (first >> 1) & 0x3F;
    return type == 33 ? 1 : type == 34 ? 2 : type == 32 ? 4 : type < 32 ? 0 : -1;
}

// The parameter sets a decoder needs before its first picture.
unsigned all_parameter_sets(uint8_t code)
{
    return wj_is_h264_codec(code) ? 3u : 7u;
}

// The parameter sets ahead of the first picture data in Annex-B bytes
// (start codes of three or four bytes), into out, each behind 00 00 00 01;
// the bits of those found.
unsigned parameter_sets_of(uint8_t code, const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    out.clear();
    unsigned found = 0;
    const uint8_t* const end = data + size;
    const uint8_t* p = avc_find_startcode(data, end);
    while (p < end) {
        p += 3;
        const uint8_t* next = avc_find_startcode(p, end);
        // Zeros at its end belong to the next start code, or are padding.
        const uint8_t* unit_end = next;
        while (unit_end > p && unit_end[-1] == 0)
            --unit_end;
        if (unit_end > p) {
            const int bit = parameter_set_bit(code, *p);
            if (bit == 0)
                break;
            if (bit > 0) {
                found |= static_cast<unsigned>(bit);
                out.insert(out.end(), kStartCode, kStartCode + 4);
                out.insert(out.end(), p, unit_end);
            }
        }
        p = next;
    }
    return found;
}

}  // namespace

CFFmpegRecordReader::CFFmpegRecordReader(const WJFFmpegReaderOptions& options) : m_options(options) {}

CFFmpegRecordReader::~CFFmpegRecordReader()
{
    Close();
}

int CFFmpegRecordReader::Open(const char* path)
{
    if (m_fmt) {
        wj_diag_printf("[%s], L:%d again open\n", m_options.container, m_options.place_again_open);
        return WJ_RECORD_FAIL;
    }
    if (!path || !ffmpeg_load::Loaded())
        return WJ_RECORD_FAIL;
    if (avformat_open_input(&m_fmt, path, nullptr, nullptr) < 0) {
        wj_diag_printf("[%s], L:%d Could not open input file\n", m_options.container, m_options.place_open_failed);
        m_fmt = nullptr;
        return WJ_RECORD_FAIL;
    }
    return FinishOpen(path);
}

int CFFmpegRecordReader::ReadMemory(void* opaque, uint8_t* buf, int n)
{
    MemoryInput* in = static_cast<MemoryInput*>(opaque);
    if (n <= 0 || in->pos >= in->size)
        return AVERROR_EOF;
    const size_t take = std::min(static_cast<size_t>(n), in->size - in->pos);
    std::memcpy(buf, in->data + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

int64_t CFFmpegRecordReader::SeekMemory(void* opaque, int64_t offset, int whence)
{
    MemoryInput* in = static_cast<MemoryInput*>(opaque);
    if (whence == AVSEEK_SIZE)
        return static_cast<int64_t>(in->size);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(in->pos); break;
    case SEEK_END: base = static_cast<int64_t>(in->size); break;
    default: return -1;
    }
    if (offset > INT64_MAX - base || base + offset < 0 || static_cast<uint64_t>(base + offset) > in->size)
        return -1;
    in->pos = static_cast<size_t>(base + offset);
    return base + offset;
}

int CFFmpegRecordReader::OpenMemory(const uint8_t* data, size_t size)
{
    if (m_fmt) {
        wj_diag_printf("[%s], L:%d again open\n", m_options.container, m_options.place_again_open);
        return WJ_RECORD_FAIL;
    }
    if (!data || !ffmpeg_load::Loaded())
        return WJ_RECORD_FAIL;
    constexpr int kBlock = 64 * 1024;
    m_memory = {data, size, 0};
    uint8_t* block = static_cast<uint8_t*>(av_malloc(kBlock));
    m_io = block ? avio_alloc_context(block, kBlock, 0, &m_memory, &ReadMemory, nullptr, &SeekMemory) : nullptr;
    m_fmt = m_io ? avformat_alloc_context() : nullptr;
    if (!m_fmt) {
        if (!m_io)
            av_free(block);
        Close();
        return WJ_RECORD_FAIL;
    }
    m_fmt->pb = m_io;
    m_fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&m_fmt, nullptr, nullptr, nullptr) < 0) {
        wj_diag_printf("[%s], L:%d Could not open input file\n", m_options.container, m_options.place_open_failed);
        m_fmt = nullptr;  // freed by the failed open
        Close();
        return WJ_RECORD_FAIL;
    }
    return FinishOpen("memory");
}

int CFFmpegRecordReader::FinishOpen(const char* name)
{
    if (avformat_find_stream_info(m_fmt, nullptr) < 0) {
        wj_diag_printf("[%s], L:%d Failed to retrieve input stream information\n", m_options.container,
                    m_options.place_stream_info_failed);
        Close();
        return WJ_RECORD_FAIL;
    }

    m_video_index = m_audio_index = -1;
    m_end_time = 0;
    for (unsigned i = 0; i < m_fmt->nb_streams; ++i) {
        const AVCodecParameters* par = m_fmt->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            // Only sound the system knows is carried: other sound (PCM, MP3...)
            // taken for AAC would be stored as AAC in recordings made of it.
            const bool known = par->codec_id == AV_CODEC_ID_PCM_MULAW || par->codec_id == AV_CODEC_ID_PCM_ALAW ||
                               par->codec_id == AV_CODEC_ID_AAC;
            if (m_audio_index < 0 && known)
                m_audio_index = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (m_video_index < 0)
                m_video_index = static_cast<int>(i);
        } else {
            break;
        }
    }
    if ((m_video_index < 0 && m_audio_index < 0) || (m_video_index < 0 && m_options.require_video)) {
        Close();
        return WJ_RECORD_FAIL;
    }
    av_dump_format(m_fmt, 0, name, 0);

    if (m_audio_index >= 0) {
        const AVCodecParameters* par = m_fmt->streams[m_audio_index]->codecpar;
        m_audio_code = par->codec_id == AV_CODEC_ID_PCM_MULAW  ? WJ_ACODEC_G711U
                       : par->codec_id == AV_CODEC_ID_PCM_ALAW ? WJ_ACODEC_G711A
                                                               : WJ_ACODEC_AAC;
        m_audio_channels = par->ch_layout.nb_channels;
        m_audio_rate = par->sample_rate;
    }
    if (m_video_index >= 0) {
        const AVCodecParameters* par = m_fmt->streams[m_video_index]->codecpar;
        const char* filter = nullptr;
        switch (par->codec_id) {
        case AV_CODEC_ID_H264:
            m_video_code = WJ_VCODEC_H264_1;
            filter = "h264_mp4toannexb";
            break;
        case AV_CODEC_ID_HEVC:
            m_video_code = WJ_VCODEC_H265_7;
            filter = "hevc_mp4toannexb";
            break;
        case AV_CODEC_ID_MJPEG:
            m_video_code = WJ_VCODEC_MJPEG;
            break;
        case AV_CODEC_ID_NONE:
        case AV_CODEC_ID_RAWVIDEO:
            // A tag FFmpeg does not know, or none (H.265 in AVI has none and
            // reads as raw pictures): taken for H.265.
            if (par->codec_id == AV_CODEC_ID_NONE || par->codec_tag == 0) {
                m_video_code = WJ_VCODEC_H265_7;
                break;
            }
            [[fallthrough]];
        default:
            // A codec FFmpeg knows but the decoders do not (MPEG-4 Part 2,
            // VP9, AV1...): its packets would go to the H.265 decoder, which
            // shows nothing. The file is refused instead.
            wj_diag_printf("[%s], L:%d video codec %s not supported\n", m_options.container, m_options.place_open_failed,
                        avcodec_get_name(par->codec_id));
            Close();
            return WJ_RECORD_FAIL;
        }
        m_width = par->width;
        m_height = par->height;
        // Length-prefixed (MP4) or Annex-B (AVI) input: the filter gives Annex-B either way.
        const AVBitStreamFilter* bsf = filter ? av_bsf_get_by_name(filter) : nullptr;
        if (bsf) {
            if (av_bsf_alloc(bsf, &m_bsf) < 0 || avcodec_parameters_copy(m_bsf->par_in, par) < 0 ||
                (m_bsf->time_base_in = m_fmt->streams[m_video_index]->time_base, av_bsf_init(m_bsf) < 0)) {
                Close();
                return WJ_RECORD_FAIL;
            }
        }
        // The parameter sets of the header, as Annex-B (the filter's output).
        const AVCodecParameters* sets = m_bsf ? m_bsf->par_out : par;
        m_header_sets.clear();
        if (wj_is_annexb_codec(static_cast<uint8_t>(m_video_code)) && sets->extradata && sets->extradata_size > 0)
            parameter_sets_of(static_cast<uint8_t>(m_video_code), sets->extradata,
                              static_cast<size_t>(sets->extradata_size), m_header_sets);
    }
    TakeTiming();
    m_pkt = av_packet_alloc();
    if (!m_pkt) {
        Close();
        return WJ_RECORD_FAIL;
    }
    m_video_count = m_audio_count = 0;
    ResetStreamState();
    return WJ_RECORD_OK;
}

void CFFmpegRecordReader::TakeTiming()
{
    const long long start = m_fmt->start_time != AV_NOPTS_VALUE ? microseconds(m_fmt->start_time, AV_TIME_BASE_Q) : 0;
    // The range ends where the pictures end (or the sound, without
    // pictures), counted from the file's start as the frames' times are: the
    // container's duration may count from 0 instead, past a start offset.
    const AVStream* main = m_fmt->streams[m_video_index >= 0 ? m_video_index : m_audio_index];
    long long end = -1;
    if (main->duration != AV_NOPTS_VALUE && main->duration > 0) {
        const int64_t first = main->start_time != AV_NOPTS_VALUE ? main->start_time : 0;
        end = microseconds(first, main->time_base) + microseconds(main->duration, main->time_base) - start;
    } else if (m_fmt->duration > 0) {
        end = m_fmt->duration;
    }
    m_end_time = end > 0 ? static_cast<unsigned long long>(end) : 0;

    m_frame_rate = m_options.frame_rate;
    m_pts_shift = 0;
    if (m_video_index < 0)
        return;
    AVStream* st = m_fmt->streams[m_video_index];
    // The stream's own rate in whole frames per second (29.97 as 30).
    const AVRational rate = PictureRate(st);
    m_rate_num = rate.num;
    m_rate_den = rate.den;
    if (rate.num > 0 && rate.den > 0)
        m_frame_rate = static_cast<int>(std::min<long long>(255, std::max<long long>(1, std::llround(av_q2d(rate)))));
    // Pictures marked to be left out (before an edit list's start, where the
    // key frame they need lies) are stored from the first packet on: the
    // Pts count from that packet's decode time, which none of them is before.
    const int entries = avformat_index_get_entries_count(st);
    bool left_out = false;
    for (int i = 0; i < entries && !left_out; ++i)
        left_out = (avformat_index_get_entry(st, i)->flags & AVINDEX_DISCARD_FRAME) != 0;
    if (left_out) {
        const long long first = microseconds(avformat_index_get_entry(st, 0)->timestamp, st->time_base) - start;
        if (first < 0)
            m_pts_shift = static_cast<unsigned long long>(-first);
    }
}

AVRational CFFmpegRecordReader::PictureRate(AVStream* st)
{
    const AVRational none = {0, 1};
    auto valid = [](AVRational r) { return r.num > 0 && r.den > 0; };
    const AVRational average = valid(st->avg_frame_rate) ? st->avg_frame_rate : none;
    const AVRational real = valid(st->r_frame_rate) ? st->r_frame_rate : none;
    if (!valid(average) || !valid(real) || av_cmp_q(average, real) == 0)
        return valid(average) ? average : real;
    // The two disagree: the pictures the index holds (empty chunks left
    // out) over their span tell which one they are spaced at. Without such
    // an index the average rate stands.
    const int entries = avformat_index_get_entries_count(st);
    long long pictures = 0;
    int64_t first = 0, last = 0;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (!e || e->size <= 0 || e->timestamp == AV_NOPTS_VALUE)
            continue;
        if (pictures == 0 || e->timestamp < first)
            first = e->timestamp;
        if (pictures == 0 || e->timestamp > last)
            last = e->timestamp;
        ++pictures;
    }
    const double span = (last - first) * av_q2d(st->time_base);
    if (pictures < 2 || !(span > 0))
        return average;
    const double spaced = static_cast<double>(pictures - 1) / span;
    const double off_average = std::fabs(std::log(av_q2d(average) / spaced));
    const double off_real = std::fabs(std::log(av_q2d(real) / spaced));
    return off_real < off_average ? real : average;
}

void CFFmpegRecordReader::Close()
{
    av_packet_free(&m_pkt);
    av_bsf_free(&m_bsf);
    if (m_fmt)
        avformat_close_input(&m_fmt);
    m_fmt = nullptr;
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_frame_ready = false;
    m_passed_over = 0;
}

void CFFmpegRecordReader::ResetStreamState()
{
    // Without video there is no key frame to wait for.
    m_started = m_video_index < 0;
    m_have_video_time = m_have_audio_time = false;
    m_frame_ready = false;
    // From a new place the header's parameter sets are in force; a stream
    // that carries its own only is left with the last it carried.
    if (!m_header_sets.empty())
        m_param_sets = m_header_sets;
}

bool CFFmpegRecordReader::CompleteKeyFrame()
{
    const uint8_t code = reinterpret_cast<const __WJ_FRAME_S__*>(m_frame.data())->EncodeType;
    const uint32_t size = reinterpret_cast<const __WJ_FRAME_S__*>(m_frame.data())->FrameSize;
    const unsigned found = parameter_sets_of(code, m_frame.data() + WJ_FRAME_HEAD_LEN, size, m_own_sets);
    if (found == all_parameter_sets(code)) {
        m_param_sets.swap(m_own_sets);
        return true;
    }
    // A key frame that is no IDR frame (an open GOP) goes without them in
    // an MP4 file: a decoder that starts at it could not decode it.
    if (m_param_sets.empty())
        return true;
    if (static_cast<unsigned long long>(size) + m_param_sets.size() > 0xFFFFFFFFull)
        return false;
    m_frame.insert(m_frame.begin() + WJ_FRAME_HEAD_LEN, m_param_sets.begin(), m_param_sets.end());
    reinterpret_cast<__WJ_FRAME_S__*>(m_frame.data())->FrameSize = size + static_cast<uint32_t>(m_param_sets.size());
    return true;
}

long long CFFmpegRecordReader::PacketTime(const AVPacket* pkt, int stream, unsigned long long& last, bool& have_last)
{
    const AVStream* st = m_fmt->streams[stream];
    // Presentation times are kept as they are: pictures of a stream with
    // B-frames come in decode order, their times out of order. Decode times
    // (all that AVI carries) and times made up are kept increasing.
    const bool presentation = pkt->pts != AV_NOPTS_VALUE;
    const int64_t ts = presentation ? pkt->pts : pkt->dts;
    long long us = -1;
    if (ts != AV_NOPTS_VALUE) {
        us = microseconds(ts, st->time_base);
        if (m_fmt->start_time != AV_NOPTS_VALUE)
            us -= microseconds(m_fmt->start_time, AV_TIME_BASE_Q);
        if (presentation && stream == m_video_index) {
            if (!have_last || us > static_cast<long long>(last))
                last = us > 0 ? static_cast<unsigned long long>(us) : 0;
            have_last = true;
            return us;
        }
        if (us < 0)
            us = 0;
    } else if (have_last) {
        // No time at all: one packet duration (or 40 ms) after the last.
        const long long step = pkt->duration > 0 ? microseconds(pkt->duration, st->time_base) : 40000;
        us = static_cast<long long>(last) + step;
    } else {
        us = 0;
    }
    unsigned long long t = static_cast<unsigned long long>(us);
    if (have_last && t <= last)
        t = last + 1;
    last = t;
    have_last = true;
    return static_cast<long long>(t);
}

int CFFmpegRecordReader::TakeVideoPacket(AVPacket* pkt)
{
    if (!m_started) {
        if (!(pkt->flags & AV_PKT_FLAG_KEY))
            return 0;
        m_started = true;
    }
    if (pkt->size <= 0)
        return 0;
    if (pkt->size > kMaxPacket) {
        ++m_passed_over;
        return 0;
    }
    const size_t size = static_cast<size_t>(pkt->size);
    m_src.resize(WJ_FRAME_HEAD_LEN + size);
    __WJ_FRAME_S__* head = reinterpret_cast<__WJ_FRAME_S__*>(m_src.data());
    std::memset(head, 0, WJ_FRAME_HEAD_LEN);
    wj_frame_set_magic(head);
    head->FrameNo = ++m_video_count;
    m_frame_pos = pkt->pos;
    m_frame_presentation = pkt->pts != AV_NOPTS_VALUE;
    head->FrameType = (pkt->flags & AV_PKT_FLAG_KEY) ? WJ_FRAME_I : WJ_FRAME_P;
    head->EncodeType = static_cast<uint8_t>(m_video_code);
    head->Channel = 0;
    head->Flags = m_options.flags;
    // A picture before the file's start (an edit list's) is a reference of
    // those after it: decoded, not shown.
    if (pkt->flags & AV_PKT_FLAG_DISCARD)
        head->Flags |= WJ_FLAG_DECODE_ONLY;
    head->FrameSize = static_cast<uint32_t>(size);
    const long long time = PacketTime(pkt, m_video_index, m_last_video_time, m_have_video_time);
    head->Time = time > 0 ? static_cast<unsigned long long>(time) : 0;
    const long long pts = time + static_cast<long long>(m_pts_shift);
    head->Pts = pts > 0 ? static_cast<unsigned long long>(pts) : 0;
    head->VideoHead.Width = static_cast<uint16_t>(m_width);
    head->VideoHead.Height = static_cast<uint16_t>(m_height);
    head->VideoHead.FrameRate = static_cast<uint8_t>(m_frame_rate);
    head->VideoHead.Reserved = m_options.video_reserved;
    head->VideoHead.VideoFlags = m_options.video_flags;
    std::memcpy(m_src.data() + WJ_FRAME_HEAD_LEN, pkt->data, size);

    if (wj_is_annexb_codec(head->EncodeType)) {
        // Every start code in four-byte form (at most one more byte per
        // three-byte code), or the first alone where that makes the frame
        // larger than a play takes.
        const long long capacity = WJ_FRAME_HEAD_LEN + static_cast<long long>(size) + static_cast<long long>(size) / 3 + 8;
        m_frame.resize(static_cast<size_t>(capacity));
        if (convert_to_standard_frame_within(reinterpret_cast<__WJ_FRAME_S__*>(m_frame.data()), capacity, 1, head,
                                             kMaxPayload) != 0) {
            ++m_passed_over;
            return 0;
        }
        const __WJ_FRAME_S__* out = reinterpret_cast<const __WJ_FRAME_S__*>(m_frame.data());
        m_frame.resize(WJ_FRAME_HEAD_LEN + static_cast<size_t>(out->FrameSize));
        // Every key frame a play, a picture or a copy may start from carries
        // the stream's parameter sets.
        if (out->FrameType == WJ_FRAME_I && !CompleteKeyFrame()) {
            ++m_passed_over;
            return 0;
        }
    } else {
        m_frame.swap(m_src);
    }
    return 1;
}

int CFFmpegRecordReader::TakeAudioPacket(AVPacket* pkt)
{
    // Sound before the file's start is left out with the pictures there.
    if (!m_started || pkt->size <= 0 || (pkt->flags & AV_PKT_FLAG_DISCARD))
        return 0;
    const bool g711 = m_audio_code == WJ_ACODEC_G711A || m_audio_code == WJ_ACODEC_G711U;
    const size_t size = static_cast<size_t>(pkt->size);
    const size_t payload = size + (g711 ? WJ_AUDIO_PACK_HEAD_LEN : 0);
    if (payload > 0xFFFF) {
        ++m_passed_over;
        return 0;  // one pack per frame: PackLen has 16 bits
    }
    m_frame.resize(WJ_FRAME_HEAD_LEN + payload);
    __WJ_FRAME_S__* head = reinterpret_cast<__WJ_FRAME_S__*>(m_frame.data());
    std::memset(head, 0, WJ_FRAME_HEAD_LEN);
    wj_frame_set_magic(head);
    head->FrameNo = ++m_audio_count;
    head->FrameType = WJ_FRAME_A;
    head->EncodeType = static_cast<uint8_t>(m_audio_code);
    head->Flags = m_options.flags;
    head->FrameSize = static_cast<uint32_t>(payload);
    head->Time = head->Pts =
        static_cast<unsigned long long>(PacketTime(pkt, m_audio_index, m_last_audio_time, m_have_audio_time));
    head->AudioHead.SampleRate = static_cast<uint32_t>(m_audio_rate);
    head->AudioHead.Channels = static_cast<uint8_t>(m_audio_channels);
    head->AudioHead.BitsPerSample = 16;
    head->AudioHead.PackLen = static_cast<uint16_t>(payload);
    uint8_t* p = wj_frame_payload(head);
    if (g711) {
        wj_audio_write_pack_head(p, static_cast<uint16_t>(payload));
        p += WJ_AUDIO_PACK_HEAD_LEN;
    }
    std::memcpy(p, pkt->data, size);
    return 1;
}

bool CFFmpegRecordReader::BuildFrame(bool video_only)
{
    while (!m_frame_ready) {
        int built = 0;
        const int filtered = m_bsf ? av_bsf_receive_packet(m_bsf, m_pkt) : AVERROR(EAGAIN);
        if (filtered == 0) {
            built = TakeVideoPacket(m_pkt);
            av_packet_unref(m_pkt);
        } else if (filtered != AVERROR(EAGAIN) && filtered != AVERROR_EOF) {
            // A packet the filter could not take (its units' lengths damaged)
            // is passed over as a damaged frame.
            ++m_passed_over;
        } else {
            if (av_read_frame(m_fmt, m_pkt) < 0)
                return false;  // the end
            const int stream = m_pkt->stream_index;
            if (stream == m_video_index && m_bsf) {
                // Drop what comes before the first key frame ahead of the filter.
                if (!m_started && !(m_pkt->flags & AV_PKT_FLAG_KEY)) {
                    av_packet_unref(m_pkt);
                    continue;
                }
                if (av_bsf_send_packet(m_bsf, m_pkt) < 0) {
                    av_packet_unref(m_pkt);
                    ++m_passed_over;
                }
                continue;
            }
            if (stream == m_video_index)
                built = TakeVideoPacket(m_pkt);
            else if (stream == m_audio_index && !video_only)
                built = TakeAudioPacket(m_pkt);
            av_packet_unref(m_pkt);
        }
        m_frame_ready = built > 0;
    }
    return true;
}

int CFFmpegRecordReader::ReadFrame(void* buf, int& len)
{
    if (!m_fmt) {
        wj_diag_printf("[%s], L:%d There is no call open\n", m_options.container, m_options.place_not_open);
        return WJ_RECORD_FAIL;
    }
    if (!buf || len <= 0)
        return WJ_RECORD_FAIL;
    if (!BuildFrame(false))
        return WJ_RECORD_FAIL;  // the end
    if (m_frame.size() > static_cast<size_t>(len))
        return WJ_RECORD_FRAME_TOO_LARGE;
    std::memcpy(buf, m_frame.data(), m_frame.size());
    len = static_cast<int>(m_frame.size());
    m_frame_ready = false;
    return WJ_RECORD_OK;
}

bool CFFmpegRecordReader::SeekStream(long long at, long long passed_over)
{
    const int stream = m_video_index >= 0 ? m_video_index : m_audio_index;
    const int64_t ts = av_rescale_q(at, kMicroseconds, m_fmt->streams[stream]->time_base);
    if (av_seek_frame(m_fmt, stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    if (m_bsf)
        av_bsf_flush(m_bsf);
    ResetStreamState();
    // Frames a look at another place passed over are not passed over here.
    m_passed_over = passed_over;
    return true;
}

bool CFFmpegRecordReader::LandedKeyFrame(unsigned long long* shown, int64_t* pos, bool* next)
{
    if (!BuildFrame(true))
        return false;
    *shown = reinterpret_cast<const __WJ_FRAME_S__*>(m_frame.data())->Time;
    *pos = m_frame_pos;
    *next = true;
    if (m_frame_presentation)
        return true;
    // Timed in decode order: the key frame is shown after the frames stored
    // behind it that lead it, at the time of the last of them (as the
    // decoder holder gives the times in a play that starts there).
    CLeadingPictures leading;
    leading.Fed(reinterpret_cast<const __WJ_FRAME_S__*>(m_frame.data()));
    *next = false;
    m_frame_ready = false;
    for (size_t ahead = 0; ahead < kMaxLeading && BuildFrame(true); ++ahead) {
        const __WJ_FRAME_S__* head = reinterpret_cast<const __WJ_FRAME_S__*>(m_frame.data());
        m_frame_ready = false;
        if (!leading.Fed(head))
            break;
        *shown = head->Time;
    }
    return true;
}

int64_t CFFmpegRecordReader::FirstKeyFramePos() const
{
    AVStream* st = m_fmt->streams[m_video_index];
    const int entries = avformat_index_get_entries_count(st);
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(st, i);
        if (e && (e->flags & AVINDEX_KEYFRAME))
            return e->pos;
    }
    return -1;
}

int CFFmpegRecordReader::Seek(unsigned long long time)
{
    if (!m_fmt) {
        wj_diag_printf("[%s], L:%d There is no call open\n", m_options.container, m_options.place_not_open);
        return WJ_RECORD_FAIL;
    }
    const long long target = static_cast<long long>(time > 0x3FFFFFFFFFFFFFFFull ? 0x3FFFFFFFFFFFFFFFull : time);
    long long at = target;
    if (m_fmt->start_time != AV_NOPTS_VALUE)
        at += microseconds(m_fmt->start_time, AV_TIME_BASE_Q);
    const long long passed_over = m_passed_over;
    if (!SeekStream(at, passed_over))
        return WJ_RECORD_FAIL;
    if (m_video_index >= 0) {
        // A container's index finds a key frame by its decode time, and one
        // found so may be shown after the target: an open GOP's key frame,
        // whose B-frames stored after it are shown before it. The play would
        // start at that picture, and the picture on show at the target would
        // never come. Chosen by the time it is shown instead: while the key
        // frame found is shown after the target, the search starts further
        // back (by as much as it is late, then twice as far each time), up
        // to the file's first key frame.
        const int64_t first = FirstKeyFramePos();
        long long back = 0;
        bool ready = false;  // the key frame found at `at` is built, the next frame read
        for (int look = 1;; ++look) {
            unsigned long long shown = 0;
            int64_t pos = -1;
            if (!LandedKeyFrame(&shown, &pos, &ready))
                break;
            if (shown <= static_cast<unsigned long long>(target) || (first >= 0 && pos >= 0 && pos <= first) ||
                look == kMaxSeekLooks)
                break;
            ready = false;
            const long long late = static_cast<long long>(shown) - target;
            back = std::min(std::max(late, 2 * back), kTimeLimit);
            if (at < back - kTimeLimit || !SeekStream(at - back, passed_over))
                break;
            at -= back;
        }
        if (!ready && !SeekStream(at, passed_over))
            return WJ_RECORD_FAIL;
        // Frame numbers go on from about where the file now is.
        const AVRational rate = {m_rate_num, m_rate_den};
        if (rate.num > 0 && rate.den > 0)
            m_video_count = static_cast<uint32_t>(av_rescale_q(static_cast<int64_t>(time), kMicroseconds,
                                                               av_inv_q(rate)));
        if (ready)
            reinterpret_cast<__WJ_FRAME_S__*>(m_frame.data())->FrameNo = ++m_video_count;
    }
    return WJ_RECORD_OK;
}

int CFFmpegRecordReader::GetTimeRange(unsigned long long& begin, unsigned long long& end)
{
    int result = WJ_RECORD_OK;
    if (!m_fmt) {
        wj_diag_printf("[%s], L:%d There is no call open\n", m_options.container, m_options.place_not_open);
        begin = end = 0;
        result = WJ_RECORD_FAIL;
    } else {
        begin = 0;
        end = m_end_time;
        if (begin == end)
            result = WJ_RECORD_FAIL;
    }
    wj_diag_printf("[%s], L:%d  beginTime:%lld  endTime:%lld\n", m_options.container, m_options.place_time_range,
                static_cast<long long>(begin), static_cast<long long>(end));
    return result;
}
