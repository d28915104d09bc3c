// Reading a media stream from a loopback peer, each reader beside a raw
// loopback copy of the same bytes measured in the same iteration: the
// message socket (stream packets assembled into frames as the live preview
// does, and frame envelopes) and the stream client (a live stream of the
// inner stream interface, frames delivered to the data callback).
//
// The peer, a thread of the benchmark, writes ten seconds of 1080p
// (4 Mbit/s) over and over in 64 KiB writes, so that the socket usually
// holds many messages. The figure is the process's CPU per MB over the
// transfer, the peer's included (cpu_ms_per_MB; x_raw is its ratio to the
// raw copy's), and the reading side's alone: the process's CPU less the
// writing thread's (reader_ms_per_MB, reader_x_raw). On loopback the kernel
// work of a transfer falls partly on the reader, partly on the writer, so
// the whole is the steadier figure. On a busy machine run with
// --benchmark_repetitions.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AssemblePack.h"
#include "FakeLoopback.h"
#include "FakeMediaStream.h"
#include "FakeStreamDevice.h"
#include "FrameBuilder.h"
#include "HttpAPI/Net/src/message/MsgEnvelope.h"
#include "WJSyncSocketWrapper.h"
#include "WJTiming.h"
#include "HttpAPI/Net/src/io/wj_net_init.h"
#include "HttpAPI/Net/src/stream/wj_net_stream.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const std::string kMedia = WJ_BENCH_MEDIA;
constexpr std::size_t kWrite = 64 * 1024;
constexpr std::size_t kRead = 64 * 1024;
// Rounds of the ten seconds per measurement: about 250 MB.
constexpr std::size_t kRounds = 50;
constexpr int kLimitMs = 60000;

double process_cpu()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

double thread_cpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

const std::vector<Bytes>& frames()
{
    static const std::vector<Bytes> ten = [] {
        wjkit::StreamPlan plan;
        plan.width = 1920;
        plan.height = 1080;
        return wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan);
    }();
    return ten;
}

// One round of the stream in a wire form: wire(frame, n) gives the bytes
// of frame n (from 1); empty when one cannot be made.
Bytes round_of(const std::function<Bytes(const Bytes&, uint32_t)>& wire)
{
    Bytes out;
    uint32_t n = 0;
    for (const Bytes& f : frames()) {
        const Bytes w = wire(f, ++n);
        if (w.empty())
            return Bytes();
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

const Bytes& packets()
{
    static const Bytes bytes = round_of([](const Bytes& f, uint32_t n) { return wjfake::stream_packets(f, n); });
    return bytes;
}

const Bytes& envelopes()
{
    static const Bytes bytes = round_of([](const Bytes& f, uint32_t n) {
        Bytes e(wjmsg::frame_envelope_length(f.size(), false));
        if (!wjmsg::seal_frame(e.data(), f.data(), f.size(), n, 4, false, nullptr, 0))
            return Bytes();
        return e;
    });
    return bytes;
}

Bytes stream_key()
{
    Bytes key(32);
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(i);
    return key;
}

// Media messages of the JSON-headed protocol, packed by the fake device's
// own packer (a connection of no socket: only its key is used).
const Bytes& media_messages()
{
    static const Bytes bytes = [] {
        const wjfake::FakeStreamConn conn(-1, stream_key(), false);
        Json::Value head(Json::objectValue);
        head["msg_type"] = 8;
        return round_of([&](const Bytes& f, uint32_t) { return conn.pack(head, Json::Value(Json::objectValue), f); });
    }();
    return bytes;
}

// CPU of one transfer: the process's over the transfer and the writer's.
struct Transfer {
    std::atomic<double> process0{0};
    std::atomic<double> writer{0};
    std::atomic<bool> ok{false};
};

// Writes kRounds times the bytes in kWrite pieces, noting the CPU figures.
void blast(int fd, const Bytes& bytes, Transfer& t)
{
    t.process0 = process_cpu();
    const double w0 = thread_cpu();
    bool ok = true;
    for (std::size_t r = 0; r < kRounds && ok; ++r)
        for (std::size_t at = 0; at < bytes.size() && ok; at += kWrite)
            ok = wjfake::write_all(fd, bytes.data() + at, std::min(kWrite, bytes.size() - at));
    t.writer = thread_cpu() - w0;
    t.ok = ok;
}

// CPU milliseconds per MB of a finished transfer: the process's, and the
// reading side's.
struct Cost {
    double process = -1;
    double reader = -1;
    bool ok() const { return process >= 0; }
};

Cost cost_of(const Transfer& t, double process1, std::size_t total)
{
    const double mb = static_cast<double>(total) / (1024.0 * 1024.0);
    const double process = process1 - t.process0.load();
    return Cost{process * 1000.0 / mb, (process - t.writer.load()) * 1000.0 / mb};
}

int connect_to(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A peer that never writes ends the reads after the limit.
    timeval limit{kLimitMs / 1000, 0};
    if (fd >= 0 && (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0 ||
                    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The anchor: read() in kRead pieces until every byte arrived.
Cost raw_copy(const Bytes& bytes)
{
    wjfake::LoopbackListener listener;
    Transfer t;
    std::thread writer([&] {
        const int fd = listener.accept_for(kLimitMs);
        if (fd < 0)
            return;
        blast(fd, bytes, t);
        ::close(fd);
    });
    const int fd = connect_to(listener.port());
    const std::size_t total = kRounds * bytes.size();
    std::vector<uint8_t> buf(kRead);
    std::size_t got = 0;
    while (fd >= 0 && got < total) {
        const ssize_t r = ::read(fd, buf.data(), buf.size());
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    const double p1 = process_cpu();
    writer.join();
    if (fd >= 0)
        ::close(fd);
    return got == total && t.ok ? cost_of(t, p1, total) : Cost();
}

// A row: the subject's figures beside the raw copy of the same bytes.
void report(benchmark::State& state, const Cost& subject, const Cost& raw, std::size_t bytes)
{
    state.counters["cpu_ms_per_MB"] = subject.process;
    state.counters["raw_cpu_ms_per_MB"] = raw.process;
    state.counters["x_raw"] = raw.process > 0 ? subject.process / raw.process : 0;
    state.counters["reader_ms_per_MB"] = subject.reader;
    state.counters["raw_reader_ms_per_MB"] = raw.reader;
    state.counters["reader_x_raw"] = raw.reader > 0 ? subject.reader / raw.reader : 0;
    state.counters["MB"] = static_cast<double>(kRounds * bytes) / (1024.0 * 1024.0);
}

bool have_media(benchmark::State& state)
{
    if (frames().empty()) {
        state.SkipWithError("no media (run make_bench_media.sh)");
        return false;
    }
    return true;
}

// The message socket as a service uses it, reading with the live preview's
// receive time-out. frame_envelopes: RecvFrameV1, else RecvPack and
// AssemblePack.
Cost message_socket(const Bytes& bytes, bool frame_envelopes)
{
    wjfake::LoopbackListener listener;
    Transfer t;
    std::thread writer([&] {
        const int fd = listener.accept_for(kLimitMs);
        if (fd < 0)
            return;
        blast(fd, bytes, t);
        wjfake::wait_closed(fd, kLimitMs);
        ::close(fd);
    });
    WJSyncSocketWrapper s(nullptr, "preview");
    const std::size_t expected = kRounds * frames().size();
    std::size_t delivered = 0;
    if (s.Socket("127.0.0.1", listener.port(), "[bench]", true) && s.ConnectTimeout(kLimitMs)) {
        s.SetRecvTimeout(static_cast<int>(wj_timing().preview_recv_ms.load()));
        FrameBuf fb;
        auto pack = std::make_unique<PackBuf>();
        while (delivered < expected) {
            if (frame_envelopes) {
                uint32_t encrypted = 0;
                if (!s.RecvFrameV1(fb, nullptr, encrypted))
                    break;
                benchmark::DoNotOptimize(fb.data[fb.frame_offset]);
                ++delivered;
            } else {
                if (!s.RecvPack(*pack))
                    break;
                if (AssemblePack(fb, *pack, true)) {
                    benchmark::DoNotOptimize(fb.data[0]);
                    ++delivered;
                }
            }
        }
    }
    const double p1 = process_cpu();
    s.CloseSocket(__LINE__);
    writer.join();
    return delivered == expected && t.ok ? cost_of(t, p1, kRounds * bytes.size()) : Cost();
}

// The message socket reading a stream (packets, or enveloped frames) beside
// a raw copy of the same bytes.
void message_socket_beside_raw(benchmark::State& state, const Bytes& bytes, bool enveloped)
{
    if (!have_media(state))
        return;
    if (bytes.empty()) {
        state.SkipWithError("cannot make the stream");
        return;
    }
    for (auto _ : state) {
        const Cost raw = raw_copy(bytes);
        const Cost subject = message_socket(bytes, enveloped);
        if (!raw.ok() || !subject.ok()) {
            state.SkipWithError("transfer failed");
            return;
        }
        report(state, subject, raw, bytes.size());
    }
}

void BM_MessageSocketPackets(benchmark::State& state) { message_socket_beside_raw(state, packets(), false); }

void BM_MessageSocketEnvelopes(benchmark::State& state) { message_socket_beside_raw(state, envelopes(), true); }

// The live stream's data callback: counts frames.
struct Delivery {
    std::mutex mutex;
    std::condition_variable cond;
    std::size_t frames = 0;
    std::size_t expected = 0;
    double process1 = 0;

    static bool on_data(const char* data, int length, void* user)
    {
        auto* self = static_cast<Delivery*>(user);
        if (!data || length <= 0)
            return true;
        std::lock_guard<std::mutex> lock(self->mutex);
        if (++self->frames == self->expected) {
            self->process1 = process_cpu();
            self->cond.notify_all();
        }
        return true;
    }
    static void on_status(const char*, void*) {}
};

std::string start_json(uint16_t port)
{
    std::string key_hex;
    for (int i = 0; i < 32; ++i) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", i);
        key_hex += two;
    }
    return "{\"id\":\"key-1\",\"key\":\"" + key_hex + "\",\"ip\":\"127.0.0.1\",\"media port\":" +
           std::to_string(port) + ",\"channel\":1,\"auto connect\":0}";
}

// The stream client: a live stream of the inner interface against the fake
// media device, which answers the handshake and the open request and then
// writes the media messages.
Cost stream_client()
{
    wjfake::FakeMediaDevice device(stream_key());
    Transfer t;
    Delivery d;
    d.expected = kRounds * frames().size();
    std::unique_ptr<wjfake::FakeStreamConn> conn;
    std::thread writer([&] {
        conn = device.accept(kLimitMs);
        if (!conn->ok() || !conn->open_session(1))
            return;
        blast(conn->fd(), media_messages(), t);
    });
    const std::string json = start_json(device.port());
    const wj_net_stream_request request{json.c_str(), &Delivery::on_status, &Delivery::on_data, &d};
    wj_net_handle live = wj_net_start_preview(&request);
    bool done = false;
    if (live) {
        std::unique_lock<std::mutex> lock(d.mutex);
        done = d.cond.wait_for(lock, std::chrono::milliseconds(kLimitMs), [&] { return d.frames >= d.expected; });
    }
    // Stopped first: a writer that is still writing then fails at once.
    if (live)
        wj_net_stop_preview(live);
    writer.join();
    return done && t.ok ? cost_of(t, d.process1, kRounds * media_messages().size()) : Cost();
}

void BM_StreamClient(benchmark::State& state)
{
    if (!have_media(state))
        return;
    if (wj_net_init() != 0) {
        state.SkipWithError("no network library");
        return;
    }
    for (auto _ : state) {
        const Cost raw = raw_copy(media_messages());
        const Cost subject = stream_client();
        if (!raw.ok() || !subject.ok()) {
            state.SkipWithError("transfer failed");
            break;
        }
        report(state, subject, raw, media_messages().size());
    }
    wj_net_uninit();
}

}  // namespace

BENCHMARK(BM_MessageSocketPackets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageSocketEnvelopes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamClient)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
