#pragma once
// FFmpeg's own lines on the terminal. By default only its errors, each said
// once for the file it is about (a file measured for the play list and then
// played is opened several times), with the file's name in front. Asked for
// the player's diagnostic lines, FFmpeg prints its information as it does.
#include <string>

namespace FFmpegLog {

// Installs the choice for the whole process (FFmpeg's log is process-wide).
void Install(bool verbose);

// The line an error becomes, or an empty text when it was said already
// (for tests: `file` is the input the line is about, empty when none).
std::string Once(const std::string& file, const std::string& message);

}  // namespace FFmpegLog
