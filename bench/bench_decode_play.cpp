// N headless play instances decoding the same 1080p25 H.264 clip, as fast as
// possible and at real time, next to a bare libavcodec decode of the clip.
// Counters: decoded frames per second (wall clock) and CPU ms per frame.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "NetStreamPlay.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const std::vector<Bytes>& clip()
{
    static std::vector<Bytes> frames = [] {
        CFFmpegDecoderBase::LoadDll(nullptr);
        wjkit::StreamPlan plan;
        plan.width = 1920;
        plan.height = 1080;
        return wjkit::VideoFramesOf(std::string(WJ_BENCH_MEDIA) + "/1080p25.h264", plan);
    }();
    return frames;
}

double cpu_seconds()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, double frames, double wall, double cpu)
{
    state.counters["fps"] = frames / wall;
    state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / frames;
    state.SetIterationTime(wall);
}

void BM_BareLibavcodec(benchmark::State& state)
{
    const std::vector<Bytes>& frames = clip();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        double decoded = 0;
        for (const Bytes& f : frames) {
            pkt->data = const_cast<uint8_t*>(f.data()) + WJ_FRAME_HEAD_LEN;
            pkt->size = static_cast<int>(f.size()) - WJ_FRAME_HEAD_LEN;
            avcodec_send_packet(ctx, pkt);
            while (avcodec_receive_frame(ctx, frame) == 0)
                ++decoded;
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        report(state, decoded, wall, cpu_seconds() - cpu0);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&ctx);
    }
}

// A decode-only instance that shows pictures as soon as they are decoded
// (fast) or paced at normal speed.
class BenchPlay : public CNetStreamPlay {
public:
    explicit BenchPlay(bool paced)
    {
        m_kind = WJ_KIND_DECODE_ONLY;
        m_queue_limit = 10000;
        m_bRealTime = !paced;
    }
    ~BenchPlay() override { StopPlay(); }
};

// Counts each new picture once (a render step may show the current one again).
struct PictureCounter {
    std::atomic<long>* total;
    uint32_t last_no = ~0u;
};

int count_picture(__WJ_PICTURE_S__* picture, void* user, void*)
{
    PictureCounter* c = static_cast<PictureCounter*>(user);
    if (picture->head.FrameNo != c->last_no) {
        c->last_no = picture->head.FrameNo;
        c->total->fetch_add(1);
    }
    return 0;  // counted, not drawn
}

void run_instances(benchmark::State& state, bool paced)
{
    const std::vector<Bytes>& frames = clip();
    const int n = static_cast<int>(state.range(0));
    const size_t per_instance = paced ? 75 : frames.size();  // 3 s at real time
    for (auto _ : state) {
        std::atomic<long> pictures{0};
        std::vector<BenchPlay*> plays;
        std::vector<PictureCounter> counters(static_cast<size_t>(n), PictureCounter{&pictures});
        for (int i = 0; i < n; ++i) {
            BenchPlay* p = new BenchPlay(paced);
            WJPlayManyCallbacksParam block = {};
            block.user = &counters[static_cast<size_t>(i)];
            block.before_render = count_picture;
            p->RegisterManyCallbacks(&block);
            p->StartPlay();
            plays.push_back(p);
        }
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> feeders;
        for (BenchPlay* p : plays)
            feeders.emplace_back([p, &frames, per_instance] {
                for (size_t i = 0; i < per_instance; ++i) {
                    Bytes f = frames[i];
                    while (p->GetNetPlayBufNum() > 150)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    p->InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
                }
            });
        for (std::thread& t : feeders)
            t.join();
        const long expected = static_cast<long>(per_instance) * n;
        while (pictures.load() < expected - n * 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        for (BenchPlay* p : plays)
            delete p;
        report(state, static_cast<double>(pictures.load()), wall, cpu);
    }
}

void BM_EngineAsFastAsPossible(benchmark::State& state) { run_instances(state, false); }
void BM_EngineRealTime(benchmark::State& state) { run_instances(state, true); }

}  // namespace

BENCHMARK(BM_BareLibavcodec)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineAsFastAsPossible)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRealTime)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
