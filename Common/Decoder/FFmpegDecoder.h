#pragma once
// The software decoder over libavcodec: H.264, H.265 and Motion-JPEG.
// Pictures come out as 8-bit limited-range I420 (or NV12) whatever the
// stream's own pixel format.
#include "BaseDecoder.h"
#include "FFmpegDecoderBase.h"
#include "MappedFramePool.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class CFFmpegDecoder : public CFFmpegDecoderBase, public CBaseDecoder {
public:
    explicit CFFmpegDecoder(bool flag = true);
    ~CFFmpegDecoder() override;

    int DecodeFrame(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out) override;
    int DecodeFrame(__WJ_FRAME_S__* frame, std::vector<__WJ_PICTURE_S__*>& pictures) override;
    int DecodeFrameAU(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out) override;
    int Init(__WJ_FRAME_S__* frame) override;
    int UnInit() override;
    int Drain(__WJ_DEC_FRAME_S__* out) override;
    void Flush() override;
    unsigned long long PicturePts() const override { return m_picture_pts; }
    void* HoldPicture() override;
    bool Reorders() const override;

    int CodecId() const { return m_codec_id; }

private:
    int DecodeFrameV1(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out);
    int ReceivePicture(__WJ_DEC_FRAME_S__* out, int code);
    bool DescribePicture(__WJ_DEC_FRAME_S__* out);
    void ResetDecoder();
    // Takes, touches and gives back the frame buffers the stream's reference
    // pictures will need, so that their first use costs nothing later.
    void WarmFramePool();

    const AVCodec* m_codec = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_converted = nullptr;  // I420 copy of pictures in other formats
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_sws = nullptr;
    int m_sws_width = 0;
    int m_sws_height = 0;
    int m_sws_format = -1;
    bool m_sws_full = false;
    int m_codec_id = 0;
    int m_code = 0;
    bool m_draining = false;
    bool m_pool_warm = false;  // WarmFramePool ran for this context
    CMappedFramePool m_frame_pool;  // the buffers of the context's pictures
    // The picture last handed out is the decoded frame itself (not a
    // conversion into m_converted, which the next picture overwrites).
    bool m_picture_in_frame = false;
    unsigned long long m_picture_pts = 0;
};

// Keep the interface open for a hardware decoder that also draws: every call fails.
class CFFmpegDecoderAndRender : public CFFmpegDecoderBase, public CBaseDecoder {
public:
    CFFmpegDecoderAndRender(void* target, bool flag) : CBaseDecoder(DECODER_TYPE_FFMPEG, flag), m_target(target) {}
    int DecodeFrame(__WJ_FRAME_S__*, __WJ_DEC_FRAME_S__*) override { return WJ_DECODE_FAIL; }
    int DecodeFrame(__WJ_FRAME_S__*, std::vector<__WJ_PICTURE_S__*>&) override { return WJ_DECODE_FAIL; }
    int DecodeFrameAU(__WJ_FRAME_S__*, __WJ_DEC_FRAME_S__*) override { return WJ_DECODE_FAIL; }
    int Init(__WJ_FRAME_S__*) override { return WJ_DECODE_FAIL; }
    int UnInit() override { return 0; }
    void* Target() const { return m_target; }

private:
    void* m_target;
};

// Keep the interface open for an outside H.265 library: every call fails.
class CHisi265Decoder : public CBaseDecoder {
public:
    CHisi265Decoder() : CBaseDecoder(DECODER_TYPE_HISI265, false) {}
    int DecodeFrame(__WJ_FRAME_S__*, __WJ_DEC_FRAME_S__*) override { return WJ_DECODE_FAIL; }
    int DecodeFrame(__WJ_FRAME_S__*, std::vector<__WJ_PICTURE_S__*>&) override { return WJ_DECODE_FAIL; }
    int DecodeFrameAU(__WJ_FRAME_S__*, __WJ_DEC_FRAME_S__*) override { return WJ_DECODE_FAIL; }
    int Init(__WJ_FRAME_S__*) override { return WJ_DECODE_FAIL; }
    int UnInit() override { return 0; }
    static int LoadDll(const char*) { return 0; }
    static int UnLoadDll() { return 0; }
};
