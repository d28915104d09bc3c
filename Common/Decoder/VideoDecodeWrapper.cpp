/*
 * Decode checks a frame, refuses 'P' frames after a numbering gap or a failure, and then hands the
 * frame either to the user's decode callback or to a decoder made, or made again, for the frame's
 * normalised codec and picture size. m_heads keeps the heads of frames fed to the decoder so each
 * picture can be matched to its frame. m_broken, m_last_no and m_have_last_no carry the stream's
 * continuity from call to call; Reset and Flush clear it. PictureRecord reads
 * m_picture_from_decoder, so it has to follow the Decode or Drain that gave the picture.
 */
#include "VideoDecodeWrapper.h"

#include <cstring>
#include <new>

#include "FFmpegDecoder.h"

VideoDecodeWrapper::VideoDecodeWrapper()
{
    // Zeroed so that PictureHead before the first picture returns a fully set record.
    std::memset(&m_picture_head, 0, sizeof(m_picture_head));
}

VideoDecodeWrapper::~VideoDecodeWrapper()
{
    Reset();
}

int VideoDecodeWrapper::NormalisedCode(int code)
{
    // H264_9 and H265_10 count as the plain codes, so a stream that moves between them keeps its
    // open decoder; Replaces compares only normalised codes.
    if (code == WJ_VCODEC_H264_9)
        return WJ_VCODEC_H264;
    if (code == WJ_VCODEC_H265_10)
        return WJ_VCODEC_H265;
    return code;
}

void VideoDecodeWrapper::DestroyDecoder()
{
    delete m_decoder;
    m_decoder = nullptr;
    m_picture_from_decoder = false;
    // The heads of frames fed to the deleted decoder can never come out, so they go with it.
    m_heads.Clear();
}

void VideoDecodeWrapper::Reset()
{
    DestroyDecoder();
    // Left broken so that a 'P' frame is refused until a frame decodes again.
    m_broken = true;
    m_have_last_no = false;
    m_last_no = 0;
    m_code = m_width = m_height = 0;
    WJFreePicture(m_callback_picture);
    m_callback_picture = nullptr;
    m_callback_width = m_callback_height = 0;
}

void VideoDecodeWrapper::Flush()
{
    // The decoder stays open, but m_broken means the next frame must be a non-'P' frame.
    if (m_decoder)
        m_decoder->Flush();
    m_heads.Clear();
    m_broken = true;
    m_have_last_no = false;
    m_last_no = 0;
}

bool VideoDecodeWrapper::Replaces(const __WJ_FRAME_S__& frame) const
{
    // Example: with an H265 1920x1080 decoder open, a 1280x720 H265 frame gives true. With no
    // decoder it gives false, and MakeDecoder then makes one anyway.
    return m_decoder && (NormalisedCode(frame.EncodeType) != m_code || frame.VideoHead.Width != m_width ||
                         frame.VideoHead.Height != m_height);
}

int VideoDecodeWrapper::MakeDecoder(__WJ_FRAME_S__* frame)
{
    const int code = NormalisedCode(frame->EncodeType);
    // After this, m_decoder is null only when it was just replaced or never made.
    if (Replaces(*frame))
        DestroyDecoder();
    if (m_decoder)
        return 0;
    if (m_hw_request) {
        // The hardware decoder is a seam for other platforms: it refuses,
        // and decoding goes on in software.
        CBaseDecoder* hw = new (std::nothrow) CFFmpegDecoderAndRender(m_hw_target, m_decoder_flag);
        if (hw && hw->Init(frame) == 0) {
            m_decoder = hw;
        } else {
            delete hw;
            // A refused hardware decoder resets continuity as a gap would and clears m_hw_request,
            // so later frames go straight to software without trying again.
            m_broken = true;
            m_have_last_no = false;
            m_last_no = 0;
            m_hw_request = false;
        }
    }
    if (!m_decoder)
        m_decoder = new (std::nothrow) CFFmpegDecoder(m_decoder_flag);
    if (!m_decoder)
        return WJ_DECODE_NO_RESOURCE;
    // Counted even when the new decoder gets a freed one's address, so the count shows every
    // remake.
    ++m_decoders_made;
    // Stored normalised so that Replaces compares like with like.
    m_code = code;
    m_width = frame->VideoHead.Width;
    m_height = frame->VideoHead.Height;
    return 0;
}

int VideoDecodeWrapper::Decode(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out, bool continuous)
{
    // Cleared first, so an early return makes PictureRecord copy the planes rather than hold them.
    m_picture_from_decoder = false;
    if (!frame || !out || !wj_frame_has_magic(frame) || !wj_frame_is_video(frame->FrameType))
        return WJ_DECODE_FAIL;
    if (wj_is_annexb_codec(frame->EncodeType)) {
        const uint8_t* p = wj_frame_payload(frame);
        // Annex B payloads must start with the 00 00 00 01 start code; a payload under 4 bytes
        // fails before any byte is read.
        if (frame->FrameSize < 4 || p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 1)
            return WJ_DECODE_FAIL;
    }
    if (frame->FrameType == WJ_FRAME_P) {
        // Example: last number 41 and this 'P' frame 43 breaks the stream; key frames skip this
        // check.
        if (m_have_last_no && frame->FrameNo != m_last_no + 1)
            m_broken = true;
        if (m_broken)
            return WJ_DECODE_FAIL;
    }

    WJPlayVideoDecodeCallback callback;
    void* callback_user;
    {
        // Copied as a pair under the lock, so a SetDecodeCallback on another thread cannot mix one
        // callback with another's user pointer.
        std::lock_guard<std::mutex> lock(m_callback_mutex);
        callback = m_callback;
        callback_user = m_callback_user;
    }
    int r;
    if (callback) {
        r = DecodeWithCallback(callback, callback_user, frame, out);
    } else {
        r = MakeDecoder(frame);
        if (r != 0)
            return r;
        // Registered before decoding so the head is there when the decoder outputs the picture; a
        // real failure tells m_heads the frame was refused.
        m_heads.Fed(frame);
        r = continuous ? m_decoder->DecodeFrame(frame, out) : m_decoder->DecodeFrameAU(frame, out);
        m_picture_from_decoder = r == WJ_DECODE_OK;
        if (r == WJ_DECODE_OK)
            TakePictureHead(frame);
        else if (r != WJ_DECODE_AGAIN)
            m_heads.Refused();
    }

    // WJ_DECODE_AGAIN still means the frame was taken (no picture yet), so numbering continues
    // from it.
    if (r == WJ_DECODE_OK || r == WJ_DECODE_AGAIN) {
        m_last_no = frame->FrameNo;
        m_have_last_no = true;
        m_broken = false;
    } else {
        m_broken = true;
    }
    return r;
}

int VideoDecodeWrapper::Drain(__WJ_DEC_FRAME_S__* out)
{
    if (!m_decoder || !out)
        return WJ_DECODE_AGAIN;
    int r = m_decoder->Drain(out);
    m_picture_from_decoder = r == WJ_DECODE_OK;
    if (r == WJ_DECODE_OK)
        TakePictureHead(nullptr);
    else
        m_heads.Clear();
    return r;
}

int VideoDecodeWrapper::DrainBeforeChange(const __WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out)
{
    if (!frame || !wj_frame_has_magic(frame) || !wj_frame_is_video(frame->FrameType) || !Replaces(*frame))
        return WJ_DECODE_AGAIN;
    return Drain(out);
}

__WJ_PICTURE_S__* VideoDecodeWrapper::PictureRecord(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec,
                                                   CWJPicturePool* pool)
{
    // Holds the planes in place only when the decoder made the last picture and they are packed as
    // a record's own; otherwise it copies.
    if (m_picture_from_decoder && m_decoder && wj_picture_may_hold(dec)) {
        if (void* held = m_decoder->HoldPicture())
            return wj_picture_holding(head, dec, held);
    }
    return wj_picture_from_decoded(head, dec, pool);
}

void VideoDecodeWrapper::TakePictureHead(const __WJ_FRAME_S__* fallback)
{
    // Decode passes the frame just fed as the fallback head; Drain passes null, since no new frame
    // comes with it.
    m_heads.Take(m_decoder->PicturePts(), m_decoder->Reorders(), fallback, m_picture_head);
}

int VideoDecodeWrapper::DecodeWithCallback(WJPlayVideoDecodeCallback callback, void* user, __WJ_FRAME_S__* frame,
                                           __WJ_DEC_FRAME_S__* out)
{
    const int w = frame->VideoHead.Width;
    const int h = frame->VideoHead.Height;
    // The callback picture is kept while the size stays the same; a failed allocation leaves the
    // size at 0, so the next call tries again.
    if (!m_callback_picture || w != m_callback_width || h != m_callback_height) {
        WJFreePicture(m_callback_picture);
        m_callback_picture = wj_picture_alloc(w, h);
        m_callback_width = m_callback_picture ? w : 0;
        m_callback_height = m_callback_picture ? h : 0;
        if (!m_callback_picture)
            return WJ_DECODE_FAIL;
    }
    std::memcpy(&m_callback_picture->head, frame, sizeof(__WJ_FRAME_S__));
    if (callback(frame, m_callback_picture, user, m_callback_picture->dec.uv_stride) != 0)
        return WJ_DECODE_FAIL;
    *out = m_callback_picture->dec;
    // The callback fills a software picture, so nothing hardware is passed on and the format is 0.
    out->hardware_frame = nullptr;
    out->format = 0;
    m_picture_head = *frame;
    return WJ_DECODE_OK;
}
