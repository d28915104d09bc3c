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
    m.number = static_cast<std::uint32_t>(le(frame + 8, 4));
    m.time = le(frame + 16, 8);
    const std::size_t payload = std::min<std::size_t>(le(frame + 12, 4), length - kHead);
    m.digest = digest_of(mix(mix(1, static_cast<std::uint8_t>(m.type)), m.time), frame + kHead, payload);
    m.whole = digest_of(mix(m.digest, 2), frame, kHead);
    return m;
}

std::uint64_t frame_resume::key_of(const frame_mark& frame)
{
    return mix(mix(frame.digest, 3), frame.number);
}

void frame_resume::restart()
{
    end_resend();
    m_first_seen = m_second_seen = m_first_again = false;
    m_seen[0] = m_seen[1] = false;
    begin_resend();
}

void frame_resume::begin_resend()
{
    end_resend();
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

void frame_resume::end_resend()
{
    m_phase = phase::live;
    m_unknown = 0;
    m_places.clear();
    m_index.clear();
    m_index.shrink_to_fit();
}

void frame_resume::places_of(std::uint64_t key, std::vector<std::size_t>& places) const
{
    places.clear();
    auto end = std::upper_bound(m_index.begin(), m_index.end(), std::make_pair(key, ~std::size_t(0)));
    for (auto it = end; it != m_index.begin() && places.size() < kMaxPlaces;) {
        --it;
        if (it->first != key)
            break;
        places.push_back(it->second + 1);
    }
}

bool frame_resume::find(std::uint64_t key)
{
    places_of(key, m_places);
    return !m_places.empty();
}

bool frame_resume::reached_end() const
{
    return std::find(m_places.begin(), m_places.end(), m_marks.size()) != m_places.end();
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
    const bool second_again = m_second_seen && same(m_second, frame);
    if (!m_first_seen) {
        m_first_seen = true;
        m_first = frame;
    } else if (!m_second_seen && !same(m_first, frame)) {
        m_second_seen = true;
        m_second = frame;
    }
    // The stream begins again: a resend of what this stream sent, matched
    // against what was taken (its own frames taken among them) as any
    // resend is. When the stream's first frame is also the last one of its
    // kind, it may as well be that frame sent twice: it is passed over and
    // the next frame tells, the stream's second one (it began again) or
    // another (it goes on).
    if (m_first_again && !same_again) {
        m_first_again = false;
        if (second_again)
            begin_resend();
    }
    if (begins_again && same_again) {
        m_first_again = true;
        return true;
    }
    if (begins_again)
        begin_resend();
    // A frame sent twice in a row is the frame that came just before,
    // whatever became of it: it changes nothing, unless a resend sends
    // it where it is the frame taken next (its like came last by kind, but
    // not last in the stream).
    const std::uint64_t key = key_of(frame);
    switch (m_phase) {
    case phase::live:
        return same_again;
    case phase::seeking:
        if (same_again)
            return true;
        if (find(key))
            m_phase = phase::following;
        else
            ++m_unknown;
        return true;
    case phase::following:
        break;
    }
    // Each place followed either has reached the end of what was taken
    // (this frame would be the first new one there) or is followed on when
    // the frame taken there is this one.
    const bool reached = reached_end();
    std::size_t kept = 0;
    for (const std::size_t at : m_places)
        if (at < m_marks.size() && m_marks[at] == key)
            m_places[kept++] = at + 1;
    if (kept > 0) {
        // At one place the frame is one taken, at another the first new
        // one: frames alike in mark and number cannot tell which. It is
        // passed over (never written twice), and the file may miss it.
        m_places.resize(kept);
        if (reached) {
            m_missed = true;
            if (!reached_end())
                m_places.push_back(m_marks.size());
        }
        return true;
    }
    if (same_again)
        return true;
    if (reached) {
        // A frame taken, sent again after the end of what was taken: passed
        // over (never written twice); what comes next is new unless it was
        // taken too. Should it be a new one alike in mark and number, the
        // file misses it.
        if (find(key)) {
            m_missed = true;
            m_places.assign(1, m_marks.size());
            return true;
        }
        end_resend();
        return false;
    }
    // The resend left what was taken: it goes on where this frame was
    // taken, or it brought one that the file lacks between two it holds.
    if (!find(key)) {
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
    m_marks.push_back(key_of(frame));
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
