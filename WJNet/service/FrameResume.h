#pragma once
// What a download has taken of a recording, and the rule by which a stream
// that the device sends again from an earlier point (a resume after a
// break) goes on exactly after it, whatever the frames' times say. The
// private record download, the download by file and by time and the
// download stream client each keep one per file.
//
// The device sends a recording again in the order it sent it before, from
// some frame on. So a resend is what was taken from some place on (perhaps
// after frames from before what was taken), then what is new. Times play no
// part: a clock set back (after a power loss, or by the time service), a
// jump forward, frames of one time and sound stamped before or after its
// picture are all one to it. Two things tell where a resend is:
//
// - Its marks. A frame's mark is its type, its time and a digest of those
//   and of its payload. The places of a resend are found by the mark alone:
//   the first frame of the resend that was taken gives every place it was
//   taken at; each place is followed while the resend matches what was
//   taken there; one that has reached the end of what was taken makes the
//   next frame new. A resend that leaves what was taken is found again at
//   the place of the frame it goes on with. Where the file lacks frames
//   between frames it holds, a place left on the way may be the one the
//   resend goes on from, across the frames lacked: a frame taken somewhere
//   that the places followed take for new may be one taken, and is passed
//   over (the file is not whole already). Frames sent before the resend
//   reaches what was taken come before what the file holds (or after it,
//   with a gap): they are passed over. The marks are alone in this as long
//   as the places followed agree on each frame (all say it was taken, or
//   all that it is new), whatever the device's numbers: a device may number
//   each stream anew. They cannot tell the places apart where they
//   disagree: after a clock set back by whole seconds a still scene (a
//   covered or dark camera, an MJPEG camera's same picture) or silence
//   repeats the marks of earlier frames, and one place has reached the end
//   of what was taken while another still matches.
// - Its numbers, read as a device that keeps them gives them: a frame sent
//   again has the number it had (its head's; pictures count on by one,
//   sound by a count of its own). So a frame that comes with the mark and
//   the number of a frame taken is that frame; one with a number not taken
//   lies between the frames taken of its kind with the numbers next below
//   and above it: before what was taken, between frames taken (one the
//   file lacks), or after all of them; where frames of the other kind lie
//   between those two, the number does not say which (each kind counts on
//   its own), and before the first of its kind is taken as before. The
//   numbers are read so until the resend shows otherwise: a frame with the
//   number of a frame taken of its kind but not its mark, or out of turn
//   with the frames read before it, numbers that do not count on within
//   the stream, numbers taken that do not rise kind by kind or that a
//   resend whose numbers were shown not kept took, or a number that puts
//   its frame between two frames a resend brought one right after the
//   other (the frame taken last, by its mark and number, and the new frame
//   it took next: such a device sends again in the order it sent, and
//   numbers that coincide with those taken, as those of a device that
//   numbers each stream anew may, do not). Then the numbers say nothing
//   more of that resend and the marks decide.
//
// Once a frame of the resend came with the mark and number it was taken
// with, the numbers decide wherever they say something (the device keeps
// its numbers), and the marks only for frames of a kind none was taken of.
// While that has not been shown either way, a frame is new only if both
// say so and passed over otherwise: a frame is never written twice. A frame
// one of them says is new and that is passed over may be missing from the
// file.
//
// The file misses frames (missed, until it is cleared), and is not whole:
// - when a resend brings a frame the file lacks between frames it holds,
//   by the reading that decides. Said by a reading not yet shown right or
//   wrong, it waits for a later resend to show whether the device keeps its
//   numbers, and counts at the end of the data if none does; said by the
//   numbers shown kept of a frame the marks take for the frame taken next,
//   it counts if they are still read so when the resend ends;
// - when a frame that may be new is passed over and the stream then goes
//   on with new frames, or ends: the places followed by their marks
//   disagreed on it (and the numbers said nothing), or the marks and the
//   numbers did before the numbers were shown kept. Frames the numbers
//   said came before what was taken are passed over and cost nothing once
//   the numbers are shown kept;
// - when a stream ends (go_on, or the owner's look at the end of the data)
//   before its resend was shown to reach the end of what was taken though
//   it sent frames: they came after what was taken, with a gap before them
//   (a resend that begins right after the last frame taken cannot be told
//   from one with a gap), or from elsewhere, and were passed over. The
//   numbers, while not shown either way, say nothing of this: a device
//   that keeps them sends on to the end of what it holds, so a stream whose
//   last frame they put before the end of what was taken shows they are
//   not kept.
// A resend that breaks off before it took anything new costs nothing of
// what it passed over after what was taken: the next one sends it again.
//
// What nothing here tells apart (the frames and their heads are the same
// either way), and what the rule does with it:
// - A device whose numbers say nothing (it numbers each stream anew) and
//   whose resend begins outside what was taken (before its first frame, or
//   after its last, the first frame not taken too) with frames alike in
//   kind, time and bytes to frames taken (a still scene or silence before
//   or after them, repeated by a clock set back; a pack of silence like the
//   last one taken) is followed as if it sent those frames again: a frame
//   may be taken out of turn or twice, or passed over while the file is
//   said whole.
// - A device that numbers anew whose resend comes with the marks and the
//   numbers of frames taken at another place (its stream begins with the
//   number the stream that took them began with, and a still scene or
//   silence repeats their marks) is followed there, as a device that keeps
//   its numbers is: a frame may be passed over while the file is said
//   whole, or taken twice. Where what it sends parts from what was taken
//   there before its data ends, the file is said not whole.
// - A device whose resend brings numbers none was taken with without
//   showing they are new (its count runs on across its streams, or begins
//   a resend below the numbers taken) is not told from a device that keeps
//   its numbers and sends, from outside what was taken, frames alike to
//   those taken: its file is not said whole once such frames were passed
//   over, though none may be missing; where such a device sends again over
//   a still scene from right after what was taken, a frame may be taken
//   twice or out of turn (the file is not said whole).
// - A resend that leaves out the first frame after the last one taken and
//   goes on with the next is not told from one that sends them in turn.
//   When a later resend brings the frame left out and its mark is that of
//   the frame taken after it (silence twins), its number does not place it
//   there, the marks take it for that frame, and the file may be said whole
//   without it.
//
// The marks and numbers of the latest frames taken are kept (thirteen bytes
// each): up to kMaxMarks, then the older half is let go, so at least half
// as many; a resend from before them finds what was taken among them, and a
// number below them says nothing. Numbers count on past 2^32 (from 0
// again). A mark taken at more than kMaxPlaces places is followed at the
// latest of them: unless the numbers decide, a frame the places followed
// take for new that was taken anywhere is then passed over, and the file is
// not said whole.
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
    // The frames kept of what was taken (416 KiB, minutes of a recording).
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
    // the same frame again, or one that may have been taken): such a frame
    // is not taken. Any other frame is new, and then is to be taken.
    bool repeats(const frame_mark& frame);
    // The frame was taken (written, or passed over for good).
    void take(const frame_mark& frame);

    bool repeating() const { return m_phase != phase::live; }
    bool empty() const { return m_marks.empty(); }
    // A resend did not go on from what was taken, or may not have: the file
    // misses frames. Asked at the end of the data, also of a resend that
    // sent frames but was not shown to reach the end of what was taken.
    bool missed() const;
    // Whether a key picture was taken, and where a resume asks from.
    bool has_key() const { return m_key; }
    std::uint64_t resume_from() const { return m_from; }
    // The time of the last frame taken (0 when none was).
    std::uint64_t last_time() const { return m_last_time; }

private:
    enum class phase { live, seeking, following };
    // What the marks make of a frame of a resend: taken (or from before
    // what was taken), new, either (the places followed disagree), or one
    // the file lacks between two it holds (the resend left what was taken
    // and the frame was taken nowhere).
    enum class by_marks { passed, fresh, either, lacking };
    // What its number makes of it, read as a device that keeps its numbers
    // gives them: nothing, the frame taken with that number, one from
    // before or after what was taken, one the file lacks between two it
    // holds, or one of the last two (not taken, after the last of its kind
    // but not after the other kind's taken after it).
    enum class by_number { nothing, taken, before, after, lacked, unplaced };
    // Whether the resend's numbers are so read: not yet shown either way,
    // shown (a frame came with the mark and number it was taken with), or
    // not (they say nothing more).
    enum class numbers { unshown, kept, anew };
    // A frame that may be missing: one after what was taken (the next
    // resend sends it again unless the stream goes on with new frames), or
    // one between frames the file holds (missing for good).
    enum class gap { after, between };
    enum class reading { marks, numbers };

    static int kind(char type) { return type == 'A' ? 1 : 0; }
    // Frames from here on are matched against what was taken.
    void begin_resend();
    // The stream began again (this frame came as it did before).
    void begin_again(const frame_mark& frame);
    // The marks and the numbers by value, for find and read_number.
    void make_index();
    // Following from the places after those the frame was taken at: false
    // when it was taken nowhere.
    bool find(std::uint64_t digest);
    // Whether a place followed has reached the end of what was taken.
    bool reached_end() const;
    // Whether a place followed takes this frame next, mark and number.
    bool taken_next(const frame_mark& frame) const;
    by_marks follow_marks(std::uint64_t digest);
    // A frame of a resend, as repeats: whether it is passed over; decide
    // says so from its number's reading and its marks.
    bool follows(const frame_mark& frame);
    bool decide(const frame_mark& frame, by_number number);
    by_number read_number(const frame_mark& frame);
    // What a frame passed over costs if the reading that said it is new
    // (or lacking) is the right one.
    void lost(reading by, gap where);
    void lost_for_sure(gap where);
    void numbers_shown();
    void numbers_say_nothing();
    // The resend ends: for good (a new frame, or the end of what the device
    // sends), or because it begins again (what it passed over after what
    // was taken comes again). A reading that was never shown wrong counts.
    void settle(bool for_good);
    void end_resend();

    // Of the latest frames taken, in order: the digest of each, its number
    // and its kind, with whether a resend brought it right after the frame
    // taken before it (a frame with that one's mark and number).
    static constexpr std::uint8_t kKindBit = 1;
    static constexpr std::uint8_t kJoinedBit = 2;
    // Numbers as counts past 2^32 (count_of), keyed below the kind's bit.
    static constexpr std::uint64_t kCountBase = std::uint64_t(1) << 40;
    static constexpr int kKindShift = 48;
    static std::uint64_t count_of(std::uint64_t ref, std::uint32_t number);
    std::vector<std::uint64_t> m_marks;
    std::vector<std::uint32_t> m_numbers;
    std::vector<std::uint8_t> m_kinds;
    // The frame taken next would come right after the frame taken last.
    bool m_next_joined = false;
    // Frames were dropped from the front of those kept.
    bool m_evicted = false;
    // The numbers taken rose kind by kind (so far), none of them from a
    // resend whose numbers were shown not kept.
    bool m_count_on = true;
    bool m_taken_kind[2] = {false, false};
    std::uint32_t m_last_number[2] = {0, 0};

    phase m_phase = phase::live;
    // While a resend is matched: each digest with its place, and each kind
    // and number with its place, by value; the lowest and highest number
    // kept of each kind; for each gap (q: just before the frame taken at
    // place q), the first at or after it a frame not taken may lie in.
    std::vector<std::pair<std::uint64_t, std::size_t>> m_index;
    std::vector<std::pair<std::uint64_t, std::size_t>> m_number_index;
    std::vector<std::uint32_t> m_next_open;
    // The count of the last frame taken of each kind (count_of).
    std::uint64_t m_count_ref[2] = {kCountBase, kCountBase};
    // Seeking: the frames passed over since the restart.
    std::size_t m_unknown = 0;
    bool m_places_cut = false;  // a frame had more places than kMaxPlaces
    // Following: where among the marks the resend's next frame is looked
    // for (one past the end: the resend has reached it).
    std::vector<std::size_t> m_places;
    // The numbers: how they are read; where the last one read puts its
    // frame (-1: none yet; 0 before what was taken; 2p+2 at place p; 2q+1
    // lacking before place q; 2n+1 after all n frames taken); the last
    // number of each kind in the resend.
    numbers m_numbers_are = numbers::unshown;
    long long m_numbers_at = -1;
    bool m_counted[2] = {false, false};
    std::uint64_t m_counted_last[2] = {0, 0};
    // Frames after what was taken passed over for sure (gone unless the
    // resend begins again), and what may be lost if the marks or the
    // numbers are right: [0] frames after what was taken (of this resend),
    // [1] frames between (until a resend shows whether the device keeps
    // its numbers).
    bool m_gone = false;
    bool m_if_marks[2] = {false, false};
    bool m_if_numbers[2] = {false, false};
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
