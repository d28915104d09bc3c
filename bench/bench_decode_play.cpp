// N headless play instances decoding the same 1080p25 H.264 clip, as fast as
// possible and at real time (the frames coming in at 25 a second, as from a
// camera), next to N bare single-thread libavcodec decodes of the clip
// running side by side: the anchor of the rows with as many instances.
// Counters: decoded frames per second (wall clock), CPU ms and minor page
// faults per frame, the process's resident memory and the pooled picture
// records of one instance (the largest seen; pictures that use the decoder's
// planes in place need none). The real-time rows also count the
// pictures dropped, and those shown more than a frame interval late.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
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
typedef std::chrono::steady_clock Clock;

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

// The clip played again and again up to count frames, numbers and times
// going on where the previous round ended.
std::vector<Bytes> looped(size_t count)
{
    const std::vector<Bytes>& c = clip();
    std::vector<Bytes> out;
    if (c.size() < 2)
        return out;
    const __WJ_FRAME_S__* h0 = reinterpret_cast<const __WJ_FRAME_S__*>(c[0].data());
    const __WJ_FRAME_S__* h1 = reinterpret_cast<const __WJ_FRAME_S__*>(c[1].data());
    const uint64_t step_time = h1->Time - h0->Time, step_pts = h1->Pts - h0->Pts;
    for (size_t i = 0; i < count; ++i) {
        const size_t round = i / c.size();
        Bytes f = c[i % c.size()];
        __WJ_FRAME_S__* h = reinterpret_cast<__WJ_FRAME_S__*>(f.data());
        h->FrameNo += static_cast<uint32_t>(round * c.size());
        h->Time += round * c.size() * step_time;
        h->Pts += round * c.size() * step_pts;
        out.push_back(std::move(f));
    }
    return out;
}

struct Usage {
    double cpu;
    long minflt;
};

Usage usage()
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6, u.ru_minflt};
}

// Resident memory of the process, MB.
double rss_mb()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0)
            kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024.0;
}

void report(benchmark::State& state, double frames, double wall, const Usage& u0, double rss)
{
    const Usage u1 = usage();
    state.counters["fps"] = frames / wall;
    state.counters["cpu_ms_per_frame"] = 1000.0 * (u1.cpu - u0.cpu) / frames;
    state.counters["faults_per_frame"] = static_cast<double>(u1.minflt - u0.minflt) / frames;
    state.counters["rss_mb"] = rss;
    state.SetIterationTime(wall);
}

// N decoders, one thread each, every one decoding the whole clip.
void BM_BareLibavcodec(benchmark::State& state)
{
    const std::vector<Bytes>& frames = clip();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::atomic<long> decoded{0};
        std::atomic<double> rss{0};
        const Usage u0 = usage();
        const auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
            threads.emplace_back([&frames, &decoded, &rss, i] {
                const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
                AVCodecContext* ctx = avcodec_alloc_context3(codec);
                ctx->thread_count = 1;
                avcodec_open2(ctx, codec, nullptr);
                AVPacket* pkt = av_packet_alloc();
                AVFrame* frame = av_frame_alloc();
                for (const Bytes& f : frames) {
                    pkt->data = const_cast<uint8_t*>(f.data()) + WJ_FRAME_HEAD_LEN;
                    pkt->size = static_cast<int>(f.size()) - WJ_FRAME_HEAD_LEN;
                    avcodec_send_packet(ctx, pkt);
                    while (avcodec_receive_frame(ctx, frame) == 0)
                        decoded.fetch_add(1);
                }
                if (i == 0)
                    rss.store(rss_mb());
                av_frame_free(&frame);
                av_packet_free(&pkt);
                avcodec_free_context(&ctx);
            });
        for (std::thread& t : threads)
            t.join();
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        report(state, static_cast<double>(decoded.load()), wall, u0, rss.load());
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
    // Picture records the instance holds, in use or spare.
    size_t PictureRecords() { return m_picture_pool->Outstanding() + m_picture_pool->Spare(); }
};

// Counts each new picture once (a render step may show the current one
// again) and how late it came against the first picture's pace.
// Pictures of every instance: the count, the time of the last one, and a
// wake-up for the benchmark's thread once all came.
struct Progress {
    std::atomic<long> pictures{0};
    std::atomic<Clock::rep> last{0};
    long expected = 0;
    std::mutex mutex;
    std::condition_variable all_came;
};

struct PictureCounter {
    explicit PictureCounter(Progress* p) : progress(p) {}
    Progress* progress;
    uint32_t last_no = ~0u;
    bool started = false;
    Clock::time_point first_wall;
    uint64_t first_time = 0;
    long late = 0;        // shown more than a frame interval after its time
    double max_late_ms = 0;
};

const double kLateMs = 40;  // one frame interval at 25 pictures a second

int count_picture(__WJ_PICTURE_S__* picture, void* user, void*)
{
    PictureCounter* c = static_cast<PictureCounter*>(user);
    if (picture->head.FrameNo == c->last_no)
        return 0;
    c->last_no = picture->head.FrameNo;
    const Clock::time_point now = Clock::now();
    if (!c->started) {
        c->started = true;
        c->first_wall = now;
        c->first_time = picture->head.Time;
    } else {
        const double due_ms = static_cast<double>(picture->head.Time - c->first_time) / 1000.0;
        const double late = std::chrono::duration<double, std::milli>(now - c->first_wall).count() - due_ms;
        c->max_late_ms = std::max(c->max_late_ms, late);
        if (late > kLateMs)
            ++c->late;
    }
    Progress* p = c->progress;
    p->last.store(now.time_since_epoch().count());
    if (p->pictures.fetch_add(1) + 1 == p->expected) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->all_came.notify_all();
    }
    return 0;  // counted, not drawn
}

void run_instances(benchmark::State& state, bool paced, const std::vector<Bytes>& frames)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Progress progress;
        progress.expected = static_cast<long>(frames.size()) * n;
        std::atomic<long>& pictures = progress.pictures;
        std::vector<BenchPlay*> plays;
        std::vector<PictureCounter> counters(static_cast<size_t>(n), PictureCounter(&progress));
        for (int i = 0; i < n; ++i) {
            BenchPlay* p = new BenchPlay(paced);
            WJPlayManyCallbacksParam block = {};
            block.user = &counters[static_cast<size_t>(i)];
            block.before_render = count_picture;
            p->RegisterManyCallbacks(&block);
            p->StartPlay();
            plays.push_back(p);
        }
        const Usage u0 = usage();
        const auto t0 = Clock::now();
        std::vector<std::thread> feeders;
        // At real time the frames arrive as a camera sends them, 25 a second.
        for (BenchPlay* p : plays)
            feeders.emplace_back([p, &frames, paced, t0] {
                for (size_t i = 0; i < frames.size(); ++i) {
                    Bytes f = frames[i];
                    if (paced)
                        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * i));
                    // 150 frames are more than half a second of decoding:
                    // looking every 10 ms keeps the queue from running dry
                    // without the feeders' own wake-ups weighing on the CPU
                    // counted for the engine.
                    while (p->GetNetPlayBufNum() > 150)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    p->InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
                }
            });
        std::atomic<bool> running{true};
        double rss = 0;
        size_t records = 0;
        std::thread sampler([&running, &rss, &records, &plays] {
            while (running.load()) {
                rss = std::max(rss, rss_mb());
                for (BenchPlay* p : plays)
                    records = std::max(records, p->PictureRecords());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        for (std::thread& t : feeders)
            t.join();
        // Every picture, or none more for two seconds (the rest count as
        // dropped); the time ends at the last picture. The wait sleeps: a
        // thread looking every millisecond would add its own wake-ups to
        // the CPU counted.
        const long expected = progress.expected;
        {
            std::unique_lock<std::mutex> lock(progress.mutex);
            for (;;) {
                const long seen = pictures.load();
                if (progress.all_came.wait_for(lock, std::chrono::seconds(2),
                                               [&] { return pictures.load() >= expected; }) ||
                    pictures.load() == seen)
                    break;
            }
        }
        running.store(false);
        sampler.join();
        const Clock::time_point last = pictures.load() > 0 ? Clock::time_point(Clock::duration(progress.last.load()))
                                                           : Clock::now();
        const double wall = std::chrono::duration<double>(last - t0).count();
        report(state, static_cast<double>(pictures.load()), wall, u0, rss);
        state.counters["records"] = static_cast<double>(records);
        for (BenchPlay* p : plays)
            delete p;
        if (paced) {
            long late = 0;
            double max_late = 0;
            for (const PictureCounter& c : counters) {
                late += c.late;
                max_late = std::max(max_late, c.max_late_ms);
            }
            state.counters["dropped"] = static_cast<double>(expected - pictures.load());
            state.counters["late"] = static_cast<double>(late);
            state.counters["max_late_ms"] = max_late;
        }
    }
}

void BM_EngineAsFastAsPossible(benchmark::State& state) { run_instances(state, false, clip()); }
// 3 s at real time.
void BM_EngineRealTime(benchmark::State& state) { run_instances(state, true, looped(75)); }
// 60 s at real time.
void BM_EngineRealTimeMinute(benchmark::State& state) { run_instances(state, true, looped(1500)); }

}  // namespace

BENCHMARK(BM_BareLibavcodec)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineAsFastAsPossible)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRealTime)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRealTimeMinute)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
