#include "FFmpegDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "WJDiag.h"
#include "wj_extra_data.h"

namespace {

bool is_full_range(const AVFrame* f)
{
    switch (f->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return f->color_range == AVCOL_RANGE_JPEG;
    }
}

// The same format without the full-range "J" variant, so that swscale takes
// the range from what we tell it rather than from a deprecated format.
AVPixelFormat plain_format(int format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        return AV_PIX_FMT_YUV411P;
    default:
        return static_cast<AVPixelFormat>(format);
    }
}

// The matrix the stream's colour description names; unknown when it names
// none the views know.
WJPictureMatrix matrix_of(const AVFrame* f)
{
    switch (f->colorspace) {
    case AVCOL_SPC_BT709:
        return WJ_MATRIX_BT709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC:
        return WJ_MATRIX_BT601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return WJ_MATRIX_BT2020;
    default:
        return WJ_MATRIX_UNKNOWN;
    }
}

}  // namespace

CFFmpegDecoder::CFFmpegDecoder(bool flag) : CBaseDecoder(DECODER_TYPE_FFMPEG, flag)
{
    UnInit();
}

CFFmpegDecoder::~CFFmpegDecoder()
{
    UnInit();
}

int CFFmpegDecoder::Init(__WJ_FRAME_S__* frame)
{
    if (m_opened)
        return 0;
    if (!s_ffmpeg_init_success || !frame)
        return WJ_DECODE_FAIL;
    m_width = frame->VideoHead.Width;
    m_height = frame->VideoHead.Height;
    m_frame_rate = frame->VideoHead.FrameRate;
    m_channel = frame->Channel;
    m_code = frame->EncodeType;

    AVCodecID id;
    if (wj_is_h264_codec(frame->EncodeType)) {
        id = AV_CODEC_ID_H264;
    } else if (wj_is_h265_codec(frame->EncodeType)) {
        id = AV_CODEC_ID_HEVC;
    } else if (wj_is_mjpeg_codec(frame->EncodeType)) {
        id = AV_CODEC_ID_MJPEG;
        m_hardware_output = m_hardware_in_use = false;
    } else {
        m_codec_id = 0;
        return WJ_DECODE_FAIL;
    }
    m_codec_id = id;
    if (m_hardware_in_use) {
        m_hardware_in_use = false;
        ResetDecoder();
    }
    if (!m_may_open)
        return WJ_DECODE_FAIL;

    m_codec = avcodec_find_decoder(id);
    if (!m_codec)
        return WJ_DECODE_FAIL;
    m_frame = av_frame_alloc();
    m_context = avcodec_alloc_context3(m_codec);
    m_packet = av_packet_alloc();
    if (!m_frame || !m_context || !m_packet) {
        std::printf("[%s ch:%d this:%p] ===quobb [resources shortage] avcodec_alloc_context3, type:%d, w:%d, h:%d, "
                    "ch:%d\n",
                    "null", m_channel, static_cast<void*>(this), m_code, m_width, m_height, m_channel);
        ResetDecoder();
        return WJ_DECODE_NO_RESOURCE;
    }
    // One thread, slices only: decoding adds no frame of delay.
    m_context->thread_count = 1;
    m_context->thread_type = FF_THREAD_SLICE;
    m_frame_pool.Attach(m_context);

    int r;
    {
        std::lock_guard<std::mutex> lock(s_ffmpeg_mutex);
        r = avcodec_open2(m_context, m_codec, nullptr);
    }
    if (r < 0) {
        // A stream this decoder cannot open: the frame is dropped, no
        // process-wide shortage is counted for it.
        std::printf("[%s ch:%d this:%p] ===quobb [resources shortage] avcodec_open2, type:%d, w:%d, h:%d, ch:%d\n",
                    "null", m_channel, static_cast<void*>(this), m_code, m_width, m_height, m_channel);
        ResetDecoder();
        return WJ_DECODE_FAIL;
    }
    m_opened = true;
    return 0;
}

int CFFmpegDecoder::DecodeFrame(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out)
{
    const int r = DecodeFrameV1(frame, out);
    // Continuous decoding (a play, not a single picture): with its first
    // picture the decoder's buffers for the next ones are made ready.
    if (r == WJ_DECODE_OK && !m_pool_warm) {
        m_pool_warm = true;
        WarmFramePool();
    }
    return r;
}

int CFFmpegDecoder::DecodeFrame(__WJ_FRAME_S__*, std::vector<__WJ_PICTURE_S__*>&)
{
    return WJ_DECODE_FAIL;
}

int CFFmpegDecoder::DecodeFrameAU(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out)
{
    m_hardware_in_use = false;
    return DecodeFrameV1(frame, out);
}

int CFFmpegDecoder::DecodeFrameV1(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out)
{
    if (!frame || !out)
        return WJ_DECODE_FAIL;
    int r = Init(frame);
    if (r != 0)
        return r;
    if (m_draining) {
        avcodec_flush_buffers(m_context);
        m_draining = false;
    }
    uint8_t* payload = wj_frame_payload(frame);
    av_packet_unref(m_packet);
    m_packet->data = payload;
    m_packet->size = static_cast<int>(frame->FrameSize);
    m_packet->pts = static_cast<int64_t>(frame->Pts);
    m_packet->dts = AV_NOPTS_VALUE;
    m_packet->pos = -1;

    r = avcodec_send_packet(m_context, m_packet);
    int held = WJ_DECODE_AGAIN;
    if (r == AVERROR(EAGAIN)) {
        // The decoder holds a picture it has not handed out: take it first;
        // the picture of this frame comes with a later call.
        held = ReceivePicture(out, m_code);
        r = avcodec_send_packet(m_context, m_packet);
    }
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (!wj_is_mjpeg_codec(frame->EncodeType))
        wj_write_mp4_to_annexb(payload, static_cast<int>(frame->FrameSize));
    if (held == WJ_DECODE_OK)
        return held;
    if (r < 0)
        return WJ_DECODE_FAIL;
    return ReceivePicture(out, m_code);
}

bool CFFmpegDecoder::Reorders() const
{
    return m_context && m_context->has_b_frames > 0;
}

int CFFmpegDecoder::ReceivePicture(__WJ_DEC_FRAME_S__* out, int code)
{
    m_picture_in_frame = false;
    int r = avcodec_receive_frame(m_context, m_frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
        return WJ_DECODE_AGAIN;
    if (r < 0)
        return WJ_DECODE_FAIL;
    if (m_frame->format < 0)
        return WJ_DECODE_AGAIN;
    if (!DescribePicture(out))
        return WJ_DECODE_FAIL;
    m_picture_in_frame = out->y == m_frame->data[0];
    m_picture_pts = static_cast<unsigned long long>(
        m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp);
    if (!m_first_picture_logged) {
        m_first_picture_logged = true;
        wj_diag_printf("===quobb ffmpeg decoder channel:%d, flag:%d, num:%d, type:%d, w:%d, h:%d, y:%d, uv:%d, w:%d, "
                    "h:%d, format:%d\n",
                    m_channel, m_hardware_in_use ? 1 : 0, s_ffmpeg_cur_hardware_decode_num, code, m_context->width,
                    m_context->height, out->y_stride, out->uv_stride, m_frame->width, m_frame->height,
                    m_frame->format);
    }
    return WJ_DECODE_OK;
}

bool CFFmpegDecoder::DescribePicture(__WJ_DEC_FRAME_S__* out)
{
    const AVFrame* f = m_frame;
    out->hardware_frame = nullptr;
    out->width = f->width;
    out->height = f->height;
    out->format = 0;
    out->alpha = 0;
    // Every picture handed out is limited range; the matrix is the stream's.
    out->matrix = matrix_of(f);
    out->range = WJ_RANGE_LIMITED;
    const bool full = is_full_range(f);
    if (f->format == AV_PIX_FMT_YUV420P && !full && f->linesize[1] == f->linesize[2]) {
        out->y = f->data[0];
        out->u = f->data[1];
        out->v = f->data[2];
        out->y_stride = f->linesize[0];
        out->uv_stride = f->linesize[1];
        return true;
    }
    if (f->format == AV_PIX_FMT_NV12 && !full) {
        out->y = f->data[0];
        out->u = f->data[1];
        out->v = nullptr;
        out->y_stride = f->linesize[0];
        out->uv_stride = f->linesize[1];
        return true;
    }

    // Any other layout, depth or range becomes limited-range I420.
    if (!m_converted || m_converted->width != f->width || m_converted->height != f->height) {
        av_frame_free(&m_converted);
        m_converted = av_frame_alloc();
        if (!m_converted)
            return false;
        m_converted->format = AV_PIX_FMT_YUV420P;
        m_converted->width = f->width;
        m_converted->height = f->height;
        if (av_frame_get_buffer(m_converted, 32) < 0) {
            av_frame_free(&m_converted);
            return false;
        }
    }
    // The ranges are options of the context before it is set up: set later,
    // swscale keeps a plain copy for formats that differ only in range.
    const AVPixelFormat source = plain_format(f->format);
    if (!m_sws || m_sws_width != f->width || m_sws_height != f->height || m_sws_format != source ||
        m_sws_full != full) {
        sws_freeContext(m_sws);
        m_sws = sws_alloc_context();
        if (!m_sws)
            return false;
        av_opt_set_int(m_sws, "srcw", f->width, 0);
        av_opt_set_int(m_sws, "srch", f->height, 0);
        av_opt_set_int(m_sws, "src_format", source, 0);
        av_opt_set_int(m_sws, "src_range", full ? 1 : 0, 0);
        av_opt_set_int(m_sws, "dstw", f->width, 0);
        av_opt_set_int(m_sws, "dsth", f->height, 0);
        av_opt_set_int(m_sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(m_sws, "dst_range", 0, 0);
        av_opt_set_int(m_sws, "sws_flags", SWS_BICUBIC, 0);
        if (sws_init_context(m_sws, nullptr, nullptr) < 0) {
            sws_freeContext(m_sws);
            m_sws = nullptr;
            return false;
        }
        m_sws_width = f->width;
        m_sws_height = f->height;
        m_sws_format = source;
        m_sws_full = full;
    }
    if (sws_scale(m_sws, f->data, f->linesize, 0, f->height, m_converted->data, m_converted->linesize) != f->height)
        return false;
    out->y = m_converted->data[0];
    out->u = m_converted->data[1];
    out->v = m_converted->data[2];
    out->y_stride = m_converted->linesize[0];
    out->uv_stride = m_converted->linesize[1];
    return true;
}

void CFFmpegDecoder::WarmFramePool()
{
    // The decoder takes a new buffer from its pool for each of the first
    // pictures of a stream, until its reference pictures and the one being
    // decoded all have one; the first touch of each (about 3 MB at 1080p)
    // costs page faults. Done here, with the first picture, that cost comes
    // before the first picture is shown rather than while the next ones are
    // due. The buffers are asked for exactly as the decoder asks for them
    // (same format and coded size), so they are the ones it uses later.
    enum { kMostBuffers = 4 };
    AVCodecContext* c = m_context;
    if (!c || c->codec_type != AVMEDIA_TYPE_VIDEO || c->hw_frames_ctx ||
        (c->get_buffer2 != avcodec_default_get_buffer2 && c->get_buffer2 != &CMappedFramePool::GetBuffer) ||
        m_frame->format != c->pix_fmt)
        return;
    const int count = std::max(1, std::min(static_cast<int>(c->refs), static_cast<int>(kMostBuffers)));
    AVFrame* taken[kMostBuffers] = {};
    for (int i = 0; i < count; ++i) {
        AVFrame* f = av_frame_alloc();
        if (!f)
            break;
        f->format = c->pix_fmt;
        f->width = std::max(c->width, AV_CEIL_RSHIFT(c->coded_width, c->lowres));
        f->height = std::max(c->height, AV_CEIL_RSHIFT(c->coded_height, c->lowres));
        if (c->get_buffer2(c, f, 0) < 0) {
            av_frame_free(&f);
            break;
        }
        for (AVBufferRef* b : f->buf)
            if (b)
                std::memset(b->data, 0, b->size);
        taken[i] = f;
    }
    for (AVFrame*& f : taken)
        av_frame_free(&f);
}

void* CFFmpegDecoder::HoldPicture()
{
    // The decoder never writes into a picture it has handed out: its buffers
    // are counted references, and a new picture takes a buffer nobody holds.
    if (!m_picture_in_frame || !m_frame || !m_frame->buf[0])
        return nullptr;
    AVFrame* held = av_frame_clone(m_frame);
    if (held && held->data[0] != m_frame->data[0])
        av_frame_free(&held);  // copied rather than referenced
    return held;
}

int CFFmpegDecoder::Drain(__WJ_DEC_FRAME_S__* out)
{
    if (!m_opened || !out)
        return WJ_DECODE_AGAIN;
    if (!m_draining) {
        avcodec_send_packet(m_context, nullptr);
        m_draining = true;
    }
    int r = ReceivePicture(out, m_code);
    if (r != WJ_DECODE_OK) {
        // Everything is out: ready for new input again.
        avcodec_flush_buffers(m_context);
        m_draining = false;
        return WJ_DECODE_AGAIN;
    }
    return r;
}

void CFFmpegDecoder::Flush()
{
    m_picture_in_frame = false;
    if (m_opened && m_context)
        avcodec_flush_buffers(m_context);
    m_draining = false;
}

void CFFmpegDecoder::ResetDecoder()
{
    m_picture_in_frame = false;
    av_frame_free(&m_frame);
    av_frame_free(&m_converted);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_context);
    m_frame_pool.Reset();
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_codec = nullptr;
    m_opened = false;
    m_draining = false;
    m_pool_warm = false;
    if (m_hardware_in_use) {
        std::lock_guard<std::mutex> lock(s_ffmpeg_mutex);
        if (s_ffmpeg_cur_hardware_decode_num > 0)
            --s_ffmpeg_cur_hardware_decode_num;
    }
}

int CFFmpegDecoder::UnInit()
{
    ResetDecoder();
    m_codec_id = 0;
    m_hardware_output = false;
    m_hardware_in_use = false;
    m_hardware_other = false;
    m_may_open = true;
    m_width = 0;
    m_height = 0;
    m_frame_rate = 0;
    return 0;
}
