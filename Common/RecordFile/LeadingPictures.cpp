#include "LeadingPictures.h"

namespace {

// H.265 NAL unit types: RADL_N to RASL_R (leading pictures) and the random
// access points (BLA, IDR, CRA and the reserved ones among them).
bool h265_leading_type(int type) { return type >= 6 && type <= 9; }
bool h265_random_access_type(int type) { return type >= 16 && type <= 23; }

}  // namespace

void CLeadingPictures::Restart()
{
    m_order.restart();
    m_started = false;
    m_leading = false;
    m_start = mp4_picture_order::place();
}

bool CLeadingPictures::Fed(const __WJ_FRAME_S__* frame)
{
    const uint8_t code = frame->EncodeType;
    const bool coded = wj_is_h264_codec(code) || wj_is_h265_codec(code);
    const bool h265 = wj_is_h265_codec(code);
    mp4_picture_order::frame_picture picture;
    if (coded) {
        // Another codec's parameter sets say nothing of this one's.
        if (!m_have_codec || h265 != m_h265) {
            m_order.reset();
            m_have_codec = true;
            m_h265 = h265;
        }
        picture = m_order.frame(wj_frame_payload(frame), frame->FrameSize, h265);
    }
    if (!m_started) {
        m_started = true;
        m_leading = true;
        m_start = coded ? picture.at : mp4_picture_order::place();
        return false;
    }
    if (!m_leading)
        return false;
    bool leads = false;
    if (coded) {
        const bool key = h265 ? h265_random_access_type(picture.unit_type) : picture.unit_type == 5;
        const bool by_kind = h265 && h265_leading_type(picture.unit_type);
        const bool by_order = picture.at.known && m_start.known && picture.at.order < m_start.order;
        leads = !key && (by_kind || by_order);
    }
    m_leading = leads;
    return leads;
}
