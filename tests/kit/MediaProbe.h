#pragma once
// A media file as the ffmpeg command-line tools read it: the pictures they
// show (when, and how bright at the centre), and how long each stream lasts.
#include <string>
#include <vector>

namespace wjkit {

struct ProbedMedia {
    bool ok = false;                     // ffprobe read the file
    std::vector<double> picture_times;   // seconds, in the order shown
    std::vector<int> picture_lumas;      // Y at the centre of each picture shown
    // How long each picture's packet lasts, in stored order, in the stream's
    // time base; -1 where ffprobe gives none.
    std::vector<long long> packet_durations;
    // Seconds; -1 where ffprobe gives none.
    double video_start = -1, video_duration = -1;
    double audio_start = -1, audio_duration = -1;
    double duration = -1;  // of the file
};

// width and height: of the pictures (their lumas are read at the centre).
ProbedMedia ProbeMedia(const std::string& path, int width, int height);
// Only the lumas (ProbedMedia::picture_lumas), in one run of the ffmpeg
// command line.
std::vector<int> PictureLumas(const std::string& path, int width, int height);
// The same for several files of one kind read one after the other (as the
// ffmpeg command line's concat reader joins them), in one run: many files
// are checked at the cost of one.
std::vector<int> PictureLumas(const std::vector<std::string>& paths, int width, int height);

// A file's first video stream as ffprobe describes it, in one run.
struct ProbedVideo {
    bool ok = false;
    double r_frame_rate = 0, avg_frame_rate = 0;  // frames a second, 0 when not given
    double duration = -1;                          // seconds, -1 when not given
    int packets = -1;                              // the pictures stored (empty chunks not counted)
};
ProbedVideo ProbeVideo(const std::string& path);

// Where each packet of a file's first video stream lies in the file (its
// first byte), in stored order, as ffprobe finds it; -1 where it says none.
std::vector<long long> VideoPacketPositions(const std::string& path);

// A file's first video stream as the ffmpeg command line decodes it: how
// many pictures came out, and what it said of the decode (its errors and
// warnings, one a line, the first 20 of them; empty when it said nothing).
struct DecodedVideo {
    int pictures = 0;
    std::string said;
};
DecodedVideo DecodeVideo(const std::string& path);

}  // namespace wjkit
