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


void frame_resume::restart()
{
    begin_resend();
    m_first_seen = m_second_seen = m_first_again = false;
    m_seen[0] = m_seen[1] = false;
    m_next_joined = false;
}

void frame_resume::begin_resend()
{
    settle(false);
    end_resend();
    if (m_marks.empty())
        return;
    m_phase = phase::seeking;
    make_index();
    // Numbers taken that went back within a kind were not kept by the
    // device: they tell nothing of what it sends again.
    m_numbers_are = m_count_on ? numbers::unshown : numbers::anew;
}

void frame_resume::begin_again(const frame_mark& frame)
{
    // What came before of the other kind is not the frame before in the
    // stream sent again; its first frame is, when of that kind.
    const int other = 1 - kind(frame.type);
    m_seen[other] = kind(m_first.type) == other;
    m_last_seen[other] = m_first;
    m_next_joined = false;
    begin_resend();
}

// A device's numbers count on past 2^32, from 0 again: the count nearest
// `ref` whose low 32 bits are `number`. Counts start at kCountBase, so that
// they stay far above 0 however often a resend goes back.
std::uint64_t frame_resume::count_of(std::uint64_t ref, std::uint32_t number)
{
    const auto step = static_cast<std::int32_t>(number - static_cast<std::uint32_t>(ref));
    return ref + static_cast<std::uint64_t>(static_cast<std::int64_t>(step));
}

void frame_resume::make_index()
{
    m_index.clear();
    m_index.reserve(m_marks.size());
    m_number_index.clear();
    m_number_index.reserve(m_marks.size());
    // Each kind's numbers as counts, in the order taken.
    bool counted[2] = {false, false};
    for (int k = 0; k < 2; ++k)
        m_count_ref[k] = kCountBase;
    for (std::size_t i = 0; i < m_marks.size(); ++i) {
        m_index.emplace_back(m_marks[i], i);
        const int k = m_kinds[i] & kKindBit;
        m_count_ref[k] = counted[k] ? count_of(m_count_ref[k], m_numbers[i]) : kCountBase + m_numbers[i];
        counted[k] = true;
        m_number_index.emplace_back(std::uint64_t(k) << kKindShift | m_count_ref[k], i);
    }
    // The gaps a frame not taken may lie in: before what was taken, after
    // it, and before each frame not shown to have come right after the one
    // taken before it.
    const std::size_t n = m_marks.size();
    m_next_open.assign(n + 1, static_cast<std::uint32_t>(n));
    for (std::size_t g = n; g-- > 0;)
        m_next_open[g] = g == 0 || !(m_kinds[g] & kJoinedBit) ? static_cast<std::uint32_t>(g) : m_next_open[g + 1];
    std::sort(m_index.begin(), m_index.end());
    std::sort(m_number_index.begin(), m_number_index.end());
}

void frame_resume::go_on()
{
    if (missed())
        m_missed = true;
    end_resend();
    m_next_joined = false;
}

void frame_resume::lost_for_sure(gap where)
{
    if (where == gap::between)
        m_missed = true;
    else
        m_gone = true;
}

void frame_resume::lost(reading by, gap where)
{
    const int w = where == gap::after ? 0 : 1;
    if (by == reading::marks) {
        if (m_numbers_are == numbers::anew)
            lost_for_sure(where);
        else
            m_if_marks[w] = true;
    } else if (m_numbers_are == numbers::kept) {
        lost_for_sure(where);
    } else if (m_numbers_are == numbers::unshown) {
        m_if_numbers[w] = true;
    }
}

void frame_resume::numbers_shown()
{
    m_numbers_are = numbers::kept;
    for (int w = 0; w < 2; ++w)
        if (m_if_numbers[w])
            lost_for_sure(w == 0 ? gap::after : gap::between);
    m_if_numbers[0] = m_if_numbers[1] = false;
}

void frame_resume::numbers_say_nothing()
{
    m_numbers_are = numbers::anew;
    for (int w = 0; w < 2; ++w)
        if (m_if_marks[w])
            lost_for_sure(w == 0 ? gap::after : gap::between);
    m_if_marks[0] = m_if_marks[1] = false;
    m_if_numbers[0] = m_if_numbers[1] = false;
}

void frame_resume::settle(bool for_good)
{
    if (m_phase == phase::live)
        return;
    const int after = 0, between = 1;
    // Frames after what was taken that one reading said were new: while
    // neither was shown wrong, both count; numbers shown kept make what the
    // marks alone said nothing.
    if (m_if_numbers[after] || (m_if_marks[after] && m_numbers_are != numbers::kept))
        m_gone = true;
    m_if_marks[after] = m_if_numbers[after] = false;
    // A frame the file lacks between two it holds, said by a reading this
    // resend did not show right or wrong, waits for a later one to show
    // whether the device keeps its numbers.
    if (m_numbers_are == numbers::kept) {
        m_if_marks[between] = false;
        if (m_if_numbers[between])
            m_missed = true;
        m_if_numbers[between] = false;
    }
    if (for_good && m_gone)
        m_missed = true;
    m_gone = false;
}

void frame_resume::end_resend()
{
    m_phase = phase::live;
    m_unknown = 0;
    m_places_cut = false;
    m_places.clear();
    m_index.clear();
    m_index.shrink_to_fit();
    m_number_index.clear();
    m_number_index.shrink_to_fit();
    m_next_open.clear();
    m_next_open.shrink_to_fit();
    m_numbers_are = numbers::unshown;
    m_numbers_at = -1;
    m_counted[0] = m_counted[1] = false;
    m_gone = false;
    m_if_marks[0] = m_if_numbers[0] = false;
}

bool frame_resume::find(std::uint64_t digest)
{
    m_places.clear();
    auto end = std::upper_bound(m_index.begin(), m_index.end(), std::make_pair(digest, ~std::size_t(0)));
    for (auto it = end; it != m_index.begin();) {
        --it;
        if (it->first != digest)
            break;
        if (m_places.size() == kMaxPlaces) {
            // More places than are followed: the marks cannot show where
            // the resend goes on.
            m_places_cut = true;
            break;
        }
        m_places.push_back(it->second + 1);
    }
    return !m_places.empty();
}

bool frame_resume::taken_next(const frame_mark& frame) const
{
    if (m_phase != phase::following)
        return false;
    for (const std::size_t at : m_places)
        if (at < m_marks.size() && m_marks[at] == frame.digest && m_numbers[at] == frame.number)
            return true;
    return false;
}

bool frame_resume::reached_end() const
{
    return std::find(m_places.begin(), m_places.end(), m_marks.size()) != m_places.end();
}

bool frame_resume::missed() const
{
    const bool resending = m_phase != phase::live;
    const bool kept = resending && m_numbers_are == numbers::kept;
    if (m_missed || m_if_numbers[1] || (m_if_marks[1] && !kept))
        return true;
    if (!resending)
        return false;
    if (m_gone)
        return true;
    // Not shown to reach the end of what was taken, though frames came.
    const bool marks_short =
        (m_phase == phase::seeking && m_unknown > 0) || (m_phase == phase::following && !reached_end());
    // Places were left unfollowed: unless the numbers decide, the place
    // followed may not be where the resend goes on.
    if (m_places_cut && m_numbers_are != numbers::kept)
        return true;
    switch (m_numbers_are) {
    case numbers::anew:
        return marks_short;
    case numbers::kept:
        return m_numbers_at < static_cast<long long>(2 * m_marks.size());
    case numbers::unshown:
        break;
    }
    return marks_short || m_if_marks[0] || m_if_numbers[0];
}

frame_resume::by_marks frame_resume::follow_marks(std::uint64_t digest)
{
    if (m_phase == phase::seeking) {
        if (find(digest))
            m_phase = phase::following;
        else
            ++m_unknown;
        return by_marks::passed;
    }
    // Each place followed either has reached the end of what was taken
    // (this frame would be the first new one there) or is followed on when
    // the frame taken there has this mark.
    const bool reached = reached_end();
    std::size_t kept = 0;
    for (const std::size_t at : m_places)
        if (at < m_marks.size() && m_marks[at] == digest)
            m_places[kept++] = at + 1;
    if (kept > 0) {
        m_places.resize(kept);
        if (!reached)
            return by_marks::passed;
        // At one place the frame is one taken, at another the first new
        // one: the marks cannot tell which. The place at the end is kept,
        // beyond the frame passed over.
        if (!reached_end())
            m_places.push_back(m_marks.size());
        return by_marks::either;
    }
    if (reached) {
        // Where the file lacks frames between frames it holds, a place
        // dropped on the way (its next frame taken was not this one) may be
        // where the resend goes on, across the frames lacked: a frame taken
        // anywhere may then be one taken, and is passed over; so it is once
        // places were left unfollowed (the resend may still be inside what
        // was taken).
        if ((m_missed || m_if_marks[1] || m_if_numbers[1] || m_places_cut) && find(digest)) {
            m_places.push_back(m_marks.size());
            return by_marks::either;
        }
        m_places.assign(1, m_marks.size());
        return by_marks::fresh;
    }
    // The resend left what was taken: it goes on where this frame was
    // taken, or it brought one that the file lacks between two it holds.
    if (find(digest))
        return by_marks::passed;
    m_phase = phase::seeking;
    m_unknown = 0;
    return by_marks::lacking;
}

frame_resume::by_number frame_resume::read_number(const frame_mark& frame)
{
    if (m_numbers_are == numbers::anew)
        return by_number::nothing;
    const int k = kind(frame.type);
    // A stream's numbers count on, kind by kind; numbers that do not are
    // no count.
    const std::uint64_t count = count_of(m_counted[k] ? m_counted_last[k] : m_count_ref[k], frame.number);
    if (m_counted[k] && count <= m_counted_last[k]) {
        numbers_say_nothing();
        return by_number::nothing;
    }
    m_counted[k] = true;
    m_counted_last[k] = count;
    const std::uint64_t key = std::uint64_t(k) << kKindShift | count;
    auto it = std::lower_bound(m_number_index.begin(), m_number_index.end(), std::make_pair(key, std::size_t(0)));
    bool numbered = false;
    for (; it != m_number_index.end() && it->first == key; ++it) {
        numbered = true;
        const long long at = 2 * static_cast<long long>(it->second) + 2;
        if (at > m_numbers_at && m_marks[it->second] == frame.digest) {
            m_numbers_at = at;
            if (m_numbers_are != numbers::kept)
                numbers_shown();
            return by_number::taken;
        }
    }
    // The number of a frame taken, but not that frame, or not in turn.
    if (numbered) {
        numbers_say_nothing();
        return by_number::nothing;
    }
    const std::size_t n = m_marks.size();
    // A number not taken: the frame lies between the frames taken of its
    // kind with the numbers next below and above it (gap q: just before
    // the frame taken at place q; gap 0 before what was taken, gap n after
    // all n frames; anywhere when none of its kind was taken), and after
    // the frame last read. Below the numbers kept it may be one taken long
    // ago.
    const bool higher = it != m_number_index.end() && (it->first >> kKindShift) == std::uint64_t(k);
    const bool lower = it != m_number_index.begin() && ((it - 1)->first >> kKindShift) == std::uint64_t(k);
    if (!lower && m_evicted)
        return by_number::nothing;
    std::size_t gap_min = lower ? (it - 1)->second + 1 : 0;
    if (m_numbers_at >= 0)
        gap_min = std::max(gap_min, static_cast<std::size_t>(m_numbers_at / 2));
    const std::size_t gap_max = higher ? it->second : n;
    // A device that keeps its numbers sends again in the order it sent: a
    // frame lies between no two frames a resend brought one right after the
    // other (the frame taken last, by its mark and number, and the one it
    // took next).
    if (gap_min > gap_max || m_next_open[gap_min] > gap_max) {
        numbers_say_nothing();
        return by_number::nothing;
    }
    m_numbers_at = 2 * static_cast<long long>(gap_min) + 1;
    // Before what was taken, or between its first frames and the first of
    // its kind: taken as before (the first sending would have sent it).
    if (gap_min == 0)
        return by_number::before;
    if (gap_min == n)
        return by_number::after;
    // Between frames taken, or after all of them: the number does not say
    // which (the other kind's frames have numbers of their own).
    return gap_max < n ? by_number::lacked : by_number::unplaced;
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
        if (second_again) {
            // It began again: its first frame, passed over above, is the
            // resend's first (it came before, so it is no new frame).
            begin_again(frame);
            if (m_phase != phase::live && !follows(m_first))
                lost_for_sure(gap::after);
        }
    }
    if (begins_again && same_again) {
        m_first_again = true;
        return true;
    }
    if (begins_again)
        begin_again(frame);
    // A frame sent twice in a row is the frame that came just before,
    // whatever became of it: it changes nothing, unless a resend sends it
    // where it is the frame taken next (its like came last by kind, but not
    // last in the stream: the stream began again after it).
    if (m_phase == phase::live || (same_again && !taken_next(frame)))
        return same_again;
    return follows(frame);
}

bool frame_resume::follows(const frame_mark& frame)
{
    // Whether this frame came right after the frame taken last (a new one
    // is taken so), and whether the next one does: this frame is, read by
    // its mark and number, the frame taken last.
    const bool joined = m_next_joined;
    const by_number number = read_number(frame);
    const bool at_last =
        number == by_number::taken && m_numbers_at == 2 * static_cast<long long>(m_marks.size());
    const bool passed = decide(frame, number);
    m_next_joined = passed ? at_last : joined;
    return passed;
}

bool frame_resume::decide(const frame_mark& frame, by_number number)
{
    const by_marks marks = follow_marks(frame.digest);
    const gap marks_gap = marks == by_marks::lacking ? gap::between : gap::after;
    if (number == by_number::nothing || m_numbers_are == numbers::anew) {
        // The marks decide.
        if (marks == by_marks::either || marks == by_marks::lacking)
            lost_for_sure(marks_gap);
        return marks != by_marks::fresh;
    }
    if (m_numbers_are == numbers::kept) {
        // The numbers decide. A frame they say the file lacks, that the
        // marks take for the frame taken next, is missing only if the
        // numbers are still read so when the resend ends.
        if (number == by_number::after)
            return false;
        if ((number == by_number::lacked || number == by_number::unplaced) && marks == by_marks::passed)
            m_if_numbers[1] = true;
        else if (number == by_number::lacked || number == by_number::unplaced)
            lost_for_sure(gap::between);
        else if (marks != by_marks::passed)
            lost(reading::marks, marks_gap);
        return true;
    }
    // Neither shown: new only where both say so.
    if (marks == by_marks::fresh && number == by_number::after)
        return false;
    if (marks != by_marks::passed)
        lost(reading::marks, marks_gap);
    if (number == by_number::after)
        lost(reading::numbers, gap::after);
    else if (number == by_number::lacked || number == by_number::unplaced)
        lost(reading::numbers, gap::between);
    return true;
}

void frame_resume::take(const frame_mark& frame)
{
    // Only a new frame is taken, once a resend has ended. A resend whose
    // numbers were shown not kept gives what it takes numbers that say
    // nothing of another stream's.
    if (m_phase != phase::live) {
        if (m_numbers_are == numbers::anew)
            m_count_on = false;
        settle(true);
        end_resend();
    }
    if (m_marks.size() >= kMaxMarks) {
        const auto half = static_cast<std::ptrdiff_t>(kMaxMarks / 2);
        m_marks.erase(m_marks.begin(), m_marks.begin() + half);
        m_numbers.erase(m_numbers.begin(), m_numbers.begin() + half);
        m_kinds.erase(m_kinds.begin(), m_kinds.begin() + half);
        m_evicted = true;
    }
    const int k = kind(frame.type);
    if (m_taken_kind[k] && static_cast<std::int32_t>(frame.number - m_last_number[k]) <= 0)
        m_count_on = false;
    m_taken_kind[k] = true;
    m_last_number[k] = frame.number;
    m_marks.push_back(frame.digest);
    m_numbers.push_back(frame.number);
    m_kinds.push_back(static_cast<std::uint8_t>(k | (m_next_joined ? kJoinedBit : 0)));
    m_next_joined = false;
    m_last_time = frame.time;
    if (k != 0)
        return;
    if (frame.type == 'I' || frame.type == 'V') {
        m_key = true;
        m_from = frame.time;
    } else if (m_key && frame.time < m_from) {
        m_from = frame.time;
    }
}

}  // namespace wjdl
