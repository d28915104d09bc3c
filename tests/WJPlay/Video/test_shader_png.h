/*
 * Builds PNG files in memory through libpng for the overlay tests. PngSpec describes the picture;
 * WritePng writes its header, palette and tRNS, packs the samples into rows of the bit depth, and
 * hands them to libpng, which appends every output block to a vector through png_write_to_vector.
 * If libpng fails, WritePng returns an empty vector, which the tests check for. FlatRgbaPng fills
 * a spec with one RGBA colour and writes it through WritePng.
 */
#pragma once
// PNG files made in memory with libpng, for the overlay tests.
#include <png.h>

#include <cstdint>
#include <vector>

namespace wjtest {

struct PngSpec {
    int width;
    int height;
    int colour_type;  // PNG_COLOR_TYPE_*
    int bit_depth;
    bool interlaced;
    // Samples per pixel in the colour type's own order, bit_depth bits each
    // (16-bit samples big-endian in two bytes), row after row.
    std::vector<uint8_t> samples;
    std::vector<png_color> palette;
    // Alpha for the first palette entries, in order; the entries after these stay opaque.
    std::vector<uint8_t> trns;  // palette alpha entries
};

// The I/O pointer is the vector given to png_set_write_fn, and each block libpng writes is
// appended to it.
inline void png_write_to_vector(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing to flush, because the output goes into memory.
inline void png_no_flush(png_structp) {}

inline std::vector<uint8_t> WritePng(const PngSpec& s)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on an error; the partly written bytes are dropped and an empty vector
    // is returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_write_to_vector, png_no_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(s.width), static_cast<png_uint_32>(s.height), s.bit_depth,
                 s.colour_type, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette pictures need PLTE before png_write_info; the other types leave it empty.
    if (!s.palette.empty())
        png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.trns.empty())
        png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
    png_write_info(png, info);
    // Pack the samples into rows of the bit depth.
    int channels = 1;
    switch (s.colour_type) {
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    default: channels = 1; break;
    }
    const size_t per_row = size_t(s.width) * channels;
    // Rows are rounded up to whole bytes: three 2-bit palette pixels are 6 bits, so 1 byte, and
    // three 16-bit RGB pixels are 144 bits, so 18 bytes.
    const size_t row_bytes = (per_row * s.bit_depth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(size_t(s.height), std::vector<uint8_t>(row_bytes, 0));
    for (int y = 0; y < s.height; ++y)
        for (size_t i = 0; i < per_row; ++i) {
            const uint8_t v = s.samples[size_t(y) * per_row + i];
            if (s.bit_depth == 16) {
                // A 16-bit sample gets the same byte in both halves, so v becomes v*257.
                rows[y][i * 2] = v;
                rows[y][i * 2 + 1] = v;
            } else if (s.bit_depth == 8) {
                rows[y][i] = v;
            } else {
                // Pixels below 8 bits are packed from the high bit down: for 2 bits, sample 1
                // starts at bit 2 and shifts by 8-2-2 = 4. Values must fit in bit_depth bits, or
                // they spill into the neighbouring sample.
                const size_t bit = i * s.bit_depth;
                rows[y][bit / 8] |= static_cast<uint8_t>(v << (8 - s.bit_depth - bit % 8));
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    // png_write_image takes the full rows and builds the Adam7 passes itself when the picture is
    // interlaced.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A flat R,G,B,A picture.
inline std::vector<uint8_t> FlatRgbaPng(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    PngSpec s{w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
    s.samples.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < s.samples.size(); i += 4) {
        s.samples[i] = r;
        s.samples[i + 1] = g;
        s.samples[i + 2] = b;
        s.samples[i + 3] = a;
    }
    return WritePng(s);
}

}  // namespace wjtest
