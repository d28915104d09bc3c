// CPU of sixteen local plays of 1080p over ten seconds: paused (the picture
// on show stays, nothing is converted or handed on again) and ended (the
// last picture stays on show) beside playing at normal speed, in the same
// run. Paused and ended plays should cost next to nothing: no render step
// runs while nothing changes.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "LocalFilePlay.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const std::string kMedia = WJ_BENCH_MEDIA;
const std::string kTenWf = kMedia + "/ten1080p.wf";
const std::string kOneWf = kMedia + "/one1080p.wf";  // the first second
const int kInstances = 16;
const int kSeconds = 10;

bool make_media()
{
    if (wjbench::Exists(kTenWf) && wjbench::Exists(kOneWf))
        return true;
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    const std::vector<Bytes> ten = wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan);
    if (ten.size() < 25)
        return false;
    const std::vector<Bytes> one(ten.begin(), ten.begin() + 25);
    return wjkit::WriteRecording(kTenWf, ten) && wjkit::WriteRecording(kOneWf, one);
}

double process_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void no_picture(const WJPlayPictureInfo*, void*) {}

std::atomic<int> g_ended{0};
void on_message(unsigned code, void*)
{
    if (code == 11)
        ++g_ended;
}

enum class Kind { kPlaying, kPaused, kEnded };

// Sixteen plays started; paused ones pause once their first picture is on
// show, ended ones play a second to its end. CPU seconds per wall second
// over the measured time.
void sixteen(benchmark::State& state, Kind kind)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    if (!make_media()) {
        state.SkipWithError("no media");
        return;
    }
    const bool paused = kind == Kind::kPaused;
    for (auto _ : state) {
        g_ended = 0;
        std::vector<std::unique_ptr<CLocalFilePlay>> plays;
        for (int i = 0; i < kInstances; ++i) {
            plays.emplace_back(new CLocalFilePlay());
            PictureCallbackParam param = {&no_picture, nullptr, nullptr, 0};
            plays.back()->RegisterPictureCallback(&param);
            plays.back()->SetCallbackMessageEx(&on_message, nullptr);
            plays.back()->OpenPlayFile(kind == Kind::kEnded ? kOneWf.c_str() : kTenWf.c_str(), nullptr);
            plays.back()->StartPlay();
        }
        for (auto& p : plays)
            while (p->GetCurPlayedTime() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (kind == Kind::kEnded)
            while (g_ended.load() < kInstances)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (paused) {
            for (auto& p : plays)
                p->SetPlayMode(3, 1);
            // The readers fill their read-ahead and stop; what is measured
            // is the pause itself.
            for (auto& p : plays)
                while (p->ReaderRunning())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Settled: the pictures on their way have been decoded and shown,
        // and no decode task or render step is left.
        if (kind != Kind::kPlaying)
            for (auto& p : plays)
                while (p->ReaderRunning() || p->DecodeBusy() || p->RenderPending())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        const double cpu = process_cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.SetIterationTime(wall);
        state.counters["cpu_per_second"] = cpu / wall;
        for (auto& p : plays)
            p->StopPlay();
    }
}

void BM_SixteenPlaying(benchmark::State& state) { sixteen(state, Kind::kPlaying); }
void BM_SixteenPaused(benchmark::State& state) { sixteen(state, Kind::kPaused); }
void BM_SixteenEnded(benchmark::State& state) { sixteen(state, Kind::kEnded); }

BENCHMARK(BM_SixteenPlaying)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SixteenPaused)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SixteenEnded)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
