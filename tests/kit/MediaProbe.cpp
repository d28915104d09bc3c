/*
 * Runs ffprobe and ffmpeg through CommandOutput and parses their text output into ProbedVideo,
 * ProbedMedia and DecodedVideo. Paths go into the shell commands inside single quotes. Values that
 * are missing or not numeric keep their defaults (0 or -1), and ok is derived from what was
 * parsed. Picture lumas come from a separate ffmpeg run that writes raw gray pictures. For several
 * files, that run reads them through a concat list written to a temporary directory.
 */
#include "MediaProbe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "AnnexB.h"
#include "TestUtil.h"

namespace wjkit {

namespace {

// Parses ffprobe's "num/den" form, so "25/1" gives 25.0. Anything malformed, such as "0/0", gives
// 0.
double rate_of(const std::string& field)
{
    long long num = 0, den = 0;
    if (std::sscanf(field.c_str(), "%lld/%lld", &num, &den) != 2 || num <= 0 || den <= 0)
        return 0;
    return static_cast<double>(num) / static_cast<double>(den);
}

}  // namespace

ProbedVideo ProbeVideo(const std::string& path)
{
    ProbedVideo v;
    // -count_packets makes ffprobe report nb_read_packets. default=nw=1 prints bare key=value
    // lines with no section wrappers.
    std::istringstream in(CommandOutput(
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=r_frame_rate,avg_frame_rate,duration,nb_read_packets -of default=nw=1 '" +
        path + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "r_frame_rate")
            v.r_frame_rate = rate_of(value);
        else if (key == "avg_frame_rate")
            v.avg_frame_rate = rate_of(value);
        else if (key == "duration" && !value.empty() && value[0] >= '0' && value[0] <= '9')
            v.duration = std::strtod(value.c_str(), nullptr);
        else if (key == "nb_read_packets" && !value.empty() && value[0] >= '0' && value[0] <= '9')
            v.packets = std::atoi(value.c_str());
    }
    // A file ffprobe cannot read leaves packets at -1, so ok is false.
    v.ok = v.packets >= 0;
    return v;
}

std::vector<long long> VideoPacketPositions(const std::string& path)
{
    std::vector<long long> positions;
    std::istringstream in(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" +
                                        path + "' 2>/dev/null"));
    std::string line;
    while (std::getline(in, line))
        positions.push_back(!line.empty() && line[0] >= '0' && line[0] <= '9' ? std::atoll(line.c_str()) : -1);
    return positions;
}

DecodedVideo DecodeVideo(const std::string& path)
{
    // A checksum line per picture ("0, ..."), behind its comments; what
    // else comes is what the decode said.
    DecodedVideo v;
    // 2>&1 puts the decoder's messages into the same text as the checksum lines. Passthrough keeps
    // each decoded picture exactly once.
    std::istringstream in(CommandOutput("ffmpeg -nostdin -v warning -i '" + path +
                                        "' -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>&1"));
    std::string line;
    int said = 0;
    while (std::getline(in, line)) {
        // Only v:0 is mapped, so every checksum line starts with stream index 0. Lines starting
        // with '#' are the header. Only the first 20 message lines are kept.
        if (line.compare(0, 2, "0,") == 0)
            ++v.pictures;
        else if (!line.empty() && line[0] != '#' && ++said <= 20)
            v.said += line + "\n";
    }
    return v;
}

ProbedMedia ProbeMedia(const std::string& path, int width, int height)
{
    ProbedMedia m;
    // The first video stream's pictures and packets, in one run.
    std::istringstream video(CommandOutput("ffprobe -v error -select_streams v:0 "
                                           "-show_entries frame=pts_time:packet=duration -of csv=p=1 '" +
                                           path + "' 2>/dev/null"));
    std::string line;
    // A digit must be at the position, so "N/A" is rejected and the caller's default stays.
    auto number = [](const std::string& text, size_t at, double* out) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9')
            return false;
        *out = std::strtod(text.c_str() + at, nullptr);
        return true;
    };
    double value = 0;
    while (std::getline(video, line)) {
        // csv=p=1 prefixes each line with its section: "frame,0.040000" gives 0.04. A packet with
        // no numeric duration still adds -1, so the list stays in stored order.
        if (line.rfind("frame,", 0) == 0 && number(line, 6, &value))
            m.picture_times.push_back(value);
        else if (line.rfind("packet,", 0) == 0)
            m.packet_durations.push_back(number(line, 7, &value) ? static_cast<long long>(value) : -1);
    }
    m.picture_lumas = PictureLumas(path, width, height);
    // Where the first video and sound streams start and how long they and
    // the file last, in one run.
    std::istringstream streams(CommandOutput("ffprobe -v error -show_entries "
                                             "stream=codec_type,start_time,duration:format=duration "
                                             "-of csv=p=1 '" +
                                             path + "' 2>/dev/null"));
    bool video_seen = false, audio_seen = false;
    while (std::getline(streams, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string f; std::getline(split, f, ',');)
            fields.push_back(f);
        // Gives -1 when field i is absent or not numeric.
        auto field = [&](size_t i) { return i < fields.size() && number(fields[i], 0, &value) ? value : -1.0; };
        // Lines look like "format,12.3" and "stream,video,0.000000,10.000000". Only the first
        // video stream and the first audio stream are taken.
        if (fields.size() >= 2 && fields[0] == "format") {
            m.duration = field(1);
        } else if (fields.size() >= 4 && fields[0] == "stream" && fields[1] == "video" && !video_seen) {
            video_seen = true;
            m.video_start = field(2);
            m.video_duration = field(3);
        } else if (fields.size() >= 4 && fields[0] == "stream" && fields[1] == "audio" && !audio_seen) {
            audio_seen = true;
            m.audio_start = field(2);
            m.audio_duration = field(3);
        }
    }
    // ok means at least one picture time was read.
    m.ok = !m.picture_times.empty();
    return m;
}

namespace {

// The luma at the centre of each picture of `input` (ffmpeg's input options
// and name) as the ffmpeg command line shows them.
std::vector<int> lumas_of(const std::string& input, int width, int height)
{
    // The pictures as shown, one each (no rate of the output's own).
    const std::string gray = CommandOutput("ffmpeg -nostdin -v error " + input +
                                           " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt gray - 2>/dev/null");
    std::vector<int> lumas;
    // Each gray picture is width * height bytes. For 64 x 64, the centre is 32 * 64 + 32 = 2080. A
    // partial trailing picture is ignored, and a zero size gives an empty result.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t centre = static_cast<size_t>(height / 2) * static_cast<size_t>(width) + static_cast<size_t>(width / 2);
    for (size_t at = 0; size > 0 && at + size <= gray.size(); at += size)
        lumas.push_back(static_cast<unsigned char>(gray[at + centre]));
    return lumas;
}

}  // namespace

std::vector<int> PictureLumas(const std::string& path, int width, int height)
{
    return lumas_of("-i '" + path + "'", width, height);
}

std::vector<int> PictureLumas(const std::vector<std::string>& paths, int width, int height)
{
    // The concat list is written into a temporary directory. -safe 0 lets the list name absolute
    // paths. When the list cannot be written, the result is empty.
    TempDir dir;
    std::string list;
    for (const std::string& path : paths)
        list += "file '" + path + "'\n";
    const std::string list_path = dir.file("files.txt");
    if (!WriteFileBytes(list_path, std::vector<uint8_t>(list.begin(), list.end())))
        return {};
    return lumas_of("-f concat -safe 0 -i '" + list_path + "'", width, height);
}

}  // namespace wjkit
