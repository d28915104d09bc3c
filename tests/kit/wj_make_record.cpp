// Writes an elementary video stream (and optionally 8 kHz G.711 sound) into a
// record file, frame by frame, through the record-file interface. The
// container follows the output's extension.
//
//   wj_make_record --video FILE --vcodec h264|h265|mjpeg [--size WxH] [--fps N]
//                  [--audio FILE --acodec alaw|mulaw|g726] [--bare-packs]
//                  [--start-us T] [--channel C] [--frames N] OUT
//
// The sound goes in packs of 160 bytes, each behind a pack head unless
// --bare-packs is given; g726 is G.726 at 32 kbit/s.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AnnexB.h"
#include "FrameBuilder.h"

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: wj_make_record --video FILE --vcodec h264|h265|mjpeg [--size WxH] [--fps N]\n"
                 "                      [--audio FILE --acodec alaw|mulaw|g726] [--bare-packs]\n"
                 "                      [--start-us T] [--channel C] [--frames N] OUT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string video, audio, out, vcodec = "h264", acodec = "alaw";
    wjkit::StreamPlan plan;
    long max_frames = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--video" && (v = next())) video = v;
        else if (a == "--vcodec" && (v = next())) vcodec = v;
        else if (a == "--audio" && (v = next())) audio = v;
        else if (a == "--acodec" && (v = next())) acodec = v;
        else if (a == "--size" && (v = next())) {
            unsigned w = 0, h = 0;
            if (std::sscanf(v, "%ux%u", &w, &h) != 2) return usage();
            plan.width = static_cast<uint16_t>(w);
            plan.height = static_cast<uint16_t>(h);
        } else if (a == "--fps" && (v = next())) plan.fps = static_cast<uint8_t>(std::atoi(v));
        else if (a == "--start-us" && (v = next())) plan.start_us = std::strtoull(v, nullptr, 10);
        else if (a == "--channel" && (v = next())) plan.channel = static_cast<uint8_t>(std::atoi(v));
        else if (a == "--frames" && (v = next())) max_frames = std::atol(v);
        else if (a == "--bare-packs") plan.audio_pack_heads = false;
        else if (a.size() > 1 && a[0] == '-') return usage();
        else out = a;
    }
    if (video.empty() || out.empty() || plan.fps == 0)
        return usage();
    if (vcodec == "h264") {
        plan.kind = wjkit::StreamKind::H264;
        plan.codec = WJ_VCODEC_H264;
    } else if (vcodec == "h265") {
        plan.kind = wjkit::StreamKind::H265;
        plan.codec = WJ_VCODEC_H265;
    } else if (vcodec == "mjpeg") {
        plan.kind = wjkit::StreamKind::MJPEG;
        plan.codec = WJ_VCODEC_MJPEG;
    } else {
        return usage();
    }
    if (acodec == "alaw")
        plan.audio_codec = WJ_ACODEC_G711A;
    else if (acodec == "mulaw")
        plan.audio_codec = WJ_ACODEC_G711U;
    else if (acodec == "g726")
        plan.audio_codec = WJ_ACODEC_G726_32;
    else
        return usage();

    std::vector<wjkit::AccessUnit> units = wjkit::SplitStream(wjkit::ReadFileBytes(video), plan.kind);
    if (units.empty()) {
        std::fprintf(stderr, "wj_make_record: no pictures in %s\n", video.c_str());
        return 1;
    }
    if (max_frames >= 0 && static_cast<size_t>(max_frames) < units.size())
        units.resize(static_cast<size_t>(max_frames));
    if (!audio.empty())
        plan.audio = wjkit::ReadFileBytes(audio);

    std::vector<std::vector<uint8_t>> frames = wjkit::PlanFrames(units, plan);
    const size_t written = frames.size();
    if (!wjkit::WriteRecording(out, std::move(frames))) {
        std::fprintf(stderr, "wj_make_record: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s: %zu frames (%zu pictures)\n", out.c_str(), written, units.size());
    return 0;
}
