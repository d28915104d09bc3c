#pragma once
// The heads of the frames inside a decoder, in the order they went in, and
// which head a picture the decoder hands out gets: the head of the frame
// with the picture's presentation time. A stream whose times count in
// decode order (an AVI file carries no others) has pictures that come out
// in another order than their times: there the pictures, in the order they
// come out, take the times held in order (the earliest first), as players
// do, so that they are shown at even steps.
//
// Which kind of times a stream has shows where a picture comes out while
// frames fed before it are still held: with presentation times those
// frames are shown after it, so one of them has a later time than its
// own; with decode times none has. Only those frames are looked at, so a
// step back in time (a device clock set back, two recordings joined) tells
// nothing about the pictures after it once the frames before it are out.
// Frames to decode only (stored before a file's start) keep their own
// heads: their pictures are not shown and take no turn among the times.
// The frames that lead the frame decoding starts from (after a new decoder,
// a flush or a drain), B-frames of an open GOP that refer to the group
// before it, are held to decode only too, as the stream's syntax tells them
// (LeadingPictures.h: their picture order counts and NAL unit types, never
// their times, so a clock set back right after a key frame hides nothing).
// The decoder drops or conceals them; they are not shown, as players leave
// them out when they start at a key frame. Nor do they take a turn among
// the times of the pictures shown. In a stream timed in decode order (a
// leading frame's time is not earlier than the start's, though its picture
// comes before the start's in the order shown) they keep the earliest
// times and the start takes the one after theirs, as in a play from before
// them.
//
// A pure record of what went in and came out: the decoder holder feeds it
// (one thread at a time).
#include <cstddef>
#include <deque>

#include "LeadingPictures.h"
#include "WJFrame.h"

class CHeldHeads {
public:
    // Frames a decoder may hold before it hands out their pictures.
    static constexpr size_t kMaxHeld = 64;

    // A frame went into the decoder, whole (its head with FrameSize bytes
    // of payload behind it); a frame that leads the one decoding started
    // from is held as one to decode only.
    void Fed(const __WJ_FRAME_S__* frame);
    // The frame fed last was refused: no picture of it comes.
    void Refused();
    // The decoder handed out a picture with presentation time pts.
    // reorders: the decoder says the stream reorders its pictures. The head
    // is the held one with that time, else `fallback` (the frame just fed)
    // when given, else the one held longest; false when none is held and
    // there is no fallback (out is left as it was).
    bool Take(unsigned long long pts, bool reorders, const __WJ_FRAME_S__* fallback, __WJ_FRAME_S__& out);
    // Nothing is held any more (a flush, a new decoder, the end of a drain):
    // decoding starts again with the next frame fed.
    void Clear();

    size_t Size() const { return m_heads.size(); }
    // The times held, in the order fed, never go back.
    bool TimesInDecodeOrder() const { return InOrderUpTo(m_heads.size()); }

private:
    struct Held {
        __WJ_FRAME_S__ head;  // as it went in (but for the mark of a leading frame): its Pts finds it
        unsigned long long time, pts;  // the times its picture gets
        // Its picture keeps its time and takes no turn among those of the
        // pictures shown: a frame to decode only as it came (stored before
        // a file's start), or one that leads the start.
        bool own_time;
        bool start;  // the frame decoding started from
    };
    // The times of the first n held frames never go back (the frames that
    // keep their own times left out).
    bool InOrderUpTo(size_t n) const;

    std::deque<Held> m_heads;
    // Which frames lead the frame decoding started from.
    CLeadingPictures m_leading;
    bool m_start_just_fed = false;  // the frame fed last is that frame
    unsigned long long m_start_pts = 0;
};
