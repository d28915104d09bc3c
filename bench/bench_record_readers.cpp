// Opening a foreign AVI and MP4 file of one hour (made by the ffmpeg command
// line, so read through FFmpeg in the end) through the record file, beside
// libavformat's open plus stream information on the same file. From the page
// cache: each file is read once before it is measured.
// Opening a private record file of one hour (the ten seconds of 1080p
// looped, written by the record file itself: 90,000 frames, 1,800 key
// frames, 1.8 GB) beside the bare reads of the bytes an open needs at the
// least (file head and tail block), and beside those reads plus one read
// of every key frame's head.
// Read the ratio of a subject to its anchor in one run; on a busy machine
// run with --benchmark_repetitions and --benchmark_enable_random_interleaving.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "FrameBuilder.h"
#include "wj_extra_data.h"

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

// ---------------------------------------------------------------- private

const char* const kPrivateHour = "hour.wf";

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The ten seconds of 1080p looped for an hour through the record file's
// writer, numbers and times going on across the loops.
bool make_private_hour(const std::string& path)
{
    if (wjbench::Exists(path))
        return true;
    wjkit::StreamPlan plan;
    plan.width = 1920;
    plan.height = 1080;
    const std::vector<std::vector<uint8_t>> ten = wjkit::VideoFramesOf(source(), plan);
    if (ten.empty())
        return false;
    const std::string tmp = path + ".tmp.wf";
    std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(tmp.c_str()));
    if (!f || f->Open(tmp.c_str(), false, nullptr, false, nullptr) != 0)
        return false;
    const std::size_t total = 3600 * 25;
    for (std::size_t k = 0; k < total; ++k) {
        std::vector<uint8_t> frame = ten[k % ten.size()];
        put32(&frame[8], static_cast<uint32_t>(k + 1));
        const uint64_t us = 1700000000000000ull + k * 40000ull;
        put64(&frame[16], us);
        put64(&frame[24], us);
        int len = static_cast<int>(frame.size());
        if (write_standard_frame(f.get(), reinterpret_cast<__WJ_FRAME_S__*>(frame.data()), len) < 0)
            return false;
    }
    return f->Close() == 0 && std::rename(tmp.c_str(), path.c_str()) == 0;
}

// The bare reads of an open: the file head, the tail block (index and
// backup block), and with every_head one read of each entry's frame head.
// The number of index entries, -1 on failure.
long long bare_open(const std::string& path, bool every_head)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long long entries = -1;
    uint8_t head[56];
    struct stat st;
    if (::fstat(fd, &st) == 0 && ::pread(fd, head, sizeof(head), 0) == static_cast<ssize_t>(sizeof(head))) {
        uint64_t tail = 0;
        std::memcpy(&tail, head + 16, 8);
        if (tail > 0 && static_cast<long long>(tail) < st.st_size) {
            std::vector<uint8_t> block(static_cast<std::size_t>(st.st_size - static_cast<long long>(tail)));
            if (::pread(fd, block.data(), block.size(), static_cast<off_t>(tail)) ==
                static_cast<ssize_t>(block.size())) {
                uint32_t bytes = 0;
                std::memcpy(&bytes, block.data() + 12, 4);
                entries = std::min<long long>(bytes / 16, static_cast<long long>(block.size() - 16) / 16);
                uint8_t frame_head[40];
                for (long long i = 0; every_head && i < entries; ++i) {
                    uint64_t at = 0;
                    std::memcpy(&at, block.data() + 16 + 16 * i + 8, 8);
                    if (::pread(fd, frame_head, sizeof(frame_head), static_cast<off_t>(at)) != 40) {
                        entries = -1;
                        break;
                    }
                }
            }
        }
    }
    ::close(fd);
    return entries;
}

// Arguments: 0 the bare reads of head and tail (the anchor), 1 the record
// file's open and close, 2 the bare reads and every key frame's head,
// 3 the record file's open, a seek to the middle and the frame it lands on.
void BM_OpenPrivateHour(benchmark::State& state)
{
    static const char* const kLabels[] = {"bare head and tail reads", "record file open",
                                          "bare reads and every key frame's head", "record file open, seek, read"};
    const int mode = static_cast<int>(state.range(0));
    state.SetLabel(kLabels[mode]);
    if (!have_source(state))
        return;
    const std::string path = kMedia + "/" + kPrivateHour;
    if (!make_private_hour(path)) {
        state.SkipWithError("cannot make the file");
        return;
    }
    // The pages an open reads, every key frame's head included, come from
    // the page cache.
    const long long entries = bare_open(path, true);
    if (entries <= 0) {
        state.SkipWithError("no key-frame index");
        return;
    }
    std::vector<uint8_t> frame(CBaseRecordFile::kScratchFrameBytes);
    for (auto _ : state) {
        bool ok;
        if (mode == 0 || mode == 2) {
            ok = bare_open(path, mode == 2) == entries;
        } else {
            std::unique_ptr<CBaseRecordFile> f(CBaseRecordFile::CreateByExtension(path.c_str()));
            ok = f && f->Open(path.c_str(), true, nullptr, false, nullptr) == 0;
            if (ok && mode == 3) {
                unsigned long long begin = 0, end = 0;
                f->GetTimeRange(begin, end);
                int len = static_cast<int>(frame.size());
                ok = f->SeekByTime(begin + (end - begin) / 2) == 0 && f->ReadFrame(frame.data(), len) == 0;
            }
            ok = ok && f->Close() == 0;
        }
        if (!ok) {
            state.SkipWithError("cannot open");
            break;
        }
    }
    state.counters["key_frames"] = static_cast<double>(entries);
}

}  // namespace

BENCHMARK(BM_OpenForeign)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPrivateHour)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
