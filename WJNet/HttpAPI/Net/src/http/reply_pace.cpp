/*
 * Bounds a reply by its pace without a clock of its own: reply_share gives the bytes a span must
 * bring, reply_progressed restarts the span at the receive completing that share, and
 * reply_deadline ends the reply one span after the span began.
 */
#include "HttpAPI/Net/src/http/reply_pace.h"

#include <limits>

namespace wj {

std::uint64_t reply_share(const reply_pace& pace)
{
    if (pace.fair_rate == 0 || pace.span.count() <= 0)
        return 0;
    const std::uint64_t ms = static_cast<std::uint64_t>(pace.span.count());
    if (pace.fair_rate > std::numeric_limits<std::uint64_t>::max() / ms)
        return std::numeric_limits<std::uint64_t>::max();
    // For example, 1000 bytes a second over a 250 ms span gives 250, while 1 byte a second over
    // 500 ms gives 0, which is raised to 1.
    const std::uint64_t share = pace.fair_rate * ms / 1000u;
    return share == 0 ? 1 : share;
}

reply_progress reply_progressed(const reply_pace& pace, reply_progress p, std::uint64_t n,
                                std::chrono::steady_clock::time_point now)
{
    const std::uint64_t share = reply_share(pace);
    if (share == 0)
        return p;
    // A span's bytes stay below its share: the byte that completes it
    // begins the next span.
    if (p.bytes >= share || n >= share - p.bytes) {
        p.begun = now;
        p.bytes = 0;
    } else {
        p.bytes += n;
    }
    return p;
}

std::chrono::steady_clock::time_point reply_deadline(const reply_pace& pace, const reply_progress& p)
{
    using clock = std::chrono::steady_clock;
    if (pace.span.count() <= 0)
        return clock::time_point::max();
    if (p.begun > clock::time_point::max() - pace.span)
        return clock::time_point::max();
    return p.begun + std::chrono::duration_cast<clock::duration>(pace.span);
}

}  // namespace wj
