#pragma once
// What a download has taken of a recording, and the rule by which a stream
// that the device sends again from an earlier point (a resume after a
// break) goes on exactly after it, whatever the frames' times say. The
// private record download, the download by file and by time and the
// download stream client each keep one per file.
//
// A frame is known by its mark and its number. The mark is its type, its
// time and a digest of those and of its payload; the number is the one its
// head carries, which counts on from frame to frame within the device's
// stream (pictures by one, sound by a count of its own), so that the device
// sends a frame of a recording again with the number it had. The mark alone
// does not tell a frame: after a clock set back by whole seconds a still
// scene (a covered or dark camera, an MJPEG camera's same picture) or
// silence repeats the marks of earlier frames, and two packs of silence of
// one time share theirs; their numbers tell them apart.
//
// The device sends a recording again in the order it sent it before, from
// some frame on. So a resend is what was taken from some place on (perhaps
// after frames from before what was taken), then what is new. The rule
// finds that place by the first frame of the resend that was taken (every
// place that frame was taken at), follows the resend along what was taken
// while it matches, and takes as new the first frame that comes once the
// resend has reached the end of what was taken; every later frame of the
// stream is new. Until then a frame that was taken is never new, wherever
// it comes. Frames sent before the resend reaches what was taken come
// before what the file holds (or after it, with a gap): they are passed
// over. A resend that leaves what was taken is found again at the place of
// the frame it goes on with. Times play no part: a clock set back (after a
// power loss, or by the time service), a jump forward, frames of one time
// and sound stamped before or after its picture are all one to it.
//
// The file misses frames (missed, until it is cleared), and is not whole:
// - when a resend brings a frame that was not taken between frames that
//   were (the earlier sending lacked it);
// - when a stream ends (go_on, or the owner's look at the end of the data)
//   before its resend was shown to reach the end of what was taken, though
//   it sent frames: they came after what was taken, with a gap before them
//   (a resend that begins right after the last frame taken cannot be told
//   from one with a gap), or from elsewhere, and were passed over;
// - when a frame is passed over that may be new: one place followed had
//   reached the end of what was taken while another still matched, or it
//   came after the end and is like a frame taken. Only frames alike in mark
//   and number meet this (a device that does not count its frames on).
// A device that numbers each stream anew sends what was taken with other
// numbers: its resend is not found among what was taken (unless it begins
// where the stream that took it began), and the file is not whole. One
// whose frames share mark and number where a resend begins (no count, or a
// count and a clock that begin again together over a still scene) can pass
// for one that goes on from what was taken: nothing tells them apart.
//
// The marks of the latest kMaxMarks frames taken are kept (eight bytes
// each); a resend from before them finds what was taken among them.
//
// The same frame twice in a row among the frames of its kind (pictures,
// sound) is one frame: the second is passed over and changes nothing, in a
// resend too. A stream whose first frame comes again (the device answered
// its request twice, sending it all again) is a resend from there: what it
// sends is matched against what was taken, the frames it took first among
// them (when that first frame is also the last one of its kind, it may be
// that frame sent twice: the next frame tells, the stream's second one or
// another). Within one stream "the same frame" is the same bytes, head and
// all (its number and presentation time too): two frames of silence that
// share a time are two frames, not one sent twice.
//
// Where a resume asks from (resume_from): the earliest time among the
// pictures taken from the last key picture taken on, which is that key
// picture's time while the clock went on, and before every one of them
// when it was set back after it; so a device that sends from the first
// frame at or after a time, by its own clock, sends them again.
//
// Threads: none of its own; its owner says who touches it.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace wjdl {

struct frame_mark {
    char type = 0;            // 'A' sound; 'I', 'P', 'V' (and any other) a picture
    std::uint64_t time = 0;   // microseconds, as the frame says
    std::uint64_t digest = 0; // of the type, the time and the payload
    std::uint32_t number = 0; // as its head says (0 for a block shorter than a head)
    // Of every byte of the frame, its whole head with it: what one stream
    // sends twice of the same frame.
    std::uint64_t whole = 0;
};

// The mark of a frame (its 40-byte head and payload, length bytes): the
// payload as long as its head says, within length, and the number of its
// head. A block shorter than a head is marked by its bytes.
frame_mark frame_mark_of(const std::uint8_t* frame, std::size_t length);

class frame_resume {
public:
    // The marks kept of what was taken (256 KiB, minutes of a recording).
    static constexpr std::size_t kMaxMarks = std::size_t(1) << 15;
    // The places a resend is followed from at most (the latest).
    static constexpr std::size_t kMaxPlaces = 64;

    // Frames from here on are a resend of what was taken (a connection the
    // device serves from an earlier point): they are matched against it
    // until the first new frame.
    void restart();
    // What comes from here on is new (the device began something else).
    void go_on();
    // Nothing was taken (the next file, or the end of the data).
    void clear() { *this = frame_resume{}; }

    // Whether the frame is passed over (sent again, before what was taken,
    // or the same frame again): such a frame is not taken. Any other frame
    // is new, and then is to be taken.
    bool repeats(const frame_mark& frame);
    // The frame was taken (written, or passed over for good).
    void take(const frame_mark& frame);

    bool repeating() const { return m_phase != phase::live; }
    bool empty() const { return m_marks.empty(); }
    // A resend did not go on from what was taken, or may not have: the file
    // misses frames. Asked at the end of the data, also of a resend that
    // sent frames but was not shown to reach the end of what was taken.
    bool missed() const
    {
        return m_missed || (m_phase == phase::seeking && m_unknown > 0) ||
               (m_phase == phase::following && !reached_end());
    }
    // Whether a key picture was taken, and where a resume asks from.
    bool has_key() const { return m_key; }
    std::uint64_t resume_from() const { return m_from; }
    // The time of the last frame taken (0 when none was).
    std::uint64_t last_time() const { return m_last_time; }

private:
    enum class phase { live, seeking, following };
    static int kind(char type) { return type == 'A' ? 1 : 0; }
    // What a frame is known by: its digest and its number, as one value.
    static std::uint64_t key_of(const frame_mark& frame);
    // Frames from here on are matched against what was taken.
    void begin_resend();
    // The marks by key, for find.
    void make_index();
    // The places after those the frame was taken at (at most kMaxPlaces):
    // none when it was taken nowhere.
    void places_of(std::uint64_t key, std::vector<std::size_t>& places) const;
    // Following from the places after those the frame was taken at: false
    // when it was taken nowhere.
    bool find(std::uint64_t key);
    // Whether a place followed has reached the end of what was taken.
    bool reached_end() const;
    void end_resend();

    std::vector<std::uint64_t> m_marks;  // the keys of the latest frames taken, in order
    // While a resend is matched: each key with its place, by key.
    std::vector<std::pair<std::uint64_t, std::size_t>> m_index;
    phase m_phase = phase::live;
    // Seeking: the frames passed over since the restart.
    std::size_t m_unknown = 0;
    // Following: where among the marks the resend's next frame is looked
    // for (one past the end: the resend has reached it).
    std::vector<std::size_t> m_places;
    bool m_missed = false;
    // The first and the second frame (the first one other than the first),
    // and the last one of each kind, that came since the last restart.
    bool m_first_seen = false;
    frame_mark m_first;
    bool m_second_seen = false;
    frame_mark m_second;
    // The first frame came again right after its like by kind (sent twice,
    // or the stream began again): the next frame tells.
    bool m_first_again = false;
    bool m_seen[2] = {false, false};
    frame_mark m_last_seen[2];
    bool m_key = false;
    std::uint64_t m_from = 0;
    std::uint64_t m_last_time = 0;
};

}  // namespace wjdl
