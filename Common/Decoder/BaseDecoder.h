#pragma once
// The decoder interface of the play engine.
#include <vector>

#include "WJPicture.h"

enum _DECODER_TYPE_ {
    DECODER_TYPE_FFMPEG = 1,
    DECODER_TYPE_HISI265 = 3,
};

// Results of decoding.
enum : int {
    WJ_DECODE_OK = 0,
    WJ_DECODE_FAIL = -1,
    WJ_DECODE_NO_RESOURCE = -2,  // the decoder could not be opened for lack of resources
    WJ_DECODE_AGAIN = -3,        // the frame was taken, no picture yet
};

class CBaseDecoder {
public:
    CBaseDecoder(_DECODER_TYPE_ type, bool flag) : m_type(type), m_flag(flag) {}
    virtual ~CBaseDecoder() = default;
    CBaseDecoder(const CBaseDecoder&) = delete;
    CBaseDecoder& operator=(const CBaseDecoder&) = delete;

    virtual int DecodeFrame(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out) = 0;
    virtual int DecodeFrame(__WJ_FRAME_S__* frame, std::vector<__WJ_PICTURE_S__*>& pictures) = 0;
    virtual int DecodeFrameAU(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out) { return DecodeFrame(frame, out); }
    virtual int Init(__WJ_FRAME_S__* frame) = 0;
    virtual int UnInit() = 0;

    // Hands out a picture the decoder still holds after its input ended (0),
    // or -3 when none is left. Decoders without delay have none.
    virtual int Drain(__WJ_DEC_FRAME_S__*) { return WJ_DECODE_AGAIN; }
    // Forgets every picture and reference it holds (a stop or a seek); the
    // decoder stays open for the next key frame.
    virtual void Flush() {}
    // Presentation time of the picture last handed out.
    virtual unsigned long long PicturePts() const { return 0; }
    // A reference that keeps the planes of the picture last handed out valid
    // and unchanged after the next decode calls, a reset and the decoder's
    // end, released with CFFmpegDecoderBase::WJFreeAVFrame; null when those
    // planes are the decoder's own working memory (the caller copies them).
    virtual void* HoldPicture() { return nullptr; }
    // The stream reorders pictures: they come out in another order than the
    // frames went in (B-frames).
    virtual bool Reorders() const { return false; }

    _DECODER_TYPE_ Type() const { return m_type; }

protected:
    _DECODER_TYPE_ m_type;
    bool m_flag;
    bool m_opened = false;
    bool m_hardware_output = false;
    bool m_hardware_in_use = false;
    bool m_hardware_other = false;
    bool m_may_open = true;
    bool m_first_picture_logged = false;
    int m_width = 0;
    int m_height = 0;
    int m_frame_rate = 0;
    int m_channel = -1;
};
