/*
 * Decodes pictures into RgbPicture as packed R,G,B bytes, rows top to bottom: PNG from memory
 * through libpng's simplified API, JPEG 2000 JP2 files through OpenJPEG, and uncompressed 24-bit
 * BMP by hand. Each decoder returns false when it cannot, and the PNG and JP2 decoders may have
 * written some fields of *out before they fail.
 */
#include "ImageDecode.h"

#include <openjpeg.h>
#include <png.h>

#include <cstring>

namespace wjkit {

bool DecodePng(const std::vector<uint8_t>& png, RgbPicture* out)
{
    png_image image;
    // libpng's simplified API needs a zeroed struct with its version set before begin_read.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return false;
    // Set only after the header is read. It asks libpng to convert any PNG to 8-bit RGB, so
    // PNG_IMAGE_SIZE is width * height * 3.
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 means packed rows. The image is freed here only on failure.
    if (!png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

namespace {
// A handler that ignores its message, so OpenJPEG prints nothing while it decodes.
void opj_silent(const char*, void*) {}
}  // namespace

bool DecodeJp2File(const std::string& path, RgbPicture* out)
{
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    if (!codec)
        return false;
    opj_set_info_handler(codec, opj_silent, nullptr);
    opj_set_warning_handler(codec, opj_silent, nullptr);
    opj_set_error_handler(codec, opj_silent, nullptr);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    bool ok = opj_setup_decoder(codec, &params) != 0;
    if (ok) {
        stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_TRUE);
        ok = stream != nullptr;
    }
    // Each step runs only when the one before it succeeded. When the header cannot be read, image
    // can stay null, which is why cleanup checks it.
    ok = ok && opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
         opj_end_decompress(codec, stream);
    ok = ok && image->numcomps == 3 && image->color_space == OPJ_CLRSPC_SRGB;
    if (ok) {
        const int w = static_cast<int>(image->x1 - image->x0);
        const int h = static_cast<int>(image->y1 - image->y0);
        for (OPJ_UINT32 c = 0; c < 3 && ok; ++c) {
            const opj_image_comp_t& comp = image->comps[c];
            // Every plane must be 8-bit unsigned with no subsampling and the full picture size, so
            // index i is the same pixel in all three planes.
            ok = comp.prec == 8 && !comp.sgnd && comp.dx == 1 && comp.dy == 1 && comp.data &&
                 static_cast<int>(comp.w) == w && static_cast<int>(comp.h) == h;
        }
        if (ok) {
            out->width = w;
            out->height = h;
            out->rgb.assign(static_cast<size_t>(w) * h * 3, 0);
            for (size_t i = 0; i < static_cast<size_t>(w) * h && ok; ++i)
                for (int c = 0; c < 3; ++c) {
                    const OPJ_INT32 v = image->comps[c].data[i];
                    // A sample outside 0..255 sets ok to false. The outer loop stops after this
                    // pixel, and the function returns false.
                    ok = ok && v >= 0 && v <= 255;
                    out->rgb[i * 3 + c] = static_cast<uint8_t>(v);
                }
        }
    }
    if (image)
        opj_image_destroy(image);
    if (stream)
        opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return ok;
}

bool DecodeBmp(const std::vector<uint8_t>& bmp, RgbPicture* out)
{
    // 54 bytes is the 14-byte file header plus the 40-byte info header that the fields below are
    // read from.
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M')
        return false;
    int32_t offset, width, height, compression;
    int16_t bits;
    std::memcpy(&offset, &bmp[10], 4);
    std::memcpy(&width, &bmp[18], 4);
    std::memcpy(&height, &bmp[22], 4);
    std::memcpy(&bits, &bmp[28], 2);
    std::memcpy(&compression, &bmp[30], 4);
    if (bits != 24 || compression != 0 || width <= 0 || height == 0 || offset < 54)
        return false;
    // A negative height marks top-down rows.
    const int rows = height < 0 ? -height : height;
    // Rows are padded to a multiple of 4 bytes. For width 5, 15 bytes become (15 + 3) & ~3 = 16.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    // The whole pixel array must lie inside the buffer before any row is read.
    if (bmp.size() < static_cast<size_t>(offset) + stride * rows)
        return false;
    out->width = width;
    out->height = rows;
    out->rgb.assign(static_cast<size_t>(width) * rows * 3, 0);
    for (int y = 0; y < rows; ++y) {
        // In a bottom-up file, output row 0 is the last stored row.
        const int src_row = height < 0 ? y : rows - 1 - y;
        const uint8_t* src = &bmp[static_cast<size_t>(offset) + stride * src_row];
        for (int x = 0; x < width; ++x) {
            uint8_t* d = &out->rgb[(static_cast<size_t>(y) * width + x) * 3];
            // BMP stores each pixel as B,G,R.
            d[0] = src[x * 3 + 2];
            d[1] = src[x * 3 + 1];
            d[2] = src[x * 3];
        }
    }
    return true;
}

}  // namespace wjkit
