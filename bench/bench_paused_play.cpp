// CPU of sixteen local plays of 1080p over ten seconds: paused (the picture
// on show stays, nothing is converted or handed on again) beside playing at
// normal speed, in the same run. Paused should cost next to nothing.
#include <benchmark/benchmark.h>
#include <time.h>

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
const int kInstances = 16;
const int kSeconds = 10;

bool make_ten()
{
    if (wjbench::Exists(kTenWf))
        return true;
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    const std::vector<Bytes> ten = wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan);
    return !ten.empty() && wjkit::WriteRecording(kTenWf, ten);
}

double process_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void no_picture(const WJPlayPictureInfo*, void*) {}

// Sixteen plays started; `paused` pauses each once its first picture is on
// show. CPU seconds per wall second over the measured time.
void sixteen(benchmark::State& state, bool paused)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    if (!make_ten()) {
        state.SkipWithError("no media");
        return;
    }
    for (auto _ : state) {
        std::vector<std::unique_ptr<CLocalFilePlay>> plays;
        for (int i = 0; i < kInstances; ++i) {
            plays.emplace_back(new CLocalFilePlay());
            PictureCallbackParam param = {&no_picture, nullptr, nullptr, 0};
            plays.back()->RegisterPictureCallback(&param);
            plays.back()->OpenPlayFile(kTenWf.c_str(), nullptr);
            plays.back()->StartPlay();
        }
        for (auto& p : plays)
            while (p->GetCurPlayedTime() == 0)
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
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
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

void BM_SixteenPlaying(benchmark::State& state) { sixteen(state, false); }
void BM_SixteenPaused(benchmark::State& state) { sixteen(state, true); }

BENCHMARK(BM_SixteenPlaying)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SixteenPaused)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
