#pragma once
// Recordings as a device serves them to a download that breaks off and is
// resumed: pictures with or without sound, the places and the number of
// breaks, the sessions they make and the second each session asks from,
// and the frame numbers a file holds as runs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "FakeMediaStream.h"
#include "ServiceTestUtil.h"

namespace wjresume_test {

using wjsvc_test::Bytes;
using wjsvc_test::get32;

// The sound of a recording: none; a sound frame after each picture,
// stamped 10 to 20 ms before that picture, or 60 ms after it (after the
// next picture's time); or pictures in pairs that share a time, each
// followed by a sound frame, the two of a pair stamped alike too, with
// sound of their own or of silence (every sound frame the same bytes, as
// from a device without a microphone: the two of a pair alike in all but
// their heads).
enum class Sound { none, before, after, shared, silence };

// A recording as a device serves it: pictures 40 ms apart from base (or
// in pairs 80 ms apart), a key picture every 25 (one a second, or about
// that), each of two packets, with its sound; the frames numbered in the
// order sent. From picture set_back on (counted from 0), the device's clock
// was set back: those pictures and their sound are stamped kSetBackUs
// earlier. A still scene (a covered camera, its microphone silent): each
// picture the bytes of its place in its second, its sound silence, so that
// after the set-back the pictures and their sound are alike in kind, time
// and bytes to those three seconds before. A request is answered from the
// first frame at or after the whole second it asks for.
struct Recording {
    static constexpr std::size_t kKeyEvery = 25;
    static constexpr uint64_t kSetBackUs = 3000000;
    static constexpr std::size_t kNever = ~std::size_t(0);

    std::vector<Bytes> frames;
    std::vector<std::size_t> pictures;  // where each picture is among the frames

    explicit Recording(uint64_t base, Sound sound = Sound::none, uint32_t count = 100, std::size_t set_back = kNever,
                       bool still = false)
    {
        for (uint32_t i = 0; i < count; ++i) {
            const bool pairs = sound == Sound::shared || sound == Sound::silence;
            const uint64_t at = base + (pairs ? i / 2 * 80000ull : i * 40000ull) -
                                (i >= set_back ? kSetBackUs : 0);
            pictures.push_back(frames.size());
            add(i % kKeyEvery == 0 ? 'I' : 'P', at, 1400 + i % 5 * 60);
            if (still) {
                // The bytes of its place in its second (a video payload keeps
                // its start code and NAL head).
                Bytes& f = frames.back();
                for (std::size_t b = 45; b < f.size(); ++b)
                    f[b] = static_cast<uint8_t>((i % kKeyEvery * 31 + b * 7) & 0xff);
            }
            if (sound == Sound::before)
                add('A', at - (10 + i % 3 * 5) * 1000ull, 160, still);
            else if (sound == Sound::after)
                add('A', at + 60000, 160, still);
            else if (pairs)
                add('A', at + 20000, 160, sound == Sound::silence || still);
        }
    }
    // A recording without pictures: count sound frames 20 ms apart.
    static Recording sound_only(uint64_t base, uint32_t count)
    {
        Recording rec(base, Sound::none, 0);
        for (uint32_t i = 0; i < count; ++i)
            rec.add('A', base + i * 20000ull, 160 + i % 3 * 8);
        return rec;
    }
    void add(char type, uint64_t at, uint32_t payload, bool silent = false)
    {
        frames.push_back(wjfake::make_frame(type, static_cast<uint32_t>(frames.size() + 1), at, payload));
        if (silent)
            std::fill(frames.back().begin() + 40, frames.back().end(), uint8_t(0xD5));
    }
    uint64_t time_of(std::size_t i) const { return get64(&frames[i][16]); }
    // Frame i as a device that numbers each stream anew sends it in a
    // stream that began at frame `from`: numbered from 1 in the order sent.
    Bytes numbered_anew(std::size_t i, std::size_t from) const
    {
        Bytes f = frames[i];
        const uint32_t number = static_cast<uint32_t>(i - from + 1);
        for (int b = 0; b < 4; ++b)
            f[8 + b] = static_cast<uint8_t>(number >> (8 * b));
        return f;
    }
    // Where a resume asks from once frames up to frame i were written: the
    // earliest time among the pictures from the last key picture sent at or
    // before it on; false when no key picture was.
    bool resume_from(std::size_t i, uint64_t& at) const
    {
        std::size_t key = kNever;
        for (std::size_t p = 0; p < pictures.size() && pictures[p] <= i; p += kKeyEvery)
            key = p;
        if (key == kNever)
            return false;
        at = time_of(pictures[key]);
        for (std::size_t p = key; p < pictures.size() && pictures[p] <= i; ++p)
            at = std::min(at, time_of(pictures[p]));
        return true;
    }
    // Where a device that seeks by its index of key pictures by time
    // answers a request from second_us: the key picture of the first time
    // at or after it, the later of two of one time (a key picture of a time
    // replaces the one before it in such an index).
    std::size_t key_at(uint64_t second_us) const
    {
        std::size_t at = frames.size();
        for (std::size_t p = 0; p < pictures.size(); p += kKeyEvery) {
            const uint64_t t = time_of(pictures[p]);
            if (t >= second_us && (at == frames.size() || t <= time_of(at)))
                at = pictures[p];
        }
        return at;
    }
    std::size_t first_at(uint64_t second_us) const
    {
        std::size_t i = 0;
        while (i < frames.size() && get64(&frames[i][16]) < second_us)
            ++i;
        return i;
    }
    uint32_t bytes() const
    {
        uint32_t n = 0;
        for (const Bytes& f : frames)
            n += static_cast<uint32_t>(f.size());
        return n;
    }
    static uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }
};

struct RecordingKind {
    const char* name;
    Sound sound;
};

const RecordingKind kRecordings[] = {{"pictures only", Sound::none},
                                     {"sound stamped before its picture", Sound::before},
                                     {"sound stamped after the next picture", Sound::after},
                                     {"pictures and sound sharing times", Sound::shared},
                                     {"pictures and silence sharing times", Sound::silence}};

// Where a connection or session breaks off (in a recording of 100
// pictures): after the frames that follow
// a picture (its sound, if any), after the picture itself, or after the
// frames that follow it with the next picture cut short.
enum class Place { group, picture, cut };

struct BreakPoint {
    const char* name;
    std::size_t picture;
    Place place;
    bool needs_sound;
};

const BreakPoint kBreakPoints[] = {{"between picture groups", 24, Place::group, false},
                                   {"inside a frame", 37, Place::cut, false},
                                   {"after a picture mid-group", 37, Place::picture, false},
                                   {"right after a key frame", 50, Place::picture, false},
                                   {"after a sound frame", 37, Place::group, true},
                                   {"after the last key frame", 85, Place::group, false}};

// How often the download breaks off: once; twice, the second time at the
// same kind of place a second later (or just before the end); or twice,
// the second session breaking off before the next key frame (with nothing
// new, or only the rest of the broken picture group, or all but the end).
enum class Breaks { once, twice, early };

const Breaks kBreakCounts[] = {Breaks::once, Breaks::twice, Breaks::early};

inline const char* name_of(Breaks b)
{
    return b == Breaks::once ? "once" : b == Breaks::twice ? "twice" : "then before a key frame";
}

// How one session ends: after frame `last` (the next one cut short) or
// with the end of the data.
struct SessionEnd {
    std::size_t last;
    bool cut;
    bool data_end;
};

// The sessions of a download of rec broken at `at`, as often as `breaks`
// says.
inline std::vector<SessionEnd> sessions_of(const Recording& rec, bool with_sound, const BreakPoint& at, Breaks breaks)
{
    const auto last_of = [&](std::size_t picture) {
        return rec.pictures[picture] + (at.place != Place::picture && with_sound ? 1 : 0);
    };
    const bool cut = at.place == Place::cut;
    const std::size_t count = rec.pictures.size();
    std::vector<SessionEnd> s = {{last_of(at.picture), cut, false}};
    if (breaks == Breaks::twice) {
        const std::size_t later = at.picture + Recording::kKeyEvery;
        s.push_back({last_of(later < count ? later : at.picture + 8), cut, false});
    } else if (breaks == Breaks::early) {
        const std::size_t key = (at.picture / Recording::kKeyEvery + 1) * Recording::kKeyEvery;
        s.push_back({key < count ? rec.pictures[key] - 1 : rec.frames.size() - 1, false, false});
    }
    s.push_back({rec.frames.size() - 1, false, true});
    return s;
}

// The second each session asks from: the begin, then one second before
// the earliest picture from the last key picture written on (the sessions
// before wrote each frame once), or where the one before asked from while
// no key picture was written.
inline std::vector<uint64_t> asked_of(const Recording& rec, const std::vector<SessionEnd>& sessions, uint64_t begin)
{
    std::vector<uint64_t> asked = {begin};
    std::size_t written = 0;
    for (std::size_t j = 0; j + 1 < sessions.size(); ++j) {
        written = std::max(written, sessions[j].last);
        uint64_t from = 0;
        asked.push_back(rec.resume_from(written, from) ? from / 1000000 * 1000000 - 1000000 : asked.back());
    }
    return asked;
}

// Where the device's clock was set back in a recording of 150 pictures
// broken after picture 90 (counted from 1): from picture 76 (before the
// break), from picture 91 (the first one after it) or from picture 111
// (after it, in what the first resume sends anew).
struct SetBack {
    const char* name;
    std::size_t picture;  // counted from 0
};

const SetBack kSetBacks[] = {{"the clock set back before the break", 75},
                             {"the clock set back at the break", 90},
                             {"the clock set back after the break", 110}};

// How often such a download breaks off: after picture 90; then after
// picture 115 too; then, a third time, while the device sends again what
// was written (after picture 100, or before it sent anything).
enum class SetBackBreaks { once, twice, thrice };

const SetBackBreaks kSetBackBreaks[] = {SetBackBreaks::once, SetBackBreaks::twice, SetBackBreaks::thrice};

inline const char* name_of(SetBackBreaks b)
{
    return b == SetBackBreaks::once ? "broken once" : b == SetBackBreaks::twice ? "broken twice" : "broken three times";
}

// The sessions of such a download, each broken at the kind of place given
// (the sound of a picture, if any, comes after it).
inline std::vector<SessionEnd> set_back_sessions(const Recording& rec, bool with_sound, Place place,
                                                 SetBackBreaks breaks)
{
    const auto end_at = [&](std::size_t picture) {
        return SessionEnd{rec.pictures[picture] + (place != Place::picture && with_sound ? 1 : 0), place == Place::cut,
                          false};
    };
    std::vector<SessionEnd> s = {end_at(89)};
    if (breaks != SetBackBreaks::once)
        s.push_back(end_at(114));
    if (breaks == SetBackBreaks::thrice)
        s.push_back(end_at(99));
    s.push_back({rec.frames.size() - 1, false, true});
    return s;
}

inline uint64_t seconds_of(const DateTime& d)
{
    struct tm tm {};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    return static_cast<uint64_t>(timegm(&tm)) * 1000000ull;
}

// The begin of a stream session's open request ("12/14/2026", "00:00:01").
inline uint64_t seconds_of(const wjfake::StreamMessage& open)
{
    DateTime d{};
    unsigned mo = 0, day = 0, y = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(open.body["start_date"].asCString(), "%u/%u/%u", &mo, &day, &y) != 3 ||
        std::sscanf(open.body["start_time"].asCString(), "%u:%u:%u", &h, &mi, &s) != 3)
        return 0;
    d.year = static_cast<unsigned short>(y);
    d.month = static_cast<unsigned char>(mo);
    d.day = static_cast<unsigned char>(day);
    d.hour = static_cast<unsigned char>(h);
    d.minute = static_cast<unsigned char>(mi);
    d.second = static_cast<unsigned char>(s);
    return seconds_of(d);
}

// The frames with their numbers cleared: the same frames, whatever
// stream numbered them.
inline std::vector<Bytes> unnumbered(std::vector<Bytes> frames)
{
    for (Bytes& f : frames)
        if (f.size() >= 12)
            std::fill(f.begin() + 8, f.begin() + 12, uint8_t(0));
    return frames;
}

// The frame numbers of frames as runs ("1-38 51-150").
inline std::string runs_of(const std::vector<Bytes>& frames)
{
    std::string out;
    for (std::size_t i = 0; i < frames.size();) {
        const uint32_t first = get32(&frames[i][8]);
        std::size_t j = i + 1;
        while (j < frames.size() && get32(&frames[j][8]) == get32(&frames[j - 1][8]) + 1)
            ++j;
        out += (out.empty() ? "" : " ") + std::to_string(first);
        if (j - i > 1)
            out += "-" + std::to_string(get32(&frames[j - 1][8]));
        i = j;
    }
    return out;
}

}  // namespace wjresume_test
