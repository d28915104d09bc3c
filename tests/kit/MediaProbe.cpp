#include "MediaProbe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace wjkit {

namespace {

std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A field of a stream ("v:0", "a:0") or of the file (stream null).
double field_of(const std::string& path, const char* stream, const char* field)
{
    const std::string what = stream ? std::string("-select_streams ") + stream + " -show_entries stream=" + field
                                    : std::string("-show_entries format=") + field;
    const std::string out = run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>/dev/null");
    if (out.empty() || out[0] < '0' || out[0] > '9')
        return -1;
    return std::strtod(out.c_str(), nullptr);
}

}  // namespace

ProbedMedia ProbeMedia(const std::string& path, int width, int height)
{
    ProbedMedia m;
    std::istringstream times(run("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" +
                                  path + "' 2>/dev/null"));
    std::string line;
    while (std::getline(times, line))
        if (!line.empty() && line[0] >= '0' && line[0] <= '9')
            m.picture_times.push_back(std::strtod(line.c_str(), nullptr));
    // The pictures as shown, one each (no rate of the output's own).
    const std::string gray = run("ffmpeg -nostdin -v error -i '" + path +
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
