#include "MediaProbe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "TestUtil.h"

namespace wjkit {

namespace {

// A field of a stream ("v:0", "a:0") or of the file (stream null).
double field_of(const std::string& path, const char* stream, const char* field)
{
    const std::string what = stream ? std::string("-select_streams ") + stream + " -show_entries stream=" + field
                                    : std::string("-show_entries format=") + field;
    const std::string out = CommandOutput("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>/dev/null");
    if (out.empty() || out[0] < '0' || out[0] > '9')
        return -1;
    return std::strtod(out.c_str(), nullptr);
}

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
    v.ok = v.packets >= 0;
    return v;
}

DecodedVideo DecodeVideo(const std::string& path)
{
    // A checksum line per picture ("0, ..."), behind its comments; what
    // else comes is what the decode said.
    DecodedVideo v;
    std::istringstream in(CommandOutput("ffmpeg -nostdin -v warning -i '" + path +
                                        "' -map 0:v:0 -fps_mode passthrough -f framemd5 - 2>&1"));
    std::string line;
    int said = 0;
    while (std::getline(in, line)) {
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
    std::istringstream times(CommandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" + path + "' 2>/dev/null"));
    std::string line;
    while (std::getline(times, line))
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            m.picture_times.push_back(std::strtod(line.c_str(), nullptr));
    // The pictures as shown, one each (no rate of the output's own).
    const std::string gray = CommandOutput(
        "ffmpeg -nostdin -v error -i '" + path +
        "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt gray - 2>/dev/null");
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t centre = static_cast<size_t>(height / 2) * static_cast<size_t>(width) + static_cast<size_t>(width / 2);
    for (size_t at = 0; size > 0 && at + size <= gray.size(); at += size)
        m.picture_lumas.push_back(static_cast<unsigned char>(gray[at + centre]));
    m.video_start = field_of(path, "v:0", "start_time");
    m.video_duration = field_of(path, "v:0", "duration");
    m.audio_start = field_of(path, "a:0", "start_time");
    m.audio_duration = field_of(path, "a:0", "duration");
    m.duration = field_of(path, nullptr, "duration");
    m.ok = !m.picture_times.empty();
    return m;
}

}  // namespace wjkit
