#pragma once
// What a download has taken of a recording, pictures and sound apart, and
// the rule by which a stream that is sent again from an earlier point (a
// resume asks from a second before the last key frame taken) goes on
// exactly after what was taken.
//
// The device sends the recording again in the order it sent it before, so
// the frames taken come again first: of each kind, every one up to the
// latest taken of that kind. A frame repeats one taken when it is older
// than the latest taken of its kind, or as old and not yet past as many
// frames of that time as were taken (frames of one kind may share a time).
// The first frame of either kind that does not repeat ends the repeat:
// every later frame of the stream is new. The kinds are judged apart, since
// sound is stamped apart from the pictures it comes between (before or
// after them). That is exact when the device sends again every frame that
// shares the latest time of its kind, as it does from a second before the
// last key picture (pictures; sound stamped within a second of them).
//
// Threads: none of its own; its owner says who touches it.
#include <cstdint>

namespace wj {

class frame_resume {
public:
    // Frames from here on may repeat what was taken (a connection the
    // device serves from an earlier point): they are checked until one
    // does not.
    void restart();
    // What came from here on is new (the device began something else).
    void go_on() { m_repeating = false; }
    // Nothing was taken (the next file, or the end of the data).
    void clear() { *this = frame_resume{}; }

    // Whether the frame ('A' sound, any other type a picture) at time
    // repeats one taken; once one does not, no later frame does.
    bool repeats(char type, std::uint64_t time);
    // The frame was taken (written, or passed over for good).
    void take(char type, std::uint64_t time);

    bool repeating() const { return m_repeating; }
    bool empty() const { return !m_picture.any && !m_sound.any; }
    // The latest time taken of the frame's kind (0 when none was).
    std::uint64_t latest(char type) const { return of(type).time; }

private:
    struct kind {
        bool any = false;
        std::uint64_t time = 0;     // the latest taken
        std::uint32_t at_time = 0;  // the frames taken with that time
        std::uint32_t again = 0;    // those that came again since the restart
    };
    static bool sound(char type) { return type == 'A'; }
    kind& of(char type) { return sound(type) ? m_sound : m_picture; }
    const kind& of(char type) const { return sound(type) ? m_sound : m_picture; }

    kind m_picture;
    kind m_sound;
    bool m_repeating = false;
};

}  // namespace wj
