// Opening a foreign AVI and MP4 file of one hour (made by the ffmpeg command
// line, so read through FFmpeg in the end) through the record file, beside
// libavformat's open plus stream information on the same file. From the page
// cache: each file is read once before it is measured.
// Read the ratio of a subject to its anchor in one run; on a busy machine
// run with --benchmark_repetitions and --benchmark_enable_random_interleaving.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "BaseRecordFile.h"
#include "BenchUtil.h"
#include "FFmpegDecoderBase.h"

namespace {

const std::string kMedia = WJ_BENCH_MEDIA;
const char* const kForeign[] = {"hour_ffmpeg.avi", "hour_ffmpeg.mp4"};

std::string source() { return kMedia + "/1080p25.h264"; }

// Reads a file once so that the runs measure the page cache, not the disk.
void warm(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<char> buf(1 << 20);
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
}

// The ten seconds of 1080p in an MP4 file of the ffmpeg command line.
bool make_ten(const std::string& name)
{
    const std::string path = kMedia + "/" + name;
    return wjbench::Exists(path) || wjbench::Run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                                  "-r", "25", "-i", source(), "-c", "copy", path}) == 0;
}

// One hour: the ten seconds of 1080p looped, with 8 kHz sound (A-law in the
// AVI file, AAC in the MP4 file).
bool make_foreign(const std::string& name)
{
    const std::string path = kMedia + "/" + name;
    if (wjbench::Exists(path))
        return true;
    if (!make_ten("ten1080p_ffmpeg.mp4"))
        return false;
    const bool avi = name.size() > 4 && name.compare(name.size() - 4, 4, ".avi") == 0;
    const std::string tmp = kMedia + "/tmp_" + name;
    const bool ok = wjbench::Run({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-stream_loop",
                                  "359", "-i", kMedia + "/ten1080p_ffmpeg.mp4", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=8000:duration=3600", "-map", "0:v", "-map", "1:a",
                                  "-c:v", "copy", "-r", "25", "-c:a", avi ? "pcm_alaw" : "aac", "-shortest", tmp}) == 0;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool have_source(benchmark::State& state)
{
    ffmpeg_load::LoadDll(nullptr);
    av_log_set_level(AV_LOG_QUIET);
    if (!wjbench::Exists(source())) {
        state.SkipWithError("no media (run the bench-run target)");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- open

// Anchor: libavformat's open and stream information, then close.
bool libav_open(const std::string& path)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return false;
    const bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
    avformat_close_input(&fmt);
    return ok;
}

// Subject: the record file's open for reading (its format check and the
// reader it chooses), then close.
bool record_open(const std::string& path)
{
    std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str()));
    return f && f->Open(path.c_str(), true, nullptr, false, nullptr) == 0 && f->Close() == 0;
}

// Arguments: the file (0 AVI, 1 MP4), then the opener (0 libavformat, the
// anchor; 1 the record file).
void BM_OpenForeign(benchmark::State& state)
{
    const std::string name = kForeign[state.range(0)];
    const bool record = state.range(1) != 0;
    state.SetLabel(name + (record ? " record file" : " libavformat"));
    if (!have_source(state))
        return;
    if (!make_foreign(name)) {
        state.SkipWithError("cannot make the file");
        return;
    }
    const std::string path = kMedia + "/" + name;
    warm(path);
    // The FFmpeg reader prints the format of every file it opens.
    const int saved = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    for (auto _ : state)
        if (!(record ? record_open(path) : libav_open(path))) {
            state.SkipWithError("cannot open");
            break;
        }
    ::dup2(saved, 2);
    ::close(saved);
    ::close(null);
}

}  // namespace

BENCHMARK(BM_OpenForeign)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
