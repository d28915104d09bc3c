// Local file play of a one-hour 1080p private recording: time from opening
// to the first picture and from a seek to the first picture after it, next
// to ffprobe opening the same content as MP4; the recording throughput
// while playing; and the open by a new instance right after another one
// ended through the library, next to the same open after the instance was
// deleted by itself before the library's start.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "LocalFilePlay.h"
#include "WJPlay.h"

namespace {

typedef std::vector<uint8_t> Bytes;
using Clock = std::chrono::steady_clock;

const std::string kMedia = WJ_BENCH_MEDIA;
const std::string kHourWf = kMedia + "/hour1080p.wf";
const std::string kHourH264 = kMedia + "/hour1080p.h264";
const std::string kHourMp4 = kMedia + "/hour1080p.mp4";
const unsigned long long kT0 = 1700000000000000ull;

using wjbench::Exists;
using wjbench::Run;

// Ten seconds of 1080p replicated over an hour: the same stream as a
// private recording, as raw H.264 and as MP4.
bool make_hour()
{
    if (Exists(kHourWf) && Exists(kHourMp4))
        return true;
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    plan.start_us = kT0;
    const std::vector<Bytes> ten = wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan);
    if (ten.empty())
        return false;
    std::vector<Bytes> hour;
    FILE* raw = std::fopen(kHourH264.c_str(), "wb");
    for (int round = 0; round < 360; ++round)
        for (const Bytes& src : ten) {
            Bytes f = src;
            __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
            h->FrameNo += static_cast<uint32_t>(ten.size() * round);
            h->Time += 10000000ull * round;
            h->Pts += 10000000ull * round;
            std::fwrite(f.data() + WJ_FRAME_HEAD_LEN, 1, h->FrameSize, raw);
            hour.push_back(std::move(f));
        }
    std::fclose(raw);
    if (!wjkit::WriteRecording(kHourWf, std::move(hour)))
        return false;
    return Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-r", "25", "-i", kHourH264, "-c", "copy",
                kHourMp4}) == 0;
}

// A picture callback makes the instance decode without a view; the
// before-render callback below counts each picture and skips the rest.
void no_picture(const WJPlayPictureInfo*, void*) {}

void attach(CLocalFilePlay& play, void* first, WJPlayBeforeRenderCallback on)
{
    PictureCallbackParam param = {&no_picture, nullptr, nullptr, 0};
    play.RegisterPictureCallback(&param);
    WJPlayManyCallbacksParam block = {};
    block.user = first;
    block.before_render = on;
    play.RegisterManyCallbacks(&block);
}

struct FirstPicture {
    std::mutex mutex;
    std::condition_variable cond;
    unsigned long long min_time = 0;
    bool seen = false;
    static int On(__WJ_PICTURE_S__* p, void* user, void*)
    {
        FirstPicture* f = static_cast<FirstPicture*>(user);
        std::lock_guard<std::mutex> lock(f->mutex);
        if (p->head.Time >= f->min_time) {
            f->seen = true;
            f->cond.notify_all();
        }
        return 0;  // counted, not drawn
    }
    void Arm(unsigned long long min)
    {
        std::lock_guard<std::mutex> lock(mutex);
        min_time = min;
        seen = false;
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::seconds(30), [this] { return seen; });
    }
};

void BM_OpenToFirstPicture(benchmark::State& state)
{
    if (!make_hour()) {
        state.SkipWithError("no media (run the bench-run target)");
        return;
    }
    CFFmpegDecoderBase::LoadDll(nullptr);
    for (auto _ : state) {
        FirstPicture first;
        CLocalFilePlay play;
        attach(play, &first, &FirstPicture::On);
        const auto t0 = Clock::now();
        play.OpenPlayFile(kHourWf.c_str(), nullptr);
        play.StartPlay();
        first.Wait();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        play.StopPlay();
    }
}

void BM_SeekToFirstPicture(benchmark::State& state)
{
    if (!make_hour()) {
        state.SkipWithError("no media");
        return;
    }
    CFFmpegDecoderBase::LoadDll(nullptr);
    FirstPicture first;
    CLocalFilePlay play;
    attach(play, &first, &FirstPicture::On);
    play.OpenPlayFile(kHourWf.c_str(), nullptr);
    play.StartPlay();
    first.Wait();
    unsigned long long target = kT0;
    for (auto _ : state) {
        target = kT0 + (target - kT0 + 1234567890ull) % 3500000000ull;
        first.Arm(target - 2000000);  // the key frame before the target
        const auto t0 = Clock::now();
        play.SetCurPlayedTime(target);
        first.Wait();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    play.StopPlay();
}

void BM_FfprobeOpenMp4(benchmark::State& state)
{
    if (!make_hour()) {
        state.SkipWithError("no media");
        return;
    }
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Run({"ffprobe", "-v", "error", "-show_format", "-o", "/dev/null", kHourMp4});
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}

void BM_RecordingWhilePlaying(benchmark::State& state)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    plan.start_us = kT0;
    const std::string src = kMedia + "/ten1080p.wf", dst = kMedia + "/recorded.wf";
    if (!Exists(src) && !wjkit::WriteRecording(src, wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan))) {
        state.SkipWithError("no media");
        return;
    }
    for (auto _ : state) {
        FirstPicture end;
        CLocalFilePlay play;
        attach(play, &end, &FirstPicture::On);
        play.OpenPlayFile(src.c_str(), nullptr);
        WJFILE_INFO info = {};
        info.record_path = dst.c_str();
        info.record_mode = 1;  // as the decode task takes the frames
        end.Arm(kT0 + 9960000);
        const auto t0 = Clock::now();
        play.StartPlay();
        play.SetPlayMode(19, 1);
        play.StartlocalrecordFile(&info);
        end.Wait();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        unsigned long long b, e;
        play.StopLocalRecord(b, e);
        play.StopPlay();
        state.counters["frames_written_per_s"] = 250.0 / s;
        state.SetIterationTime(s);
    }
}

// Median times (ms) of the anchor row, for the row beside it: the open,
// and the open up to the first picture.
double& anchor_open_ms()
{
    static double ms = 0;
    return ms;
}

double& anchor_first_picture_ms()
{
    static double ms = 0;
    return ms;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

long minor_faults()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// A local-file instance made through the library that decodes without a
// view, its pictures counted by first.
void* make_counted_instance(FirstPicture* first)
{
    void* play = WJPlayCreatePlayInstance(0);
    PictureCallbackParam param = {&no_picture, nullptr, nullptr, 0};
    WJPlayRegisterPictureCallback(play, &param);
    WJPlayManyCallbacksParam block = {};
    block.user = first;
    block.before_render = &FirstPicture::On;
    WJPlayRegisterManyCallbacks(play, &block);
    return play;
}

// A new instance opens the hour's recording right after another one, which
// played its first two seconds (at x16), ended; then it plays up to its
// first picture (its decoder's first buffers). Arg 1: the library started
// (WJPlayInitPlayLib) and the one before ended through it
// (WJPlayDestroyPlayInstance), as an application does; arg 0, the anchor,
// run first: the process as glibc set it up, before the library's start
// (only the decoders loaded), the same instance deleted by itself. A start
// or an end that leaves the next instance more to do (memory given back to
// the system, or blocks mapped on their own, that it then takes again, a
// page fault for each page) shows as x_anchor (the open) and
// x_anchor_first_picture above 1. The times are medians: on a shared machine
// a few opens of a fraction of a millisecond are held up by others.
void BM_OpenAfterAnInstanceEnded(benchmark::State& state)
{
    if (!make_hour()) {
        state.SkipWithError("no media");
        return;
    }
    const bool through_library = state.range(0) != 0;
    if (through_library)
        WJPlayInitPlayLib(0, 0, nullptr);
    else
        CFFmpegDecoderBase::LoadDll(nullptr);
    auto end = [through_library](void* play) {
        if (through_library)
            WJPlayDestroyPlayInstance(play);
        else
            delete static_cast<CPlayInstance*>(play);
    };
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::vector<double> open_ms, first_ms;
    long open_faults = 0, first_faults = 0;
    for (auto _ : state) {
        FirstPicture played;
        void* before = make_counted_instance(&played);
        WJPlayOpenPlayFile(before, kHourWf.c_str());
        played.Arm(kT0 + 2000000);
        WJPlayStartPlay(before);
        WJPlaySetPlayModeEx(before, 19, 1);  // x16, every picture decoded
        played.Wait();
        WJPlayStopPlay(before);
        end(before);

        FirstPicture first;
        void* next = make_counted_instance(&first);
        const long f0 = minor_faults();
        const auto t0 = Clock::now();
        WJPlayOpenPlayFile(next, kHourWf.c_str());
        const auto t1 = Clock::now();
        const long f1 = minor_faults();
        WJPlayStartPlay(next);
        first.Wait();
        const auto t2 = Clock::now();
        const long f2 = minor_faults();
        WJPlayStopPlay(next);
        end(next);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        open_ms.push_back(ms(t1 - t0));
        first_ms.push_back(ms(t2 - t0));
        open_faults += f1 - f0;
        first_faults += f2 - f0;
    }
    const double n = static_cast<double>(state.iterations());
    const double open = median(open_ms), first = median(first_ms);
    state.counters["open_ms"] = open;
    state.counters["first_picture_ms"] = first;
    // Page faults of the whole process while the open ran, and up to the
    // first picture (the ended instance's worker threads may still be
    // winding down).
    state.counters["faults_per_open"] = static_cast<double>(open_faults) / n;
    state.counters["faults_to_first_picture"] = static_cast<double>(first_faults) / n;
    if (!through_library) {
        anchor_open_ms() = open;
        anchor_first_picture_ms() = first;
    } else if (anchor_open_ms() > 0 && anchor_first_picture_ms() > 0) {
        state.counters["x_anchor"] = open / anchor_open_ms();
        state.counters["x_anchor_first_picture"] = first / anchor_first_picture_ms();
    }
}

}  // namespace

BENCHMARK(BM_OpenAfterAnInstanceEnded)->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenToFirstPicture)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekToFirstPicture)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfprobeOpenMp4)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingWhilePlaying)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
