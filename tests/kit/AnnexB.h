#pragma once
// Splits elementary streams into the units a device would send as frames.
#include <cstdint>
#include <string>
#include <vector>

namespace wjkit {

enum class StreamKind { H264, H265, MJPEG };

struct AccessUnit {
    std::vector<uint8_t> data;  // as found in the stream, start codes included
    bool key = false;           // IDR (H.264), IRAP (H.265), every JPEG picture
};

// Annex-B H.264/H.265 into access units, Motion-JPEG into pictures.
std::vector<AccessUnit> SplitStream(const std::vector<uint8_t>& stream, StreamKind kind);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace wjkit
