// N headless play instances decoding the same 1080p25 H.264 clip, as fast as
// possible and at real time, and N instances taking the pictures through the
// exported functions as an application does (picture callback, view) (the frames coming in at 25 a second, as from a
// camera), next to N bare single-thread libavcodec decodes of the clip
// running side by side: the anchor of the rows with as many instances.
// Counters: decoded frames per second (wall clock), CPU ms and minor page
// faults per frame, the process's resident memory and the pooled picture
// records of one instance (the largest seen; pictures that use the decoder's
// planes in place need none).
//
// The real-time rows judge each instance on its own time line: the
// benchmark reads the instance's time line as each picture reaches the
// render and tells whether the picture was placed at its due time or found
// more than 3 ms late (the line then restarts at "now"). Counted per
// instance, apart for the start-up (until every instance showed its first
// picture) and the steady part after it: pictures late, pictures dropped
// (fed but never shown), the largest lateness, and how long after its due
// time a picture reached the render (timer and worker hand-off). The
// frames are fed ahead of their time, as a device's stream arrives into a
// network buffer, so a feeder's own delay does not make a picture late; a
// feeder that could not keep its lead is reported apart. The verdicts are
// printed per instance after the table.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "BenchUtil.h"
#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"
#include "MonotonicClock.h"
#include "NetStreamPlay.h"
#include "PlayTimeLine.h"
#include "UILoop.h"
#include "WJPlay.h"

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

// What the as-fast-as-possible rows decode, the bare anchor and the exported
// paths alike: the clip four times over (40 s of 1080p25). Long enough that
// an instance's start (its threads, the decoder's first buffers) weighs on
// the figure per picture as little as in a real play, and that one
// instance's figure barely moves from run to run.
const std::vector<Bytes>& measured()
{
    static const std::vector<Bytes> frames = looped(4 * clip().size());
    return frames;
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

// CPU ms per frame of the bare rows, by the number of decoders: the anchor
// the exported rows and the real-time verdicts quote. The best of the row's
// repetitions: on a shared machine one run of a few seconds may be slowed
// by others, and the exported rows are read at their best as well.
std::map<int, double>& bare_cpu_ms()
{
    static std::map<int, double> m;
    return m;
}

// N decoders, one thread each, every one decoding the whole clip.
void BM_BareLibavcodec(benchmark::State& state)
{
    const std::vector<Bytes>& frames = measured();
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
        const double cpu = state.counters["cpu_ms_per_frame"];
        double& best = bare_cpu_ms()[n];
        best = best > 0 ? std::min(best, cpu) : cpu;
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
    // The time line as the render step of the picture on its way sees it:
    // nothing moves it while that step runs (render pending is set).
    WJTimeLineState TimeLine()
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        return m_timeline;
    }
};

// Pictures of every instance: the count, the time of the last one, and a
// wake-up for the benchmark's thread once all came; the instances that
// showed their first picture, and when the last of them did (the end of
// the start-up).
struct Progress {
    std::atomic<long> pictures{0};
    std::atomic<Clock::rep> last{0};
    long expected = 0;
    int instances = 0;
    std::atomic<int> started{0};
    unsigned long long t0_us = 0;
    std::atomic<unsigned long long> steady_from_us{~0ull};
    std::mutex mutex;
    std::condition_variable all_came;
};

const long long kOnTimeUs = CPlayTimeLine::kOnTimeUs;  // later than this is late
const unsigned kLeadFrames = 5;                        // fed this far ahead (200 ms)

// What one instance showed, apart for the start-up and the steady part.
struct PhaseCount {
    long shown = 0;
    long late = 0;              // found more than 3 ms after its due time: the line restarted
    double max_late_ms = 0;     // the largest of those
    double first_late_s = -1;   // when the first of those came, s after the part began
    long late_handoff = 0;      // reached the render more than 3 ms after its due time
    double max_handoff_ms = 0;  // the largest of those delays
    long dropped = 0;           // fed (in this part) and never shown
};

// One instance's picture counter, written by its render steps (one at a
// time) and its feeder; read once both ended.
struct PictureCounter {
    PictureCounter(Progress* p, BenchPlay* play, size_t frames)
        : progress(p), play(play), shown(frames, 0), fed_us(frames, 0)
    {
    }
    Progress* progress;
    BenchPlay* play;
    uint32_t last_no = ~0u;
    bool paced = false;
    bool started = false;
    WJTimeLineState line;        // the time line after the previous picture
    std::vector<uint8_t> shown;  // by frame number
    PhaseCount phase[2];         // 0 start-up, 1 steady
    // Feeder: when each frame went in, and how far it fell behind its plan.
    std::vector<unsigned long long> fed_us;
    long feeder_behind = 0;  // frames fed after their own time (later than the lead allows)
    double feeder_max_lag_ms = 0;
};

// The engine's judgement of the picture on its way to the render: placed
// at its due time on the line, or late (the line restarted at the time
// the picture was taken up).
void judge(PictureCounter* c, const __WJ_PICTURE_S__* picture, unsigned long long now_us)
{
    const WJTimeLineState line = c->play->TimeLine();
    Progress* p = c->progress;
    const bool steady = p->started.load() == p->instances;
    PhaseCount& ph = c->phase[steady ? 1 : 0];
    ++ph.shown;
    if (c->started) {
        WJTimeLineInput in;
        in.pts = picture->head.Pts;
        in.key = picture->head.FrameType == WJ_FRAME_I || picture->head.FrameType == WJ_FRAME_V;
        const unsigned long long due =
            c->line.last_due + CPlayTimeLine::ScaledInterval(c->line, in, CPlayTimeLine::BaseInterval(c->line, in));
        if (line.last_due != due) {
            if (ph.late++ == 0) {
                const unsigned long long from = steady ? p->steady_from_us.load() : p->t0_us;
                ph.first_late_s = (static_cast<double>(now_us) - static_cast<double>(from)) / 1e6;
            }
            ph.max_late_ms = std::max(ph.max_late_ms, (static_cast<double>(line.last_due) - due) / 1000.0);
        }
    } else {
        c->started = true;
        if (p->started.fetch_add(1) + 1 == p->instances)
            p->steady_from_us.store(now_us);
    }
    const double handoff_ms = (static_cast<double>(now_us) - static_cast<double>(line.last_due)) / 1000.0;
    ph.max_handoff_ms = std::max(ph.max_handoff_ms, handoff_ms);
    if (handoff_ms * 1000 > kOnTimeUs)
        ++ph.late_handoff;
    c->line = line;
}

int count_picture(__WJ_PICTURE_S__* picture, void* user, void*)
{
    PictureCounter* c = static_cast<PictureCounter*>(user);
    if (picture->head.FrameNo == c->last_no)
        return 0;
    c->last_no = picture->head.FrameNo;
    const unsigned long long now_us = wj_monotonic_us();
    if (picture->head.FrameNo < c->shown.size())
        c->shown[picture->head.FrameNo] = 1;
    if (c->paced)
        judge(c, picture, now_us);
    Progress* p = c->progress;
    p->last.store(Clock::now().time_since_epoch().count());
    if (p->pictures.fetch_add(1) + 1 == p->expected) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->all_came.notify_all();
    }
    return 0;  // counted, not drawn
}

// The verdicts of the real-time rows, printed after the table.
std::vector<std::string>& verdicts()
{
    static std::vector<std::string> v;
    return v;
}

std::string verdict_of(const std::string& row, const std::vector<PictureCounter>& counters, double cpu_ms,
                       int instances, double steady_s)
{
    std::string out;
    char line[512];
    PhaseCount total[2];
    long behind = 0;
    double lag = 0;
    std::snprintf(line, sizeof line,
                  "%s per instance (start-up | steady): pictures shown; late, the largest lateness ms and when "
                  "the first came (s into the part); dropped; reached the render >3 ms after due (largest ms); "
                  "frames its feeder brought after their time (largest lag ms)\n",
                  row.c_str());
    out += line;
    for (size_t i = 0; i < counters.size(); ++i) {
        const PictureCounter& c = counters[i];
        const PhaseCount& a = c.phase[0];
        const PhaseCount& b = c.phase[1];
        std::snprintf(line, sizeof line,
                      "  #%-2zu shown %ld | %ld  late %ld (%.0f, %.2f) | %ld (%.0f, %.2f)  dropped %ld | %ld  "
                      "render >3 ms %ld (%.1f) | %ld (%.1f)  feeder %ld (%.1f)\n",
                      i, a.shown, b.shown, a.late, a.max_late_ms, a.first_late_s, b.late, b.max_late_ms,
                      b.first_late_s, a.dropped, b.dropped, a.late_handoff, a.max_handoff_ms, b.late_handoff,
                      b.max_handoff_ms, c.feeder_behind, c.feeder_max_lag_ms);
        out += line;
        for (int k = 0; k < 2; ++k) {
            total[k].shown += c.phase[k].shown;
            total[k].late += c.phase[k].late;
            total[k].dropped += c.phase[k].dropped;
            total[k].late_handoff += c.phase[k].late_handoff;
            total[k].max_late_ms = std::max(total[k].max_late_ms, c.phase[k].max_late_ms);
            total[k].max_handoff_ms = std::max(total[k].max_handoff_ms, c.phase[k].max_handoff_ms);
        }
        behind += c.feeder_behind;
        lag = std::max(lag, c.feeder_max_lag_ms);
    }
    const auto bare = bare_cpu_ms().find(instances);
    char anchor[96] = "no bare row in this run";
    if (bare != bare_cpu_ms().end() && bare->second > 0)
        std::snprintf(anchor, sizeof anchor, "bare %.2f, %.2fx", bare->second, cpu_ms / bare->second);
    const bool pass = total[1].late == 0 && total[1].dropped == 0 && total[0].dropped == 0 && behind == 0;
    std::snprintf(line, sizeof line,
                  "%s: %s  steady %.1f s: %ld pictures, %ld late (max %.1f ms), %ld dropped; start-up: %ld late, "
                  "%ld dropped; reached the render >3 ms after due: %ld (max %.1f ms); feeders behind %ld (max lag "
                  "%.1f ms); CPU %.2f ms per picture (%s)\n",
                  row.c_str(), pass ? "PASS" : "FAIL", steady_s, total[1].shown, total[1].late, total[1].max_late_ms,
                  total[1].dropped, total[0].late, total[0].dropped, total[0].late_handoff + total[1].late_handoff,
                  std::max(total[0].max_handoff_ms, total[1].max_handoff_ms), behind, lag, cpu_ms, anchor);
    out += line;
    return out;
}

void run_instances(benchmark::State& state, const char* row, bool paced, const std::vector<Bytes>& frames)
{
    const int n = static_cast<int>(state.range(0));
    const std::string name = std::string(row) + "/" + std::to_string(n);
    for (auto _ : state) {
        Progress progress;
        progress.expected = static_cast<long>(frames.size()) * n;
        progress.instances = n;
        std::atomic<long>& pictures = progress.pictures;
        std::vector<BenchPlay*> plays;
        std::vector<PictureCounter> counters;
        counters.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            BenchPlay* p = new BenchPlay(paced);
            counters.emplace_back(&progress, p, frames.size());
            counters.back().paced = paced;
            WJPlayManyCallbacksParam block = {};
            block.user = &counters.back();
            block.before_render = count_picture;
            p->RegisterManyCallbacks(&block);
            p->StartPlay();
            plays.push_back(p);
        }
        const Usage u0 = usage();
        const auto t0 = Clock::now();
        const unsigned long long t0_us = wj_monotonic_us();
        progress.t0_us = t0_us;
        std::vector<std::thread> feeders;
        // At real time the frames arrive as a camera sends them, 25 a
        // second, kLeadFrames ahead of their time on the instance's line.
        for (int i = 0; i < n; ++i)
            feeders.emplace_back([&counters, i, &frames, paced, t0, t0_us] {
                PictureCounter& c = counters[static_cast<size_t>(i)];
                BenchPlay* p = c.play;
                for (size_t k = 0; k < frames.size(); ++k) {
                    Bytes f = frames[k];
                    if (paced) {
                        const size_t slot = k > kLeadFrames ? k - kLeadFrames : 0;
                        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(40 * slot));
                    }
                    // 150 frames are more than half a second of decoding:
                    // looking every 10 ms keeps the queue from running dry
                    // without the feeders' own wake-ups weighing on the CPU
                    // counted for the engine.
                    while (p->GetNetPlayBufNum() > 150)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    p->InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
                    const unsigned long long now = wj_monotonic_us();
                    c.fed_us[k] = now;
                    if (paced) {
                        const size_t slot = k > kLeadFrames ? k - kLeadFrames : 0;
                        const unsigned long long plan = t0_us + 40000ull * slot;
                        const double lag = (static_cast<double>(now) - static_cast<double>(plan)) / 1000.0;
                        c.feeder_max_lag_ms = std::max(c.feeder_max_lag_ms, lag);
                        if (lag > 40.0 * kLeadFrames)
                            ++c.feeder_behind;
                    }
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
            // A frame never shown is dropped in the part it was fed in.
            const unsigned long long steady_from = progress.steady_from_us.load();
            PhaseCount total[2];
            for (PictureCounter& c : counters) {
                for (size_t k = 0; k < frames.size(); ++k)
                    if (!c.shown[k])
                        ++c.phase[c.fed_us[k] >= steady_from ? 1 : 0].dropped;
                for (int k = 0; k < 2; ++k) {
                    total[k].late += c.phase[k].late;
                    total[k].dropped += c.phase[k].dropped;
                    total[k].max_late_ms = std::max(total[k].max_late_ms, c.phase[k].max_late_ms);
                }
            }
            const double steady_s =
                steady_from == ~0ull
                    ? 0
                    : std::max(0.0, std::chrono::duration<double>(last - t0).count() -
                                        (static_cast<double>(steady_from) - static_cast<double>(t0_us)) / 1e6);
            state.counters["late"] = static_cast<double>(total[1].late);
            state.counters["late_startup"] = static_cast<double>(total[0].late);
            state.counters["max_late_ms"] = total[1].max_late_ms;
            state.counters["dropped"] = static_cast<double>(total[0].dropped + total[1].dropped);
            state.counters["steady_s"] = steady_s;
            verdicts().push_back(verdict_of(name, counters, state.counters["cpu_ms_per_frame"], n, steady_s));
        }
    }
}

// ---- pictures taken as an application takes them, through the exported
// functions: live-stream instances (WJPlayCreatePlayInstance(2), shown as
// soon as decoded) fed with WJPlayInputNetFrame, each picture reaching the
// application as the picture callback's BMP, or drawn by the player's view
// in a window of its own (a 480 x 270 cell of a 4 x 4 grid, as in a player
// of sixteen windows).

struct ExportCounter {
    Progress* progress;
    uint64_t last = ~0ull;
};

void count_distinct(ExportCounter* c, uint64_t key)
{
    if (key == c->last)
        return;
    c->last = key;
    Progress* p = c->progress;
    p->last.store(Clock::now().time_since_epoch().count());
    if (p->pictures.fetch_add(1) + 1 == p->expected) {
        std::lock_guard<std::mutex> lock(p->mutex);
        p->all_came.notify_all();
    }
}

void on_export_picture(const WJPlayPictureInfo* info, void* user)
{
    if (info->data)
        count_distinct(static_cast<ExportCounter*>(user), info->time);
}

int on_export_before_view(__WJ_PICTURE_S__* picture, void* user, void*)
{
    count_distinct(static_cast<ExportCounter*>(user), picture->head.Time);
    return 1;  // on to the view
}

void run_exports(benchmark::State& state, bool view)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<Bytes>& frames = measured();
    Display* dpy = nullptr;
    std::vector<Window> windows;
    if (view) {
        dpy = XOpenDisplay(nullptr);
        if (!dpy) {
            state.SkipWithError("no X display");
            return;
        }
        for (int i = 0; i < n; ++i) {
            Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), (i % 4) * 480, ((i / 4) % 4) * 270, 480, 270,
                                           0, 0, 0);
            XMapWindow(dpy, w);
            windows.push_back(w);
        }
        XSync(dpy, False);
    }
    WJPlayInitPlayLib(0, 0, nullptr);
    for (auto _ : state) {
        Progress progress;
        progress.expected = static_cast<long>(frames.size()) * n;
        progress.instances = n;
        std::vector<ExportCounter> counters(static_cast<size_t>(n), ExportCounter{&progress});
        std::vector<void*> plays;
        for (int i = 0; i < n; ++i) {
            void* play = WJPlayCreatePlayInstance(2);
            if (view) {
                WJPlaySetPlayWnd(play, reinterpret_cast<void*>(windows[static_cast<size_t>(i)]));
                WJPlayManyCallbacksParam block = {};
                block.user = &counters[static_cast<size_t>(i)];
                block.before_render = on_export_before_view;
                WJPlayRegisterManyCallbacks(play, &block);
            } else {
                PictureCallbackParam param = {on_export_picture, &counters[static_cast<size_t>(i)], nullptr, 0};
                WJPlayRegisterPictureCallback(play, &param);
            }
            WJPlayStartPlay(play);
            plays.push_back(play);
        }
        CUILoop* loop = CUILoop::Current();
        const unsigned long long draw_ns0 = loop ? loop->DrawCpuNanoseconds() : 0;
        const double gl0 = wjbench::ThreadsCpu("llvmpipe");
        const Usage u0 = usage();
        const auto t0 = Clock::now();
        std::vector<std::thread> feeders;
        for (int i = 0; i < n; ++i)
            feeders.emplace_back([&frames, &plays, i] {
                void* play = plays[static_cast<size_t>(i)];
                for (const Bytes& frame : frames) {
                    Bytes f = frame;
                    while (WJPlayGetNetPlayBufNum(play) > 150)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    WJPlayInputNetFrame(play, reinterpret_cast<__WJ_FRAME_S__*>(f.data()), static_cast<int>(f.size()));
                }
            });
        double rss = 0;
        std::atomic<bool> running{true};
        std::thread sampler([&running, &rss] {
            while (running.load()) {
                rss = std::max(rss, rss_mb());
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        for (std::thread& t : feeders)
            t.join();
        {
            std::unique_lock<std::mutex> lock(progress.mutex);
            for (;;) {
                const long seen = progress.pictures.load();
                if (progress.all_came.wait_for(lock, std::chrono::seconds(2),
                                               [&] { return progress.pictures.load() >= progress.expected; }) ||
                    progress.pictures.load() == seen)
                    break;
            }
        }
        running.store(false);
        sampler.join();
        const double pictures = static_cast<double>(progress.pictures.load());
        const Clock::time_point last =
            pictures > 0 ? Clock::time_point(Clock::duration(progress.last.load())) : Clock::now();
        const double wall = std::chrono::duration<double>(last - t0).count();
        report(state, pictures, wall, u0, rss);
        state.counters["shown_percent"] = 100.0 * pictures / static_cast<double>(progress.expected);
        if (view) {
            // Drawing with the software GL: its rasteriser threads, and the
            // UI loop's threads while they draw (upload, present).
            const double gl_ms = 1000.0 * (wjbench::ThreadsCpu("llvmpipe") - gl0) / pictures;
            const double draw_ms = loop ? (loop->DrawCpuNanoseconds() - draw_ns0) / 1e6 / pictures : 0;
            state.counters["gl_cpu_ms_per_frame"] = gl_ms;
            state.counters["ui_draw_cpu_ms_per_frame"] = draw_ms;
            const auto bare = bare_cpu_ms().find(n);
            if (bare != bare_cpu_ms().end() && bare->second > 0)
                state.counters["x_bare_without_drawing"] =
                    (state.counters["cpu_ms_per_frame"] - gl_ms - draw_ms) / bare->second;
        }
        const auto bare = bare_cpu_ms().find(n);
        if (bare != bare_cpu_ms().end() && bare->second > 0)
            state.counters["x_bare"] = state.counters["cpu_ms_per_frame"] / bare->second;
        for (void* play : plays) {
            WJPlayStopPlay(play);
            WJPlayDestroyPlayInstance(play);
        }
    }
    if (dpy) {
        for (Window w : windows)
            XDestroyWindow(dpy, w);
        XCloseDisplay(dpy);
    }
}

void BM_ExportsPictureCallback(benchmark::State& state) { run_exports(state, false); }
void BM_ExportsView(benchmark::State& state) { run_exports(state, true); }

void BM_EngineAsFastAsPossible(benchmark::State& state) { run_instances(state, "BM_EngineAsFastAsPossible", false, measured()); }
// 3 s at real time.
void BM_EngineRealTime(benchmark::State& state) { run_instances(state, "BM_EngineRealTime", true, looped(75)); }
// 60 s at real time after the start-up (one second more is fed).
void BM_EngineRealTimeMinute(benchmark::State& state) { run_instances(state, "BM_EngineRealTimeMinute", true, looped(1525)); }

// The bare anchor and the exported paths, three runs each, read at their
// best ("_min": each counter's lowest; x_bare is then the best exported run
// over the best bare one).
double lowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

}  // namespace

BENCHMARK(BM_BareLibavcodec)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->UseManualTime()->Iterations(1)->Repetitions(3)->ComputeStatistics("min", lowest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportsPictureCallback)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Iterations(1)->Repetitions(3)->ComputeStatistics("min", lowest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportsView)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Iterations(1)->Repetitions(3)->ComputeStatistics("min", lowest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineAsFastAsPossible)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRealTime)->Arg(1)->Arg(4)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineRealTimeMinute)->Arg(16)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& v : verdicts())
        std::fputs(v.c_str(), stdout);
    return 0;
}
