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
// So do the frames that lead the frame decoding starts from (after a new
// decoder, a flush or a drain): those fed right after it with earlier
// presentation times, B-frames of an open GOP that refer to the group
// before it. The decoder drops or conceals them; they are not shown, as
// players leave them out when they start at a key frame.
//
// A pure record of what went in and came out: the decoder holder feeds it
// (one thread at a time).
#include <cstddef>
#include <deque>

#include "WJFrame.h"

class CHeldHeads {
public:
    // Frames a decoder may hold before it hands out their pictures.
    static constexpr size_t kMaxHeld = 64;

    // A frame went into the decoder; a frame that leads the one decoding
    // started from is held as one to decode only.
    void Fed(const __WJ_FRAME_S__& head);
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
        __WJ_FRAME_S__ head;  // as it went in: its Pts finds it
        unsigned long long time, pts;  // the times its picture gets
    };
    // A frame to decode only: its picture is not shown.
    static bool Hidden(const Held& held);
    // The times of the first n held frames never go back (the frames to
    // decode only left out).
    bool InOrderUpTo(size_t n) const;

    std::deque<Held> m_heads;
    // The Pts of the frame decoding started from, while the frames fed
    // since are all earlier (its leading frames).
    bool m_leading = false;
    bool m_started = false;
    bool m_start_just_fed = false;  // the frame fed last is that frame
    unsigned long long m_start_pts = 0;
};
