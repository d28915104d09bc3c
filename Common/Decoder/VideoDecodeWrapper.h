#pragma once
// The decoder holder of a play instance: it makes the decoder a frame needs,
// re-creates it when the codec or the picture size changes (after handing
// out what the old one holds back), refuses 'P'
// frames after a gap until the next key frame, and maps a picture back to
// the frame it came from when the stream reorders pictures.
//
// One thread decodes at a time (the play instance's decode task, or a
// single-picture caller while no task runs); the decode callback may be set
// from any thread.
#include <mutex>

#include "BaseDecoder.h"
#include "HeldHeads.h"

class VideoDecodeWrapper {
public:
    VideoDecodeWrapper();
    ~VideoDecodeWrapper();
    VideoDecodeWrapper(const VideoDecodeWrapper&) = delete;
    VideoDecodeWrapper& operator=(const VideoDecodeWrapper&) = delete;

    // Decodes one frame into out. continuous: the decode task's path
    // (hardware allowed); otherwise a single-picture path. 0 picture, -3 no
    // picture yet, -1 refused or failed, -2 no resources.
    int Decode(__WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out, bool continuous);
    // A picture still held by the decoder after the last frame of a
    // sequence (0), or -3 when none is left.
    int Drain(__WJ_DEC_FRAME_S__* out);
    // The same before `frame` when it needs another decoder than the one
    // open (a new codec or picture size): the pictures the old decoder holds
    // back come out first, each once, as at the end of a stream; -3 when
    // none is left or the frame keeps the decoder. Called before Decode of
    // the frame until it gives -3.
    int DrainBeforeChange(const __WJ_FRAME_S__* frame, __WJ_DEC_FRAME_S__* out);
    // The head of the frame the last picture came from.
    const __WJ_FRAME_S__& PictureHead() const { return m_picture_head; }
    // The picture record of the last picture (dec, with head): the
    // decoder's planes used in place when the decoder can hold them (see
    // CBaseDecoder::HoldPicture) and they are laid out as a record's own;
    // otherwise a copy, from pool when one is given. Null on no memory.
    __WJ_PICTURE_S__* PictureRecord(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec,
                                    CWJPicturePool* pool);

    // Forgets the decoder and the stream's state.
    void Reset();
    // Forgets the stream's state and every picture the decoder holds, and
    // keeps the decoder open: after it only a key frame decodes, and nothing
    // decoded before comes out (a stop or a seek).
    void Flush();

    void SetHardwareRequest(bool request, void* target)
    {
        m_hw_request = request;
        m_hw_target = target;
    }
    bool HardwareRequest() const { return m_hw_request; }
    void SetDecoderFlag(bool flag) { m_decoder_flag = flag; }
    bool DecoderFlag() const { return m_decoder_flag; }
    void SetView(void* view) { m_view = view; }
    void* View() const { return m_view; }
    // Any thread; the decode task reads the pair under the same lock.
    void SetDecodeCallback(WJPlayVideoDecodeCallback callback, void* user)
    {
        std::lock_guard<std::mutex> lock(m_callback_mutex);
        m_callback = callback;
        m_callback_user = user;
    }

    // For tests and diagnostics.
    const CBaseDecoder* Decoder() const { return m_decoder; }
    // How many decoders were made (a freed decoder's address may come back).
    unsigned DecodersMade() const { return m_decoders_made; }
    bool Broken() const { return m_broken; }

    // Codes that count as one when deciding whether the codec changed.
    static int NormalisedCode(int code);

private:
    // A decoder is open and `frame` needs another one.
    bool Replaces(const __WJ_FRAME_S__& frame) const;
    int MakeDecoder(__WJ_FRAME_S__* frame);
    int DecodeWithCallback(WJPlayVideoDecodeCallback callback, void* user, __WJ_FRAME_S__* frame,
                           __WJ_DEC_FRAME_S__* out);
    void TakePictureHead(const __WJ_FRAME_S__* fallback);
    void DestroyDecoder();

    CBaseDecoder* m_decoder = nullptr;
    unsigned m_decoders_made = 0;
    uint32_t m_last_no = 0;
    bool m_have_last_no = false;
    bool m_broken = true;
    int m_code = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_hw_request = false;
    void* m_hw_target = nullptr;
    bool m_decoder_flag = true;
    void* m_view = nullptr;
    std::mutex m_callback_mutex;
    WJPlayVideoDecodeCallback m_callback = nullptr;
    void* m_callback_user = nullptr;
    __WJ_PICTURE_S__* m_callback_picture = nullptr;
    int m_callback_width = 0;
    int m_callback_height = 0;
    bool m_picture_from_decoder = false;  // the last picture is the decoder's, not the callback's
    CHeldHeads m_heads;  // heads of frames inside the decoder
    __WJ_FRAME_S__ m_picture_head;
};
