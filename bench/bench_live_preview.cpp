// Sixteen live previews from fake devices into sixteen network plays over
// 30 s: pictures delivered against pictures sent, and CPU per picture
// beside the anchor, sixteen local-file plays of the same stream over the
// same time. The fake devices send the 1080p stream at 25 frames a second
// in stream packets (their own CPU is counted in the live figure).
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchUtil.h"
#include "DevConnection.h"
#include "FFmpegDecoderBase.h"
#include "FakeStreamDevice.h"
#include "FrameBuilder.h"
#include "LocalFilePlay.h"
#include "NetStreamPlay.h"
#include "WJNet.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const std::string kMedia = WJ_BENCH_MEDIA;
const std::string kTenWf = kMedia + "/ten1080p.wf";
const int kInstances = 16;
const int kSeconds = 30;
const int kFrameMs = 40;

std::vector<Bytes> ten_seconds()
{
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    return wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan);
}

double process_cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void count_picture(const WJPlayPictureInfo*, void* user) { static_cast<std::atomic<long>*>(user)->fetch_add(1); }

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Frame k of an endless stream made of the ten seconds: numbers and times
// go on across the repeats.
Bytes frame_at(const std::vector<Bytes>& ten, std::size_t k)
{
    // Frame k is a copy of ten[k % ten.size()], so each frame must be at least 32 bytes. If ten
    // holds N frames, frame N repeats ten[0] but is numbered N+1. Its two times are the same base
    // plus 40,000 per frame, so they never step back across repeats.
    Bytes f = ten[k % ten.size()];
    put32(&f[8], static_cast<uint32_t>(k + 1));
    const uint64_t us = 1700000000000000ull + k * kFrameMs * 1000ull;
    put64(&f[16], us);
    put64(&f[24], us);
    return f;
}

// Each preview is held by a unique_ptr. Its address is handed to feed as user data and to the
// picture callback through pictures, so it must not move when the vector grows.
struct Preview {
    std::unique_ptr<wjfake::FakeStreamDevice> device;
    std::unique_ptr<DevConnection> connection;
    std::unique_ptr<CNetStreamPlay> play;
    std::atomic<long> pictures{0};
    void* handle = nullptr;
};

// Runs for each piece of stream data the preview delivers. It hands the bytes to that preview's
// network play as one frame of the given length.
void feed(const char* data, unsigned length, void* user)
{
    auto* p = static_cast<Preview*>(user);
    p->play->InputNetFrame(reinterpret_cast<__WJ_FRAME_S__*>(const_cast<char*>(data)), static_cast<int>(length));
}

void BM_SixteenLivePreviews(benchmark::State& state)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    const std::vector<Bytes> ten = ten_seconds();
    if (ten.empty()) {
        state.SkipWithError("no media");
        return;
    }
    wj_net_init();
    for (auto _ : state) {
        std::atomic<long> sent{0};
        std::atomic<bool> sending{true};
        std::vector<std::unique_ptr<Preview>> previews;
        for (int i = 0; i < kInstances; ++i) {
            auto p = std::make_unique<Preview>();
            p->device = std::make_unique<wjfake::FakeStreamDevice>();
            // Runs for each connection to this device. The device answers, then sends one frame
            // every 40 ms until sending turns false or a send or pause fails. sent is shared by
            // all sixteen devices, so it is the total sent.
            p->device->set_script([&ten, &sent, &sending](wjfake::StreamConnection& c) {
                if (!c.answer(0))
                    return;
                for (std::size_t k = 0; sending.load(); ++k) {
                    if (!c.send_frame(frame_at(ten, k), static_cast<uint32_t>(k + 1)))
                        return;
                    sent.fetch_add(1);
                    if (!c.pause_ms(kFrameMs))
                        return;
                }
            });
            p->connection = std::make_unique<DevConnection>();
            session_param b;
            b.address = b.real_address = "127.0.0.1";
            b.port = b.real_port = p->device->port();
            b.protocol = "media";
            p->connection->set_login(b, 0);
            // The same parameters are stored and then marked login_done before the preview is
            // started on this connection.
            p->connection->update_login(DevConnection::login_done, b);
            p->play = std::make_unique<CNetStreamPlay>();
            // The callback is registered before StartPlay so no picture goes uncounted. It adds to
            // this preview's own counter.
            PictureCallbackParam pic = {&count_picture, &p->pictures, nullptr, 0};
            p->play->RegisterPictureCallback(&pic);
            p->play->StartPlay();
            WJNetPreviewParam param{};
            param.data_callback = &feed;
            param.user_data = p.get();
            p->handle = WJNetStartPreview(p->connection.get(), &param);
            previews.push_back(std::move(p));
        }
        // Timing starts only once all sixteen previews are set up. Process CPU time also includes
        // the fake devices' sending threads.
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
        // The senders are stopped before CPU and wall time are read. Frames still in flight may be
        // delivered after the count below.
        sending = false;
        const double cpu = process_cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        // Pictures are summed before the plays are stopped, so pictures shown while stopping are
        // left out.
        long pictures = 0;
        for (auto& p : previews)
            pictures += p->pictures.load();
        for (auto& p : previews) {
            WJNetStopPreview(p->connection.get(), &p->handle);
            p->play->StopPlay();
        }
        state.SetIterationTime(wall);
        state.counters["sent"] = static_cast<double>(sent.load());
        state.counters["delivered"] = static_cast<double>(pictures);
        // At 25 frames a second, sixteen devices over 30 s send about 12000 frames. If 11880
        // pictures arrive, the ratio is 0.99. With none sent, the ratio is 0 instead of a division
        // by zero.
        state.counters["delivered_ratio"] = sent.load() ? static_cast<double>(pictures) / sent.load() : 0.0;
        // Process CPU per delivered picture. For example, 24 s of CPU over 12000 pictures gives 2
        // ms.
        state.counters["cpu_ms_per_picture"] = pictures ? cpu * 1000.0 / pictures : 0.0;
    }
    wj_net_uninit();
}

// The anchor: the same stream from a local file, sixteen times.
void BM_SixteenLocalPlays(benchmark::State& state)
{
    CFFmpegDecoderBase::LoadDll(nullptr);
    // The ten-second recording is written once from the same frames the devices send, then reused
    // by later runs.
    if (!wjbench::Exists(kTenWf)) {
        const std::vector<Bytes> ten = ten_seconds();
        if (ten.empty() || !wjkit::WriteRecording(kTenWf, ten)) {
            state.SkipWithError("no media");
            return;
        }
    }
    for (auto _ : state) {
        std::vector<std::unique_ptr<CLocalFilePlay>> plays;
        std::vector<std::unique_ptr<std::atomic<long>>> counts;
        for (int i = 0; i < kInstances; ++i) {
            // Each counter lives on the heap: a std::atomic cannot be moved, and the callback
            // keeps its address while the vector grows.
            counts.emplace_back(new std::atomic<long>(0));
            plays.emplace_back(new CLocalFilePlay());
            PictureCallbackParam param = {&count_picture, counts.back().get(), nullptr, 0};
            plays.back()->RegisterPictureCallback(&param);
            plays.back()->OpenPlayFile(kTenWf.c_str(), nullptr);
            plays.back()->StartPlay();
        }
        const double cpu0 = process_cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        // The file holds ten seconds: measured over nine of them.
        std::this_thread::sleep_for(std::chrono::seconds(std::min(kSeconds, 9)));
        const double cpu = process_cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        long pictures = 0;
        for (auto& c : counts)
            pictures += c->load();
        for (auto& p : plays)
            p->StopPlay();
        state.SetIterationTime(wall);
        state.counters["delivered"] = static_cast<double>(pictures);
        state.counters["cpu_ms_per_picture"] = pictures ? cpu * 1000.0 / pictures : 0.0;
    }
}

// Both benchmarks run one iteration each, and the reported time is the wall time passed to
// SetIterationTime.
BENCHMARK(BM_SixteenLocalPlays)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SixteenLivePreviews)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
