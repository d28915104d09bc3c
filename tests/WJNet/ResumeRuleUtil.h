#pragma once
// The rule by which a download goes on after what it took
// (service/FrameResume.h), met alone by recordings a device may hold and by
// the sessions it may serve them in, with an oracle that knows which frames
// each session sent: recordings with repeated stretches (a still scene after
// a clock set back by whole seconds, the same picture over and over, packs
// of silence, two of them sharing a time), sessions that break anywhere and
// go on from anywhere (before the file's first frame, inside what was taken,
// in the later copy of a repeated stretch, at the first frame not taken,
// after it), a frame sent twice in a row, a session sent twice over. The
// resume rule's table and its fuzz target share it.
#include <algorithm>
#include <cstdint>
#include <string>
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

// One frame of a recording: what it is for messages, and its mark.
struct Frame {
    char type;
    int64_t time_ms;
    wjdl::frame_mark mark;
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
                       wjdl::frame_mark_of(f.data(), f.size())});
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

// One session of a download: the device sends the frames at places
// [from, to) of the recording (to, the end of the recording, for the last
// one, which ends with the end of the data), frame `twice` twice in a row
// (right after itself, or when late after the frame that follows it, one of
// the other kind: twice in a row among the frames of its kind), all of it
// twice over when stream_twice (it answered its request twice).
struct Session {
    std::size_t from;
    std::size_t to;
    std::size_t twice = kNone;
    bool stream_twice = false;
    bool late = false;
};

// Hands the places of the frames a session sends to `send`, in order.
template <typename Send>
void send_each(const Session& s, Send send)
{
    for (int pass = s.stream_twice ? 2 : 1; pass > 0; --pass)
        for (std::size_t i = s.from; i < s.to; ++i) {
            send(i);
            if (s.twice == (s.late ? i + 1 : i) && s.twice != kNone && (!s.late || i > s.from))
                send(s.twice);
        }
}

// What the rule made of the sessions so far: the places of the frames
// taken, in the order taken. A copy goes on from where the sessions before
// left it.
struct Run {
    wjdl::frame_resume rule;
    std::vector<std::size_t> taken;

    // The next session, begun as the owners begin a connection (restart).
    void feed(const std::vector<Frame>& frames, const Session& s)
    {
        rule.restart();
        send_each(s, [&](std::size_t i) {
            if (!rule.repeats(frames[i].mark)) {
                rule.take(frames[i].mark);
                taken.push_back(i);
            }
        });
    }
};

// What the rule made of the sessions: the frames taken, and whether the
// file was said to miss frames at the end of the data.
struct Outcome {
    std::vector<std::size_t> taken;
    bool missed = false;
};

inline Outcome outcome_of(const Run& run) { return {run.taken, run.rule.missed()}; }

inline Outcome run(const std::vector<Frame>& frames, const std::vector<Session>& sessions)
{
    Run r;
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
// of `count` frames (empty: nothing). The file should hold the frames from
// the first one sent to the end, each once and in order. Never a frame
// twice or out of order; never whole while a frame is missing; and whole
// when every session went on from inside what was sent before or before it.
inline std::string fault_of(const std::vector<Session>& sessions, std::size_t count,
                            const std::vector<std::size_t>& taken, bool missed)
{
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
    const bool must_be_all = overlapping(sessions);
    if (missed ? !must_be_all : all)
        return {};
    const std::string wanted = first < count ? std::to_string(first) + "-" + std::to_string(count - 1) : "none";
    if (!missed)
        return "whole, but it holds " + runs_of(taken) + " of " + wanted;
    return "not whole with " + runs_of(taken) + " of " + wanted + ", though every frame came";
}

inline std::string fault_of(const std::vector<Session>& sessions, std::size_t count, const Outcome& got)
{
    return fault_of(sessions, count, got.taken, got.missed);
}

}  // namespace wjresume_rule
