#pragma once
// Decoders the tests use to read snapshots back: PNG, JPEG 2000 (JP2
// files) and 24-bit BMP, all to R,G,B rows top to bottom.
#include <cstdint>
#include <string>
#include <vector>

namespace wjkit {

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * 3 bytes per row
};

bool DecodePng(const std::vector<uint8_t>& png, RgbPicture* out);
// Three unsigned 8-bit sRGB components of equal size, or false.
bool DecodeJp2File(const std::string& path, RgbPicture* out);
// An uncompressed 24-bit BMP with either row order.
bool DecodeBmp(const std::vector<uint8_t>& bmp, RgbPicture* out);

}  // namespace wjkit
