#pragma once
// Which pictures lead the key frame decoding starts from (after a new
// decoder, a flush, a seek, a change of codec or picture size), told by the
// stream's own syntax and never by the frames' times: a device's clock may
// be set back or forward anywhere, right after a key frame too, and two
// recordings may be joined there.
//
// A picture leads that frame (the start) when it is decoded after it and
// shown before it: the B-frames of an open GOP stored after its key frame,
// which refer to the group before it. A decoder that starts at the key
// frame cannot make them whole; players leave them out. The stream says
// which they are:
//  - H.264: the picture's order count is below the start's, counted as a
//    decoder counts from the start (the slice headers' order counts);
//  - H.265: its NAL unit type is RASL or RADL, or its order count is below
//    the start's.
// They come right after the start in decode order (H.265 requires it;
// H.264 coders store them so): the first picture that does not lead ends
// them, and no picture after it is taken for one, so that a counting the
// reader does not follow further on (a memory management operation that
// sets it back) hides nothing.
//
// Where the syntax cannot be read, a picture is taken as not leading, and
// shown: other codecs (Motion JPEG has key pictures only), H.264 counting
// type 1 and fields, slice headers cut short or damaged, parameter sets not
// seen, a start whose own order count is not known. A picture that does not
// lead is never hidden so; a leading one shown so is what the decoder makes
// of it (FFmpeg's decoders leave out or conceal what they cannot decode).
//
// A pure record of the frames fed, in decode order, one thread at a time.
#include <cstdint>

#include "WJFrame.h"
#include "mp4_picture_order.h"

class CLeadingPictures {
public:
    // Decoding starts again with the next frame fed; the parameter sets
    // read so far stay in force.
    void Restart();
    // The next frame fed to the decoder, whole: its head with FrameSize
    // bytes of payload behind it. True when its picture leads the start;
    // the first frame after a Restart is the start.
    bool Fed(const __WJ_FRAME_S__* frame);
    // The start has been fed since the last Restart.
    bool Started() const { return m_started; }

private:
    mp4_picture_order m_order;
    bool m_have_codec = false;
    bool m_h265 = false;  // the codec the order reader reads
    bool m_started = false;
    bool m_leading = false;  // every frame fed since the start leads it
    mp4_picture_order::place m_start;
};
