// Reading ten seconds of 1080p H.264 through each container of the record
// files: every frame in order, and a seek by time followed by the frame it
// lands on. Our own files (private, AVI, MP4) next to the same stream in an
// MP4 file of the ffmpeg command line, which goes through FFmpeg's demuxer;
// and, as the anchor of reading, a bare libavformat packet loop over that
// MP4 file. The same ten seconds coded with B-frames (x264's defaults) in a
// plain MP4 file (read through FFmpeg) and a fragmented one (read by the
// system's own reader), each beside the bare packet loop over it.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "BaseRecordFile.h"
#include "BenchUtil.h"
#include "FFmpegDecoderBase.h"
#include "FrameBuilder.h"

namespace {

typedef std::vector<uint8_t> Bytes;

const std::string kMedia = WJ_BENCH_MEDIA;
const unsigned long long kT0 = 1700000000000000ull;
const char* const kFiles[] = {"ten1080p.wf",         "ten1080p.avi",    "ten1080p.mp4",
                              "ten1080p_ffmpeg.mp4", "ten1080p_bf.mp4", "ten1080p_bf_frag.mp4"};

// The ten seconds with B-frames, coded once and put in the plain and the
// fragmented MP4 file.
bool make_b_frames(const std::string& name)
{
    const std::string coded = kMedia + "/ten1080p_bf.h264";
    if (!wjbench::Exists(coded) &&
        wjbench::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-r", "25", "-i", kMedia + "/1080p25.h264",
                      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-b:v", "4M", "-x264-params",
                      "keyint=50:min-keyint=50:scenecut=0:log-level=error", "-f", "h264", coded}) != 0)
        return false;
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-r", "25",
                                        "-i",     coded,           "-c",        "copy"};
    if (name == "ten1080p_bf_frag.mp4") {
        command.push_back("-movflags");
        command.push_back("frag_keyframe+empty_moov");
    }
    command.push_back(kMedia + "/" + name);
    return wjbench::Run(command) == 0;
}

bool make_file(const std::string& name)
{
    const std::string path = kMedia + "/" + name;
    if (wjbench::Exists(path))
        return true;
    if (name == "ten1080p_bf.mp4" || name == "ten1080p_bf_frag.mp4")
        return make_b_frames(name);
    if (name == "ten1080p_ffmpeg.mp4")
        return wjbench::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-r", "25", "-i",
                             kMedia + "/1080p25.h264", "-c", "copy", path}) == 0;
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    plan.start_us = kT0;
    return wjkit::WriteRecording(path, wjkit::VideoFramesOf(kMedia + "/1080p25.h264", plan));
}

std::unique_ptr<CBaseRecordFile> open_file(const std::string& path)
{
    int result = 0;
    std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str(), &result));
    if (!f || f->Open(path.c_str(), true, nullptr, false, nullptr) != 0)
        return nullptr;
    return f;
}

// The file of the benchmark's argument, made when missing; empty on failure.
std::string prepare(benchmark::State& state)
{
    const std::string name = kFiles[state.range(0)];
    state.SetLabel(name);
    ffmpeg_load::LoadDll(nullptr);
    if (!make_file(name)) {
        state.SkipWithError("no media (run the bench-run target)");
        return std::string();
    }
    return kMedia + "/" + name;
}

void BM_ReadEveryFrame(benchmark::State& state)
{
    const std::string path = prepare(state);
    if (path.empty())
        return;
    Bytes buf(CBaseRecordFile::kScratchFrameBytes);
    int64_t frames = 0, bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<CBaseRecordFile> f = open_file(path);
        if (!f) {
            state.SkipWithError("cannot open");
            return;
        }
        int len = static_cast<int>(buf.size());
        while (f->ReadFrame(buf.data(), len) == 0) {
            ++frames;
            bytes += len;
            len = static_cast<int>(buf.size());
        }
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
}

// Anchor: every packet of an MP4 file of the ffmpeg command line (the
// argument), no record file.
void BM_ReadEveryPacket_Libav(benchmark::State& state)
{
    const std::string path = prepare(state);
    if (path.empty())
        return;
    AVPacket* pkt = av_packet_alloc();
    int64_t frames = 0, bytes = 0;
    for (auto _ : state) {
        AVFormatContext* fmt = nullptr;
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
            state.SkipWithError("cannot open");
            break;
        }
        while (av_read_frame(fmt, pkt) >= 0) {
            ++frames;
            bytes += pkt->size;
            av_packet_unref(pkt);
        }
        avformat_close_input(&fmt);
    }
    av_packet_free(&pkt);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(bytes);
}

void BM_SeekAndRead(benchmark::State& state)
{
    const std::string path = prepare(state);
    if (path.empty())
        return;
    std::unique_ptr<CBaseRecordFile> f = open_file(path);
    if (!f) {
        state.SkipWithError("cannot open");
        return;
    }
    unsigned long long begin = 0, end = 0;
    f->GetTimeRange(begin, end);
    Bytes buf(CBaseRecordFile::kScratchFrameBytes);
    unsigned long long step = 0;
    for (auto _ : state) {
        step = (step + 3700000) % (end > begin + 2000000 ? end - begin - 2000000 : 1);
        f->SeekByTime(begin + step);
        int len = static_cast<int>(buf.size());
        benchmark::DoNotOptimize(f->ReadFrame(buf.data(), len));
    }
}

}  // namespace

BENCHMARK(BM_ReadEveryFrame)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadEveryPacket_Libav)->DenseRange(3, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekAndRead)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
