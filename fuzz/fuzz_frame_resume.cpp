// The rule by which a download goes on after what it took when a device
// sends a recording again (service/FrameResume.h), against an oracle that
// knows what each session sent. The input describes a recording and the
// sessions that serve it, each value read from the next byte (zero once
// the input ends):
//   pictures a second (1-25), pictures (1-256, two bytes), what they show
//   and what follows them (changing, still or one picture; no sound, its
//   own, silence, two packs of silence of one time), clock steps (0-3, each
//   at a picture and by -4 to 4 whole seconds, set back when positive);
//   then sessions (1-6), each from a frame to a frame (two bytes each, the
//   last one to the end of the data), a frame sent twice in a row (right
//   after itself or after the next frame of the other kind) and whether it
//   is all sent twice over; then how the device numbers its streams (the
//   numbers the recording holds, anew from 0 or from 1 in each stream, or
//   on across its streams).
// The oracle aborts when a frame is taken twice or out of order, when the
// file is said whole while a frame is missing, or when it is not whole
// though every session after the first went on from inside what was sent
// before or from before it and each resend was told from every other place
// it may have come from (ResumeRuleUtil.h says when; a device that does not
// keep its numbers, whose resend nothing the rule sees tells, is held to
// none of it). Nothing of the input is dropped for its size: what is not
// read is not used.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "ResumeRuleUtil.h"

namespace {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    unsigned next() { return m_at < m_size ? m_data[m_at++] : 0; }
    unsigned next16() { return next() | next() << 8; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace rule = wjresume_rule;
    Bytes in(data, size);
    const uint32_t per_second = 1 + in.next() % 25;
    const uint32_t pictures = 1 + in.next16() % 256;
    const unsigned look = in.next();
    const rule::Scene scene = static_cast<rule::Scene>(look % 3);
    const rule::Sound sound = static_cast<rule::Sound>(look / 3 % 4);
    std::vector<rule::ClockStep> steps(in.next() % 4);
    for (rule::ClockStep& c : steps) {
        c.at = in.next16() % pictures;
        c.seconds = static_cast<int32_t>(in.next() % 9) - 4;
    }
    const std::vector<rule::Frame> frames = rule::frames_of(pictures, per_second, scene, sound, steps);
    const std::size_t n = frames.size();

    std::vector<rule::Session> sessions(1 + in.next() % 6);
    for (std::size_t j = 0; j < sessions.size(); ++j) {
        rule::Session& s = sessions[j];
        s.from = in.next16() % n;
        s.to = j + 1 == sessions.size() ? n : s.from + in.next16() % (n - s.from + 1);
        const unsigned extra = in.next();
        if (extra & 1) {
            s.twice = s.from + in.next16() % (n - s.from);
            // Twice in a row among the frames of its kind: after a frame of
            // the other kind at most.
            s.late = (extra & 2) && s.twice + 1 < n &&
                     (frames[s.twice].type == 'A') != (frames[s.twice + 1].type == 'A');
        }
        s.stream_twice = extra & 4;
    }

    const rule::Numbering numbering = rule::kNumberings[in.next() % std::size(rule::kNumberings)];

    const std::string fault = rule::fault_of(frames, sessions, numbering, rule::run(frames, sessions, numbering));
    if (!fault.empty()) {
        std::fprintf(stderr, "%u pictures, %u a second, scene %d, sound %d, %s; %s: %s\n", pictures, per_second,
                     static_cast<int>(scene), static_cast<int>(sound), rule::name_of(numbering),
                     rule::text_of(sessions).c_str(), fault.c_str());
        std::abort();
    }
    return 0;
}
