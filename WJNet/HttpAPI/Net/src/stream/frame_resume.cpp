/*
 * Records, for pictures and for sound, the latest time taken and how many frames had it, then
 * matches a resent stream against that record until one frame is new.
 */
#include "HttpAPI/Net/src/stream/frame_resume.h"

namespace wj {

void frame_resume::restart()
{
    m_picture.again = 0;
    m_sound.again = 0;
    m_repeating = !empty();
}

bool frame_resume::repeats(char type, std::uint64_t time)
{
    if (!m_repeating)
        return false;
    kind& k = of(type);
    if (k.any && time < k.time)
        return true;
    // Example: two pictures taken at time 5; after restart the next two pictures at 5 repeat, and
    // a third one at 5 ends the repeat.
    if (k.any && time == k.time && k.again < k.at_time) {
        ++k.again;
        return true;
    }
    m_repeating = false;
    return false;
}

void frame_resume::take(char type, std::uint64_t time)
{
    kind& k = of(type);
    if (k.any && time < k.time)
        return;
    if (k.any && time == k.time) {
        ++k.at_time;
        return;
    }
    k.any = true;
    k.time = time;
    k.at_time = 1;
}

}  // namespace wj
