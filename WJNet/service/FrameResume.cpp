#include "service/FrameResume.h"

#include <algorithm>
#include <cstring>

namespace wjdl {

namespace {

constexpr std::size_t kHead = 40;

std::uint64_t le(const std::uint8_t* p, std::size_t n)
{
    std::uint64_t v = 0;
    for (std::size_t i = n; i-- > 0;)
        v = (v << 8) | p[i];
    return v;
}

// One step of the digest: the value folded in, then mixed through
// (splitmix64's finaliser), so that every bit of each value reaches all.
std::uint64_t mix(std::uint64_t h, std::uint64_t value)
{
    h ^= value + 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

std::uint64_t digest_of(std::uint64_t h, const std::uint8_t* bytes, std::size_t n)
{
    h = mix(h, n);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        h = mix(h, le(bytes + i, 8));
    if (i < n)
        h = mix(h, le(bytes + i, n - i));
    return h;
}

}  // namespace

frame_mark frame_mark_of(const std::uint8_t* frame, std::size_t length)
{
    frame_mark m;
    if (!frame || length < kHead) {
        m.digest = digest_of(0, frame, frame ? length : 0);
        m.whole = m.digest;
        return m;
    }
    m.type = static_cast<char>(frame[4]);
    m.time = le(frame + 16, 8);
    const std::size_t payload = std::min<std::size_t>(le(frame + 12, 4), length - kHead);
    m.digest = digest_of(mix(mix(1, static_cast<std::uint8_t>(m.type)), m.time), frame + kHead, payload);
    m.whole = digest_of(mix(m.digest, 2), frame, kHead);
    return m;
}

void frame_resume::restart()
{
    end_resend();
    m_first_seen = false;
    m_seen[0] = m_seen[1] = false;
    if (m_marks.empty())
        return;
    m_phase = phase::seeking;
    make_index();
}

void frame_resume::make_index()
{
    m_index.clear();
    m_index.reserve(m_marks.size());
    for (std::size_t i = 0; i < m_marks.size(); ++i)
        m_index.emplace_back(m_marks[i], i);
    std::sort(m_index.begin(), m_index.end());
}

void frame_resume::go_on()
{
    if (missed())
        m_missed = true;
    end_resend();
}

bool frame_resume::follow_again(std::uint64_t digest)
{
    if (m_marks.empty())
        return false;
    if (m_index.empty())
        make_index();
    if (!find(digest)) {
        end_resend();
        return false;
    }
    m_phase = phase::following;
    return true;
}

void frame_resume::end_resend()
{
    m_phase = phase::live;
    m_unknown = 0;
    m_places.clear();
    m_index.clear();
    m_index.shrink_to_fit();
}

bool frame_resume::find(std::uint64_t digest)
{
    m_places.clear();
    auto end = std::upper_bound(m_index.begin(), m_index.end(),
                                std::make_pair(digest, ~std::size_t(0)));
    for (auto it = end; it != m_index.begin() && m_places.size() < kMaxPlaces;) {
        --it;
        if (it->first != digest)
            break;
        m_places.push_back(it->second + 1);
    }
    return !m_places.empty();
}

bool frame_resume::repeats(const frame_mark& frame)
{
    // The same frame as the last one of its kind; the stream's first frame
    // again (the stream begins again: what follows is matched from there).
    // Both within this stream: the same bytes, head and all.
    const auto same = [](const frame_mark& a, const frame_mark& b) {
        return a.digest == b.digest && a.whole == b.whole;
    };
    const int k = kind(frame.type);
    const bool same_again = m_seen[k] && same(m_last_seen[k], frame);
    m_seen[k] = true;
    m_last_seen[k] = frame;
    const bool begins_again = m_first_seen && same(m_first, frame);
    if (!m_first_seen) {
        m_first_seen = true;
        m_first = frame;
    }
    switch (m_phase) {
    case phase::live:
        return (begins_again && follow_again(frame.digest)) || same_again;
    case phase::seeking:
        if (find(frame.digest))
            m_phase = phase::following;
        else if (!same_again)
            ++m_unknown;
        return true;
    case phase::following:
        // The stream's first frame again, the same bytes: the stream
        // begins again, and is followed from where that frame was taken
        // (among frames alike in all but their heads, such as silence that
        // shares times, the places followed so far may hold its like).
        if (begins_again) {
            const std::vector<std::size_t> kept = m_places;
            if (find(frame.digest))
                return true;
            m_places = kept;
        }
        break;
    }
    // A place where the resend has reached the end of what was taken makes
    // this frame the first new one, unless another place still matches it
    // (it is then the same frame as one taken: it repeats).
    bool reached_end = false;
    bool matches = false;
    for (const std::size_t at : m_places) {
        if (at == m_marks.size())
            reached_end = true;
        else if (m_marks[at] == frame.digest)
            matches = true;
    }
    if (matches) {
        std::size_t kept = 0;
        for (const std::size_t at : m_places)
            if (at < m_marks.size() && m_marks[at] == frame.digest)
                m_places[kept++] = at + 1;
        m_places.resize(kept);
        return true;
    }
    if (same_again)
        return true;
    if (reached_end) {
        if (begins_again && follow_again(frame.digest))
            return true;
        end_resend();
        return false;
    }
    // The resend left what was taken: it goes on where this frame was
    // taken, or it brought one that the file lacks between two it holds.
    if (!find(frame.digest)) {
        m_missed = true;
        m_phase = phase::seeking;
        m_unknown = 0;
    }
    return true;
}

void frame_resume::take(const frame_mark& frame)
{
    // Only a new frame is taken, once a resend has ended.
    if (m_phase != phase::live)
        end_resend();
    if (m_marks.size() >= kMaxMarks)
        m_marks.erase(m_marks.begin(), m_marks.begin() + static_cast<std::ptrdiff_t>(kMaxMarks / 2));
    m_marks.push_back(frame.digest);
    m_last_time = frame.time;
    if (kind(frame.type) != 0)
        return;
    if (frame.type == 'I' || frame.type == 'V') {
        m_key = true;
        m_from = frame.time;
    } else if (m_key && frame.time < m_from) {
        m_from = frame.time;
    }
}

}  // namespace wjdl
