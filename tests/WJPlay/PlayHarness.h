#pragma once
// Headless play for the tests: a play instance whose pictures go to a picture
// callback, a log of what it showed and of its messages, a file played to its
// end, and a feeder that honours the instance's flow control.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "ImageDecode.h"
#include "LocalFilePlay.h"
#include "MediaProbe.h"
#include "NetStreamPlay.h"
#include "TestUtil.h"

namespace wjtest {

using Clock = std::chrono::steady_clock;
typedef std::vector<uint8_t> Bytes;

const unsigned long long kT0 = 1700000000000000ull;

// A paced instance fed from the network (what remote playback uses).
class PacedPlay : public CNetStreamPlay {
public:
    PacedPlay()
    {
        m_kind = WJ_KIND_NET_FILE;
        m_queue_limit = 10000;
        m_bRealTime = false;
    }
    ~PacedPlay() override { StopPlay(); }
};

// A play instance held at the steps of its pipeline (a frame read, taken
// from the queue, its picture queued, a picture put on show): the steps it is
// allowed pass, and each further one waits until more are allowed, so that a
// test acts on the play at every moment of its way, whatever the timing. A
// recording's start that looked at the play waits there while asked to
// (apart from the steps counted), so that the play moves on meanwhile.
template <class Play>
class SteppedPlay : public Play {
public:
    static constexpr size_t kAll = SIZE_MAX;

    ~SteppedPlay() override
    {
        Allow(kAll);
        HoldRecording(false);
        this->StopPlay();  // no task of it calls Step once this object is gone
    }
    // The first `steps` steps since the instance was made pass (kAll: every one).
    void Allow(size_t steps)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_ = steps;
        cond_.notify_all();
    }
    // While held, a recording's start waits after its look at the play.
    void HoldRecording(bool hold)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hold_recording_ = hold;
        cond_.notify_all();
    }
    // Waits until a recording's start waits after its look.
    bool WaitRecordingHeld(int ms = wjkit::kEventLimitMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return recording_waiting_ > 0; });
    }
    size_t Passed()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return passed_;
    }
    // Waits until the play stands still: each of its parts (a file play's
    // reader, the decode task, the render step) waits at a step or has
    // nothing to do, twice over with no step made in between (a part that
    // ends its work may have handed another some just before).
    bool WaitHeld(int ms = wjkit::kEventLimitMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t events;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                events = events_;
            }
            const bool still = Still() && Still();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (still && events == events_)
                    return true;
            }
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

protected:
    void Step(typename Play::PlayStep step) override
    {
        if (step == Play::PlayStep::kRecordingLooked) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++recording_waiting_;
            cond_.notify_all();
            cond_.wait(lock, [&] { return !hold_recording_; });
            --recording_waiting_;
            return;
        }
        int part = kDecoder;  // a frame taken, a picture queued
        if (step == Play::PlayStep::kFrameRead)
            part = kReader;
        else if (step == Play::PlayStep::kPictureShown)
            part = kRender;
        std::unique_lock<std::mutex> lock(mutex_);
        ++events_;
        ++waiting_[part];
        cond_.wait(lock, [&] { return passed_ < allowed_; });
        --waiting_[part];
        ++passed_;
        ++events_;
    }

private:
    enum { kReader, kDecoder, kRender, kParts };
    bool Still()
    {
        int waiting[kParts];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::copy(waiting_, waiting_ + kParts, waiting);
        }
        bool reader_running = false;
        if constexpr (std::is_base_of<CLocalFilePlay, Play>::value)
            reader_running = this->ReaderRunning();
        return (waiting[kReader] > 0 || !reader_running) && (waiting[kDecoder] > 0 || !this->DecodeBusy()) &&
               (waiting[kRender] > 0 || !this->RenderPending());
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    size_t allowed_ = kAll;
    size_t passed_ = 0;
    size_t events_ = 0;  // arrivals at a step and passes
    int waiting_[kParts] = {};
    bool hold_recording_ = false;
    int recording_waiting_ = 0;
};

struct Shown {
    Clock::time_point at;
    unsigned long long time;  // the picture's Time
    int width, height;
    int luma;                 // brightness at the centre, from the BMP
};

class PictureLog {
public:
    static void OnPicture(const WJPlayPictureInfo* info, void* user)
    {
        PictureLog* self = static_cast<PictureLog*>(user);
        Shown s{Clock::now(), info->time, 0, 0, -1};
        if (info->data && info->length >= 54) {
            int32_t w, h;
            std::memcpy(&w, info->data + 18, 4);
            std::memcpy(&h, info->data + 22, 4);
            s.width = w;
            s.height = h < 0 ? -h : h;
            const unsigned char* px = info->data + 54 + (size_t(s.height / 2) * w + w / 2) * 3;
            s.luma = (px[0] + px[1] + px[2]) / 3;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->shown_.push_back(s);
        self->cond_.notify_all();
    }

    static void OnMessage(unsigned code, void* user)
    {
        PictureLog* self = static_cast<PictureLog*>(user);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->messages_.push_back(code);
        self->cond_.notify_all();
    }

    void Attach(CNetStreamPlay& play)
    {
        PictureCallbackParam p = {&PictureLog::OnPicture, this, nullptr, 0};
        play.RegisterPictureCallback(&p);
        play.SetCallbackMessageEx(&PictureLog::OnMessage, this);
    }

    // Distinct pictures (by Time) in the order first shown.
    std::vector<Shown> Distinct()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Shown> out;
        for (const Shown& s : shown_)
            if (out.empty() || out.back().time != s.time)
                out.push_back(s);
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_.size();
    }
    int Messages(unsigned code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (unsigned c : messages_)
            n += c == code;
        return n;
    }
    bool WaitMessage(unsigned code, int ms = wjkit::kEventLimitMs)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (unsigned c : messages_)
                if (c == code)
                    return true;
            return false;
        });
    }
    bool WaitDistinct(size_t n, int ms = wjkit::kEventLimitMs)
    {
        return WaitUntil([&] { return Distinct().size() >= n; }, ms);
    }
    // The number of distinct pictures once none came for `quiet_ms`: what a
    // pause shows after the pictures already on their way have arrived.
    size_t SettledDistinct(int quiet_ms = 300)
    {
        size_t last = Distinct().size();
        auto quiet_since = Clock::now();
        const auto until = quiet_since + std::chrono::milliseconds(wjkit::kEventLimitMs);
        while (Clock::now() - quiet_since < std::chrono::milliseconds(quiet_ms) && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const size_t now = Distinct().size();
            if (now != last) {
                last = now;
                quiet_since = Clock::now();
            }
        }
        return last;
    }
    // Polls `done` (which may look at the log) until it holds.
    template <typename Done>
    bool WaitUntil(Done done, int ms = wjkit::kEventLimitMs)
    {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<Shown> shown_;
    std::vector<unsigned> messages_;
};

// Opens the file `path` in `play` with `log` attached, and starts it.
inline void StartPlayFile(CLocalFilePlay& play, PictureLog& log, const std::string& path)
{
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
    ASSERT_EQ(play.StartPlay(), 0);
}

// Plays what `play` has open, its log attached, at x4 (every picture
// shown) from its start to its end: into *shown the distinct pictures, once
// none came for a while after the end.
inline void PlayToTheEnd(CLocalFilePlay& play, PictureLog& log, std::vector<Shown>* shown)
{
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    log.SettledDistinct();
    *shown = log.Distinct();
}

// The same for the file `path`, opened in `play` with `log` attached.
inline void PlayToTheEnd(CLocalFilePlay& play, PictureLog& log, const std::string& path, std::vector<Shown>* shown)
{
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFile(path.c_str(), nullptr), 0);
    PlayToTheEnd(play, log, shown);
}

// A file written of all of `source` (a conversion, a clip from its start to
// its end) as the ffmpeg command-line tools read it, against the source as
// they read that (for an AVI file, which does not time its B-frames for
// them, the file it was copied from): every picture the source shows, in
// the order shown, one `interval` (seconds) apart from where the source
// shows its first, each as bright as the source's picture in its place;
// pictures and file as long as the source's within one interval, and the
// sound (where the source has sound) ending with the pictures within one
// interval. Pictures of `width` x `height`.
inline void ExpectPlaysElsewhereAsTheSource(const std::string& source, const std::string& written, double interval,
                                            int width = 64, int height = 64)
{
    const wjkit::ProbedMedia want = wjkit::ProbeMedia(source, width, height);
    const wjkit::ProbedMedia got = wjkit::ProbeMedia(written, width, height);
    ASSERT_TRUE(want.ok) << source;
    ASSERT_TRUE(got.ok) << written;
    EXPECT_EQ(got.picture_times.size(), want.picture_times.size());
    for (size_t i = 0; i < got.picture_times.size(); ++i)
        EXPECT_NEAR(got.picture_times[i], want.picture_times[0] + static_cast<double>(i) * interval, 0.002)
            << "picture " << i;
    EXPECT_EQ(got.picture_lumas, want.picture_lumas);
    EXPECT_NEAR(got.video_duration, want.video_duration, interval) << "the pictures";
    EXPECT_NEAR(got.duration, want.duration, interval) << "the file";
    if (want.audio_duration > 0)
        EXPECT_NEAR(got.audio_start + got.audio_duration, got.video_start + got.video_duration, interval)
            << "the sound against the pictures";
}

// Pauses `play` and seeks it to `to`: waits until the seek shows a picture,
// the log's distinct picture *mark.
inline void SeekPaused(CLocalFilePlay& play, PictureLog& log, unsigned long long to, size_t* mark)
{
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 1), 0);
    *mark = log.SettledDistinct();
    ASSERT_EQ(play.SetCurPlayedTime(to), 0);
    ASSERT_TRUE(log.WaitDistinct(*mark + 1));
}

// Records what `play` shows into `clip`, from the picture on show to the end
// of the file, played there at x4 (every picture shown), and ends the
// recording once the pictures settled after the end.
inline void RecordToTheEnd(CLocalFilePlay& play, PictureLog& log, const std::string& clip)
{
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.record_path = clip.c_str();
    ASSERT_EQ(play.StartlocalrecordFile(&info), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    log.SettledDistinct();
    unsigned long long begin = 0, end = 0;
    ASSERT_EQ(play.StopLocalRecord(begin, end), 0);
}

// Opens the file `source` in `play` with `log` attached, plays it and
// pauses at its first picture; `pictures` gets the file's picture times in
// order.
inline void PauseAtTheFirstPicture(CLocalFilePlay& play, PictureLog& log, const std::string& source,
                                   std::vector<unsigned long long>& pictures)
{
    pictures = wjkit::PictureTimes(source);
    std::sort(pictures.begin(), pictures.end());
    ASSERT_FALSE(pictures.empty());
    log.Attach(play);
    ASSERT_EQ(play.OpenPlayFile(source.c_str(), nullptr), 0);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_TRUE(log.WaitDistinct(1));
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_PAUSE, 0), 0);
    log.SettledDistinct();
    ASSERT_EQ(play.SetCurPlayedTime(pictures.front()), 0);
    ASSERT_TRUE(log.WaitUntil([&] { return log.Distinct().back().time == pictures.front(); }));
    log.SettledDistinct();
}

// Records a clip of the file `source` from its first picture (paused there)
// to its end into `clip`, the file played in `play` with `log` attached.
inline void RecordClipOfAll(CLocalFilePlay& play, PictureLog& log, const std::string& source, const std::string& clip)
{
    std::vector<unsigned long long> pictures;
    ASSERT_NO_FATAL_FAILURE(PauseAtTheFirstPicture(play, log, source, pictures));
    ASSERT_NO_FATAL_FAILURE(RecordToTheEnd(play, log, clip));
}

// Receives a picture at a time (IMAGE_INFO): the ARGB pixels, the size and
// the value the ready callback was given.
struct ImageSink {
    std::vector<unsigned char> pixels;
    IMAGE_INFO_RECORD record;
    int width = 0, height = 0;
    bool ready = false;
    unsigned value = 0;
    static IMAGE_INFO_RECORD* Image(int w, int h, void* user)
    {
        ImageSink* s = static_cast<ImageSink*>(user);
        s->width = w;
        s->height = h;
        s->pixels.assign(size_t(w) * h * 4, 0);
        s->record.pixels = s->pixels.data();
        s->record.image = s;
        return &s->record;
    }
    static void Ready(void* image, unsigned value, const char* always_null, void* user2)
    {
        EXPECT_EQ(always_null, nullptr);
        ImageSink* s = static_cast<ImageSink*>(user2);
        EXPECT_EQ(image, s);
        s->ready = true;
        s->value = value;
    }
};

// The progress a converter reports.
struct Progress {
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<int> steps;
    // Set before the start: the pictures of that file as 100 comes.
    std::string written;
    std::vector<unsigned long long> written_at_end;
    static int On(int percent, void* user)
    {
        Progress* p = static_cast<Progress*>(user);
        std::vector<unsigned long long> at_end;
        if (percent == 100 && !p->written.empty())
            at_end = wjkit::PictureTimes(p->written);
        std::lock_guard<std::mutex> lock(p->mutex);
        if (percent == 100)
            p->written_at_end = at_end;
        p->steps.push_back(percent);
        p->reported.notify_all();
        return 0;
    }
    // Waits until the converter has reported its end (100).
    bool WaitDone()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return reported.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs),
                                 [&] { return !steps.empty() && steps.back() == 100; });
    }
};

// Converts all of `src` into `dst` with `play`, `progress` reported to, and
// ends the conversion once it reported its end.
inline void ConvertFile(CLocalFilePlay& play, const std::string& src, const std::string& dst, Progress* progress)
{
    ASSERT_EQ(play.PlayConvertFileStart(src.c_str(), dst.c_str(), progress, &Progress::On), 0);
    ASSERT_TRUE(progress->WaitDone());
    EXPECT_EQ(play.PlayConvertFileStop(), 0);
}

// The pictures a thumbnail instance delivers (PNG): the times they were
// asked for and their brightness at the centre.
struct Thumbs {
    std::mutex mutex;
    std::vector<unsigned long long> times;
    std::vector<int> lumas;
    static void On(void* data, int length, unsigned long long time, void* user)
    {
        Thumbs* t = static_cast<Thumbs*>(user);
        wjkit::RgbPicture p;
        const uint8_t* d = static_cast<const uint8_t*>(data);
        const bool ok = wjkit::DecodePng(Bytes(d, d + length), &p);
        std::lock_guard<std::mutex> lock(t->mutex);
        t->times.push_back(time);
        t->lumas.push_back(ok ? p.rgb[(32 * 64 + 32) * 3] : -1);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times.size();
    }
};

// The brightness at the centre of each 64x64 picture the ffmpeg command line
// decoded a fixture to (fixture.yuv), in the order it shows them, as the
// picture log measures it.
inline std::vector<int> DecodedLumas(const std::string& fixture)
{
    const Bytes yuv = wjkit::ReadFileBytes(wjkit::FixturePath(fixture + ".yuv"));
    std::vector<int> out;
    for (size_t at = 0; at + 64 * 64 * 3 / 2 <= yuv.size(); at += 64 * 64 * 3 / 2)
        out.push_back(static_cast<int>((yuv[at + 32 * 64 + 32] - 16) * 255.0 / 219.0 + 0.5));
    return out;
}

// The ramp fixture: flat pictures of 64 x 64 whose brightness is
// 20 + 8 * (n mod 25), with Time kT0 + n * 40 ms and Pts n * 40 ms.
inline std::vector<Bytes> RampFrames(size_t count = 100)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    return wjkit::RampFrames(count, kT0);
}

// The ramp with B-frames (ramp_b.h264: two between reference pictures, a
// key frame every 25 pictures), 64 x 64, in decode order: Time kT0 + n * 40
// ms and Pts n * 40 ms for frame n. *shown_at: each frame's place in the
// order shown (from its presentation time in ramp_b.mp4).
inline std::vector<Bytes> RampBFrames(std::vector<size_t>* shown_at)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::StreamPlan plan;
    plan.width = 64;
    plan.height = 64;
    plan.start_us = kT0;
    std::vector<Bytes> frames = wjkit::VideoFramesOf(wjkit::FixturePath("ramp_b.h264"), plan);
    const Bytes text = wjkit::ReadFileBytes(wjkit::FixturePath("ramp_b.pts"));
    std::string all(text.begin(), text.end());
    shown_at->clear();
    char* at = &all[0];
    for (char* end = at;; at = end) {
        const double t = std::strtod(at, &end);
        if (end == at)
            break;
        shown_at->push_back(static_cast<size_t>(std::llround(t / 0.04)));
    }
    return frames;
}

inline int FrameIndex(const Shown& s) { return static_cast<int>((s.time - kT0) / 40000); }

// RGB brightness of a ramp picture n (limited-range luma to full range).
inline int RampLuma(int n) { return static_cast<int>(((20 + 8 * (n % 25)) - 16) * 255.0 / 219.0 + 0.5); }

// Feeds frames on its own thread; on -1 it waits for the instance's call
// for more data (message 1) or a short while, as a network source would.
class Feeder {
public:
    Feeder(CNetStreamPlay& play, std::vector<Bytes> frames, bool end_marker = true)
        : play_(play), frames_(std::move(frames)), end_(end_marker), thread_([this] { Run(); })
    {
    }
    ~Feeder() { Join(); }
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    void Run()
    {
        for (Bytes& f : frames_) {
            if (play_.InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size())) ==
                -1)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (end_)
            play_.InputNetFrame(nullptr, 0);
    }
    CNetStreamPlay& play_;
    std::vector<Bytes> frames_;
    bool end_;
    std::thread thread_;
};

// Feeds `frames` to a paced play at x4 on to its end; `shown` gets the
// pictures shown, each once.
inline void PlayFedToTheEnd(const std::vector<Bytes>& frames, std::vector<Shown>& shown)
{
    PictureLog log;
    PacedPlay play;
    log.Attach(play);
    ASSERT_EQ(play.StartPlay(), 0);
    ASSERT_EQ(play.SetPlayMode(WJ_MODE_FAST4, 1), 0);
    Feeder feeder(play, frames);
    ASSERT_TRUE(log.WaitMessage(WJ_MSG_END));
    log.SettledDistinct();
    feeder.Join();
    shown = log.Distinct();
    play.StopPlay();
}

}  // namespace wjtest
