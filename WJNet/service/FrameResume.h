#pragma once
// What a download has taken of a recording, and the rule by which a stream
// that the device sends again from an earlier point (a resume after a
// break) goes on exactly after it, whatever the frames' times say. The
// private record download, the download by file and by time and the
// download stream client each keep one per file.
//
// A frame is known by its mark: its type, its time and a digest of those
// and of its payload, not of its number (a device may count each stream
// anew). The device sends a recording again in the order it sent it
// before, from some frame on. So a resend is what was taken from some place
// on (perhaps after frames from before what was taken), then what is new.
// The rule finds that place by the first frame of the resend that was
// taken (every place that frame was taken at), follows the resend along
// what was taken while it matches, and takes as new the first frame that
// comes once the resend has reached the end of what was taken; every later
// frame of the stream is new. Frames sent before the resend reaches what
// was taken come before what the file holds: they are passed over. A
// resend that leaves what was taken is found again at the place of the
// frame it goes on with. Times play no part: a clock set back (after a
// power loss, or by the time service), a jump forward, frames of one time
// and sound stamped before or after its picture are all one to it.
//
// The file misses frames (missed, until it is cleared) when a resend
// brings a frame that was not taken between frames that were (the earlier
// sending lacked it), and when a stream ends (go_on, or the owner's look at
// the end of the data) before its resend reached what was taken though it
// sent frames: those came after what was taken, with a gap before them, or
// from elsewhere; they were passed over. Such a file is not whole.
//
// The marks of the latest kMaxMarks frames taken are kept (eight bytes
// each); a resend from before them finds what was taken among them.
//
// The same frame twice in a row among the frames of its kind (pictures,
// sound) is one frame: the second is passed over, in a resend too. A
// stream whose first frame comes again (the device answered its request
// twice, sending it all again) is matched against what was taken from
// there as a resend is. Within one stream "the same frame" is the same
// bytes, head and all (its number and presentation time too): two frames
// of silence that share a time are two frames, not one sent twice.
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
    // Of every byte of the frame, its whole head with it: what one stream
    // sends twice of the same frame.
    std::uint64_t whole = 0;
};

// The mark of a frame (its 40-byte head and payload, length bytes): the
// payload as long as its head says, within length. A block shorter than a
// head is marked by its bytes.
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
    // A resend did not go on from what was taken: the file misses frames.
    // Asked at the end of the data, also of a resend that never reached
    // what was taken.
    bool missed() const { return m_missed || (m_phase == phase::seeking && m_unknown > 0); }
    // Whether a key picture was taken, and where a resume asks from.
    bool has_key() const { return m_key; }
    std::uint64_t resume_from() const { return m_from; }
    // The time of the last frame taken (0 when none was).
    std::uint64_t last_time() const { return m_last_time; }

private:
    enum class phase { live, seeking, following };
    static int kind(char type) { return type == 'A' ? 1 : 0; }
    // The marks by digest, for find.
    void make_index();
    // Following from the places after those the frame was taken at: false
    // when it was taken nowhere.
    bool find(std::uint64_t digest);
    // The stream begins again with a frame taken: following from there;
    // false (and no resend) when it was taken nowhere.
    bool follow_again(std::uint64_t digest);
    void end_resend();

    std::vector<std::uint64_t> m_marks;  // the digests of the latest frames taken, in order
    // While a resend is matched: each mark with its place, by mark.
    std::vector<std::pair<std::uint64_t, std::size_t>> m_index;
    phase m_phase = phase::live;
    // Seeking: the frames passed over since the restart.
    std::size_t m_unknown = 0;
    // Following: where among the marks the resend's next frame is looked
    // for (one past the end: the resend has reached it).
    std::vector<std::size_t> m_places;
    bool m_missed = false;
    // The first frame, and the last one of each kind, that came since the
    // last restart.
    bool m_first_seen = false;
    frame_mark m_first;
    bool m_seen[2] = {false, false};
    frame_mark m_last_seen[2];
    bool m_key = false;
    std::uint64_t m_from = 0;
    std::uint64_t m_last_time = 0;
};

}  // namespace wjdl
