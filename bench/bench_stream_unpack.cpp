// The media stream unpacker: a recorded 1080p H.264 stream, packed as the
// device sends it, unpacked from memory in 64 KiB reads (heads checked,
// bodies opened, JSON read, frames found and checked), beside a plain copy
// of the same bytes in the same reads (the ceiling).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchUtil.h"
#include "FrameBuilder.h"
#include "HttpAPI/Net/src/io/buffer.h"
#include "HttpAPI/Net/src/stream/message_codec.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const std::string kMedia = WJ_BENCH_MEDIA;
constexpr std::size_t kRead = 64 * 1024;

struct Stream {
    Bytes bytes;
    std::size_t frames = 0;
};

wj::stream_session_info& session()
{
    static wj::stream_session_info info;
    if (info.key.empty())
        for (int i = 0; i < 32; ++i)
            info.key.push_back(static_cast<uint8_t>(i));
    return info;
}

// Ten seconds of 1080p at 25 frames/s, each frame one media message whose
// first protect bytes (0: none) travel as a protected block.
Stream make_stream(uint32_t protect)
{
    Stream s;
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    plan.start_us = 1700000000000000ull;
    const std::vector<Bytes> frames = wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan);
    for (const Bytes& f : frames) {
        const uint32_t h = protect < f.size() ? protect : static_cast<uint32_t>(f.size());
        const std::string body = "{\n\t\"encrypt_length\" : " + std::to_string(h ? h + 28 : 0) + "\n}";
        wj::buffer out;
        if (wj::pack_message(out, session(), nullptr, "{\n\t\"msg_type\" : 8\n}", body, f.data(),
                             static_cast<uint32_t>(f.size()), h) != 0)
            return Stream();
        s.bytes.insert(s.bytes.end(), out.read_ptr(), out.read_ptr() + out.readable());
        ++s.frames;
    }
    return s;
}

const Stream& stream(uint32_t protect)
{
    static Stream plain = make_stream(0);
    static Stream block = make_stream(1024);
    return protect ? block : plain;
}

void report(benchmark::State& state, const Stream& s)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.frames));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * s.frames), benchmark::Counter::kIsRate);
}

void BM_StreamUnpack(benchmark::State& state)
{
    const Stream& s = stream(static_cast<uint32_t>(state.range(0)));
    if (s.frames == 0) {
        state.SkipWithError("no media (run make_bench_media.sh)");
        return;
    }
    for (auto _ : state) {
        wj::buffer in;
        std::size_t delivered = 0;
        for (std::size_t at = 0; at < s.bytes.size(); at += kRead) {
            const std::size_t n = std::min(kRead, s.bytes.size() - at);
            in.append(s.bytes.data() + at, n);
            const int r = wj::unpack_messages(in, [&](wj::received_message& msg) {
                wj::parsed_json parsed;
                std::uint32_t offset = 0, length = 0;
                const int result = wj::decode_message(msg, session(), parsed, offset, length);
                delivered += length;
                benchmark::DoNotOptimize(msg.start + offset);
                return result;
            });
            if (r != 0) {
                state.SkipWithError("unpack failed");
                return;
            }
        }
        benchmark::DoNotOptimize(delivered);
    }
    report(state, s);
}
BENCHMARK(BM_StreamUnpack)->Arg(0)->Arg(1024)->ArgName("protected")->Unit(benchmark::kMillisecond);

// The anchor: the same bytes copied in the same reads.
void BM_StreamMemcpy(benchmark::State& state)
{
    const Stream& s = stream(0);
    if (s.frames == 0) {
        state.SkipWithError("no media (run make_bench_media.sh)");
        return;
    }
    Bytes out(s.bytes.size());
    for (auto _ : state) {
        for (std::size_t at = 0; at < s.bytes.size(); at += kRead)
            std::memcpy(out.data() + at, s.bytes.data() + at, std::min(kRead, s.bytes.size() - at));
        benchmark::ClobberMemory();
    }
    report(state, s);
}
BENCHMARK(BM_StreamMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
