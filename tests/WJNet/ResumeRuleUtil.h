#pragma once
// The rule by which a download goes on after what it took
// (service/FrameResume.h), met alone by recordings a device may hold and by
// the sessions it may serve them in, with an oracle that knows which frames
// each session sent: recordings with repeated stretches (a still scene after
// a clock set back by whole seconds, the same picture over and over, packs
// of silence, two of them sharing a time), sessions that break anywhere and
// go on from anywhere (before the file's first frame, inside what was taken,
// in the later copy of a repeated stretch, at the first frame not taken,
// after it), a frame sent twice in a row, a session sent twice over, and
// the numbers the device gives the frames of each stream (those the
// recording holds, anew in each stream, or from a count that runs on). The
// resume rule's table and its fuzz target share it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "FakeMediaStream.h"
#include "service/FrameResume.h"

namespace wjresume_rule {

constexpr std::size_t kNone = ~std::size_t(0);

// What follows each picture: nothing; a sound frame of its own (payload of
// its number); a pack of silence (every pack the same payload); or two
// packs of silence stamped alike (frames alike in all but their numbers).
enum class Sound { none, own, silence, twins };

// What the pictures show: a changing scene (each picture's payload its
// own); a still one (each picture's payload that of its place in its
// second, as a covered or dark camera sends); or one picture over and over,
// each a key picture (an MJPEG camera's same JPEG).
enum class Scene { changing, still, one_picture };

// A clock set back (seconds > 0) or forward (< 0) by whole seconds from a
// picture on (counted from 0).
struct ClockStep {
    uint32_t at;
    int32_t seconds;
};

// A recording: `pictures` pictures, per_second of them a second (a key
// picture at the start of each), each followed by its sound 20 ms later.
// From picture set_back_at on the device's clock was set back by set_back_s
// whole seconds. Pictures are numbered from 1, sound frames by a count of
// their own, as a device numbers them.
struct Recording {
    const char* name;
    uint32_t pictures;
    uint32_t per_second;
    Scene scene;
    Sound sound;
    uint32_t set_back_at = ~uint32_t(0);
    uint32_t set_back_s = 0;
};

// One frame of a recording: what it is for messages, its mark as the
// recording numbers it, and its bytes (for the marks of other numbers).
struct Frame {
    char type;
    int64_t time_ms;
    wjdl::frame_mark mark;
    wjfake::Bytes bytes;

    // Its mark with another number in its head (those made kept, as the
    // tables ask for the same ones again and again).
    wjdl::frame_mark numbered(uint32_t number) const
    {
        if (number < made.size() && made[number].digest != 0)
            return made[number];
        wjfake::Bytes b = bytes;
        for (int i = 0; i < 4; ++i)
            b[8 + i] = static_cast<uint8_t>(number >> (8 * i));
        const wjdl::frame_mark m = wjdl::frame_mark_of(b.data(), b.size());
        if (number < 4096) {
            if (made.size() <= number)
                made.resize(number + 1);
            made[number] = m;
        }
        return m;
    }
    mutable std::vector<wjdl::frame_mark> made;
};

// The frames of such a recording whose clock stepped at each of `steps`.
inline std::vector<Frame> frames_of(uint32_t pictures, uint32_t per_second, Scene scene, Sound sound,
                                    const std::vector<ClockStep>& steps)
{
    constexpr uint64_t kBase = 1797206398000000ull;
    std::vector<Frame> out;
    const uint64_t step_us = 1000000 / per_second;
    uint32_t sound_number = 0;
    const auto add = [&](char type, uint32_t number, uint64_t at, uint32_t size, uint32_t content) {
        wjfake::Bytes f = wjfake::make_frame(type, number, at, size);
        for (uint32_t i = 0; i < size; ++i)
            f[40 + i] = static_cast<uint8_t>((content * 37 + i * 11) & 0xff);
        out.push_back({type, (static_cast<int64_t>(at) - static_cast<int64_t>(kBase)) / 1000,
                       wjdl::frame_mark_of(f.data(), f.size()), f, {}});
    };
    for (uint32_t i = 0; i < pictures; ++i) {
        const uint32_t place = i % per_second;
        int64_t shift_s = 0;
        for (const ClockStep& c : steps)
            if (i >= c.at)
                shift_s -= c.seconds;
        const uint64_t at = static_cast<uint64_t>(static_cast<int64_t>(kBase + i * step_us) + shift_s * 1000000);
        const bool key = place == 0 || scene == Scene::one_picture;
        const uint32_t content = scene == Scene::changing ? 1000 + i : scene == Scene::still ? place : 0;
        add(key ? 'I' : 'P', i + 1, at, scene == Scene::changing ? 24 + i % 5 * 4 : 24 + place * 4, content);
        switch (sound) {
        case Sound::none:
            break;
        case Sound::own:
            ++sound_number;
            add('A', sound_number, at + 20000, 16, 5000 + sound_number);
            break;
        case Sound::silence:
            add('A', ++sound_number, at + 20000, 16, 99);
            break;
        case Sound::twins:
            add('A', ++sound_number, at + 20000, 16, 99);
            add('A', ++sound_number, at + 20000, 16, 99);
            break;
        }
    }
    return out;
}

inline std::vector<Frame> frames_of(const Recording& rec)
{
    std::vector<ClockStep> steps;
    if (rec.set_back_s != 0)
        steps.push_back({rec.set_back_at, static_cast<int32_t>(rec.set_back_s)});
    return frames_of(rec.pictures, rec.per_second, rec.scene, rec.sound, steps);
}

// How the device numbers the frames of a stream (pictures counting on by
// one, sound by a count of its own): as the recording holds them, so that
// each frame has its number in every stream; anew in each stream from 0 or
// from 1; or on from a count that runs across its streams (a frame sent
// again never has a number it had before).
enum class Numbering { kept, anew_from_0, anew_from_1, running };

constexpr Numbering kNumberings[] = {Numbering::kept, Numbering::anew_from_0, Numbering::anew_from_1,
                                     Numbering::running};

inline const char* name_of(Numbering n)
{
    switch (n) {
    case Numbering::kept:
        return "numbers kept";
    case Numbering::anew_from_0:
        return "numbered anew from 0";
    case Numbering::anew_from_1:
        return "numbered anew from 1";
    case Numbering::running:
        return "numbered on across streams";
    }
    return "?";
}

// A device sending streams of a recording, numbered as it numbers them.
struct Device {
    Numbering numbering = Numbering::kept;
    uint32_t count[2] = {0, 0};  // running: the last number sent of each kind

    // The marks of frames [from, to) as the device's next stream sends
    // them.
    std::vector<wjdl::frame_mark> stream(const std::vector<Frame>& frames, std::size_t from, std::size_t to)
    {
        std::vector<wjdl::frame_mark> marks;
        const uint32_t base = numbering == Numbering::anew_from_1 ? 1 : 0;
        uint32_t in_stream[2] = {base, base};
        for (std::size_t i = from; i < to; ++i) {
            const int k = frames[i].type == 'A' ? 1 : 0;
            switch (numbering) {
            case Numbering::kept:
                marks.push_back(frames[i].mark);
                break;
            case Numbering::running:
                marks.push_back(frames[i].numbered(++count[k]));
                break;
            default:
                marks.push_back(frames[i].numbered(in_stream[k]++));
                break;
            }
        }
        return marks;
    }
};

// One session of a download: the device sends the frames at places
// [from, to) of the recording (to, the end of the recording, for the last
// one, which ends with the end of the data), frame `twice` twice in a row
// (right after itself, or when late after the frame that follows it, one of
// the other kind: twice in a row among the frames of its kind), all of it
// twice over when stream_twice (it answered its request twice: the same
// bytes again).
struct Session {
    std::size_t from;
    std::size_t to;
    std::size_t twice = kNone;
    bool stream_twice = false;
    bool late = false;
};

// Hands the places of the frames a session sends to `send`, in order,
// and the copy (0, or 1 when the session sends them all again) to `copy`
// before each.
template <typename Copy, typename Send>
void send_each(const Session& s, Copy copy, Send send)
{
    for (int pass = 0; pass < (s.stream_twice ? 2 : 1); ++pass) {
        copy(pass);
        for (std::size_t i = s.from; i < s.to; ++i) {
            send(i);
            if (s.twice != kNone && s.twice >= s.from && i == s.twice + (s.late ? 1 : 0))
                send(s.twice);
        }
    }
}

// What the rule made of the sessions so far: the places of the frames
// taken, in the order taken, and how many were taken before each copy of
// each session (two for a session sent twice over). A copy goes on from
// where the sessions before left it.
struct Run {
    wjdl::frame_resume rule;
    Device device;
    std::vector<std::size_t> taken;
    std::vector<std::size_t> before;
    // The marks each session sent, of its frames in order.
    std::vector<std::vector<wjdl::frame_mark>> sent;

    explicit Run(Numbering numbering = Numbering::kept) { device.numbering = numbering; }

    // The next session, begun as the owners begin a connection (restart).
    void feed(const std::vector<Frame>& frames, const Session& s)
    {
        sent.push_back(device.stream(frames, s.from, std::max(s.from, s.to)));
        const std::vector<wjdl::frame_mark>& marks = sent.back();
        rule.restart();
        send_each(
            s, [&](int) { before.push_back(taken.size()); },
            [&](std::size_t i) {
                if (!rule.repeats(marks[i - s.from])) {
                    rule.take(marks[i - s.from]);
                    taken.push_back(i);
                }
            });
    }
};

// What the rule made of the sessions: the frames taken (and how many
// before each copy of each session), and whether the file was said to miss
// frames at the end of the data.
struct Outcome {
    std::vector<std::size_t> taken;
    std::vector<std::size_t> before;
    std::vector<std::vector<wjdl::frame_mark>> sent;
    bool missed = false;
};

inline Outcome outcome_of(const Run& run) { return {run.taken, run.before, run.sent, run.rule.missed()}; }
inline Outcome outcome_of(Run&& run)
{
    const bool missed = run.rule.missed();
    return {std::move(run.taken), std::move(run.before), std::move(run.sent), missed};
}

inline Outcome run(const std::vector<Frame>& frames, const std::vector<Session>& sessions,
                   Numbering numbering = Numbering::kept)
{
    Run r(numbering);
    for (const Session& s : sessions)
        r.feed(frames, s);
    return outcome_of(r);
}

// Whether every session after the first went on from inside what the
// sessions before it had sent, or before it (the device sent again what
// was taken): then nothing stands in the way of a whole file.
inline bool overlapping(const std::vector<Session>& sessions)
{
    std::size_t first = kNone, end = 0;
    for (const Session& s : sessions) {
        if (s.from >= s.to)
            continue;
        if (first == kNone) {
            first = s.from;
            end = s.to;
            continue;
        }
        if (s.from >= end)
            return false;
        end = std::max(end, s.to);
    }
    return true;
}

// What the frames each resend sends tell of where it comes from, beside
// what was taken before it. A resend is each session after the first, and
// the second time a session sent twice over sends its frames.
struct Telling {
    // Every resend is told from every other place it may have come from:
    // by the numbers of a device that keeps them, by the frames of the
    // first session sent twice over (what it sends again is what it took,
    // head and all), otherwise by its marks: the first frame it sends that
    // is alike in mark to a frame taken is that frame, and no other place
    // it was taken at goes on with frames alike in mark to the resend's up
    // to where one of the two reaches the end of what was taken. A device
    // whose count runs on across its streams is never told: its numbers
    // are also those of a device that keeps them, sending frames from after
    // what was taken (service/FrameResume.h).
    bool told = true;
    // A device that does not keep its numbers, whose resend the rule
    // cannot tell from another by anything it sees: the first frame it
    // sends that is alike in mark to a frame taken is not that frame (the
    // resend began outside what was taken), or it sends a frame alike in
    // mark and number to a frame taken that it is not.
    bool beyond = false;
};

inline Telling telling_of(const std::vector<Frame>& frames, const std::vector<Session>& sessions, Numbering numbering,
                          const Outcome& got)
{
    const std::size_t n = frames.size();
    const bool anew = numbering != Numbering::kept;
    Telling out;
    // Of each place: whether it was taken, and the number it was taken
    // with.
    std::vector<char> taken(n, 0);
    std::vector<uint32_t> number(n, 0);
    std::size_t taken_count = 0;
    // The places taken of each mark.
    std::unordered_map<uint64_t, std::vector<std::size_t>> places;
    const auto places_of = [&](const wjdl::frame_mark& m) -> const std::vector<std::size_t>& {
        static const std::vector<std::size_t> none;
        const auto it = places.find(m.digest);
        return it == places.end() ? none : it->second;
    };
    std::size_t copies = 0;
    std::size_t first = kNone;
    for (std::size_t j = 0; j < sessions.size() && j < got.sent.size(); ++j) {
        const Session& s = sessions[j];
        const std::vector<wjdl::frame_mark>& marks = got.sent[j];
        const std::size_t length = s.to > s.from ? s.to - s.from : 0;
        for (int copy = 0; copy < (s.stream_twice ? 2 : 1); ++copy, ++copies) {
            const std::size_t from_taken = copies < got.before.size() ? got.before[copies] : got.taken.size();
            const std::size_t to_taken = copies + 1 < got.before.size() ? got.before[copies + 1] : got.taken.size();
            std::size_t end = first == kNone ? 0 : first;
            while (end < n && taken[end])
                ++end;
            // What was taken is all of the recording from its first frame
            // to a place (end).
            const bool whole_so_far = first != kNone && taken_count == end - first;
            if (first != kNone && length > 0 && !(copy == 1 && j == 0)) {
                // The first frame alike to one taken: where the rule finds
                // the places it follows.
                std::size_t found = 0;
                while (found < length && places_of(marks[found]).empty())
                    ++found;
                const std::size_t at = s.from + found;
                const bool outside = found < length && !taken[at];
                // Another place it was taken at goes on alike, up to where
                // one of the two reaches the end of what was taken (and the
                // frame after, where that is the resend's: what the other
                // would send next was not taken, and may be alike too).
                bool other_place = !whole_so_far;
                const std::vector<std::size_t>& alike_places =
                    found < length ? places_of(marks[found]) : std::vector<std::size_t>{};
                for (std::size_t p = 0; whole_so_far && p < alike_places.size() && !outside && !other_place; ++p) {
                    const std::size_t r = alike_places[p];
                    if (r == at)
                        continue;
                    std::size_t part = 0;
                    while ((at + part >= end) == (r + part >= end))
                        ++part;
                    if (found + part >= length)
                        continue;
                    bool alike = true;
                    for (std::size_t i = 0; i < part + (r < at ? 1 : 0) && alike; ++i)
                        alike = frames[r + i].mark.digest == marks[found + i].digest;
                    other_place = alike;
                }
                // A frame alike in mark and number to one taken that it is
                // not.
                bool alike_number = false;
                for (std::size_t i = 0; i < length && !alike_number; ++i)
                    for (const std::size_t r : places_of(marks[i]))
                        alike_number = alike_number || (r != s.from + i && number[r] == marks[i].number);
                if (anew && (outside || alike_number))
                    out.beyond = true;
                if (anew && (numbering == Numbering::running || outside || other_place || alike_number))
                    out.told = false;
            }
            // What this copy took, with the numbers it sent them with.
            for (std::size_t t = from_taken; t < to_taken && t < got.taken.size(); ++t) {
                const std::size_t r = got.taken[t];
                if (r < n && r >= s.from && r < s.to && !taken[r]) {
                    taken[r] = 1;
                    number[r] = marks[r - s.from].number;
                    ++taken_count;
                    places[frames[r].mark.digest].push_back(r);
                }
            }
            if (first == kNone && length > 0)
                first = s.from;
        }
    }
    return out;
}

// The frames as runs of places ("0-11 14").
inline std::string runs_of(const std::vector<std::size_t>& places)
{
    std::string out;
    for (std::size_t i = 0; i < places.size();) {
        std::size_t j = i + 1;
        while (j < places.size() && places[j] == places[j - 1] + 1)
            ++j;
        out += (out.empty() ? "" : " ") + std::to_string(places[i]);
        if (j - i > 1)
            out += "-" + std::to_string(places[j - 1]);
        i = j;
    }
    return out;
}

inline std::string text_of(const std::vector<Session>& sessions)
{
    std::string out;
    for (const Session& s : sessions) {
        out += (out.empty() ? "" : ", ") + std::string("[") + std::to_string(s.from) + "," + std::to_string(s.to) + ")";
        if (s.twice != kNone)
            out += " " + std::to_string(s.twice) + (s.late ? " again after the next" : " twice");
        if (s.stream_twice)
            out += " twice over";
    }
    return out;
}

// What the oracle finds wrong with an outcome of sessions over a recording
// (empty: nothing). The file should hold the frames from the first one sent
// to the end, each once and in order. Never a frame twice or out of order;
// never whole while a frame is missing; and whole when every session went
// on from inside what was sent before or before it, and each resend was
// told from every other place it may have come from. A device that does not
// keep its numbers, whose resend nothing the rule sees tells from another
// (Telling::beyond), is held to none of it.
inline std::string fault_of(const std::vector<Frame>& frames, const std::vector<Session>& sessions,
                            Numbering numbering, const Outcome& got)
{
    const std::vector<std::size_t>& taken = got.taken;
    const bool missed = got.missed;
    const std::size_t count = frames.size();
    const Telling telling = telling_of(frames, sessions, numbering, got);
    if (telling.beyond)
        return {};
    std::size_t first = count;
    for (const Session& s : sessions)
        if (s.from < s.to) {
            first = s.from;
            break;
        }
    for (std::size_t i = 1; i < taken.size(); ++i)
        if (taken[i] <= taken[i - 1])
            return "frame " + std::to_string(taken[i]) + " taken twice or out of order: " + runs_of(taken);
    // In order and each once: all of them when as many as from the first on.
    const bool all = taken.size() == count - first && (taken.empty() || taken[0] == first);
    const bool must_be_all = overlapping(sessions) && telling.told;
    if (missed ? !must_be_all : all)
        return {};
    const std::string wanted = first < count ? std::to_string(first) + "-" + std::to_string(count - 1) : "none";
    if (!missed)
        return "whole, but it holds " + runs_of(taken) + " of " + wanted;
    return "not whole with " + runs_of(taken) + " of " + wanted + ", though every frame came and was told";
}

}  // namespace wjresume_rule
