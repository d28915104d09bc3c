// Snapshot encoders on libpng and OpenJPEG 2.
#include "ImageEncoder.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <openjpeg.h>
#include <png.h>

#include "WJSnapshotFile.h"

namespace {

bool valid_image(const uint8_t* rgb, int width, int height, int stride) {
    return rgb != nullptr && width > 0 && height > 0 &&
           static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * 3;
}

// ---------------------------------------------------------------- PNG

// libpng error handler: must not return. It leaves through the jump buffer
// armed in png_run().
void png_on_error(png_structp png, png_const_charp msg) {
    std::fprintf(stderr, "png encoder: %s\n", msg ? msg : "error");
    png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

void png_memory_write(png_structp png, png_bytep data, png_size_t len) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        out->insert(out->end(), data, data + len);
    } catch (...) {
        stored = false;
    }
    // No C++ object is alive in this frame past the try block, so leaving it
    // by longjmp skips no destructor.
    if (!stored)
        png_error(png, "out of memory");
}

void png_memory_flush(png_structp) {}

void png_write_rows(png_structp png, const uint8_t* rgb, int height, int stride) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = rgb + static_cast<size_t>(y) * static_cast<size_t>(stride);
        // libpng does not modify the row; its prototype just lacks const.
        png_write_row(png, const_cast<png_bytep>(row));
    }
}

// The only frame holding the jump buffer. It keeps no locals at all and no
// C++ objects, so a longjmp from libpng back here skips no destructor and
// clobbers nothing read afterwards.
bool png_run(png_structp png, png_infop info, const uint8_t* rgb, int width, int height, int stride) {
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_rows(png, rgb, height, stride);
    png_write_end(png, info);
    return true;
}

bool png_encode(const uint8_t* rgb, int width, int height, int stride, void* io, png_rw_ptr write_fn,
                png_flush_ptr flush_fn) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_on_error, png_on_warning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_set_write_fn(png, io, write_fn, flush_fn);
    const bool ok = png_run(png, info, rgb, width, height, stride);
    png_destroy_write_struct(&png, &info);
    return ok;
}

// ---------------------------------------------------------------- JPEG 2000

void opj_quiet(const char*, void*) {}

void opj_on_error(const char* msg, void*) {
    // OpenJPEG's messages end with a newline already.
    std::fprintf(stderr, "jp2 encoder: %s", msg ? msg : "error\n");
}

// The JP2 file in memory: the encoder writes, skips ahead and seeks back
// (to fill in the lengths of its boxes) as in a file.
struct Jp2Memory {
    std::vector<uint8_t>* out;
    size_t at;
    bool stored;  // false once memory ran out
};

// Makes room up to `end`; false when there is no memory for it.
bool jp2_reach(Jp2Memory& m, size_t end) {
    if (end <= m.out->size())
        return true;
    try {
        m.out->resize(end);
    } catch (...) {
        m.stored = false;
        return false;
    }
    return true;
}

OPJ_SIZE_T jp2_memory_write(void* data, OPJ_SIZE_T length, void* user) {
    auto& m = *static_cast<Jp2Memory*>(user);
    if (!jp2_reach(m, m.at + length))
        return static_cast<OPJ_SIZE_T>(-1);
    std::memcpy(m.out->data() + m.at, data, length);
    m.at += length;
    return length;
}

OPJ_OFF_T jp2_memory_skip(OPJ_OFF_T length, void* user) {
    auto& m = *static_cast<Jp2Memory*>(user);
    if (length < 0 ? static_cast<size_t>(-length) > m.at : !jp2_reach(m, m.at + static_cast<size_t>(length)))
        return -1;
    m.at = length < 0 ? m.at - static_cast<size_t>(-length) : m.at + static_cast<size_t>(length);
    return length;
}

OPJ_BOOL jp2_memory_seek(OPJ_OFF_T to, void* user) {
    auto& m = *static_cast<Jp2Memory*>(user);
    if (to < 0 || !jp2_reach(m, static_cast<size_t>(to)))
        return OPJ_FALSE;
    m.at = static_cast<size_t>(to);
    return OPJ_TRUE;
}

opj_stream_t* jp2_memory_stream(Jp2Memory* memory) {
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    if (!stream)
        return nullptr;
    opj_stream_set_user_data(stream, memory, nullptr);
    opj_stream_set_write_function(stream, jp2_memory_write);
    opj_stream_set_skip_function(stream, jp2_memory_skip);
    opj_stream_set_seek_function(stream, jp2_memory_seek);
    return stream;
}

// Resolution levels for the wavelet: up to 6, but the smallest side must
// still hold at least one sample at the coarsest level.
int jp2_resolutions(int width, int height) {
    const int side = width < height ? width : height;
    int levels = 1;
    while (levels < 6 && (side >> levels) > 0)
        ++levels;
    return levels;
}

opj_image_t* jp2_make_image(const uint8_t* rgb, int width, int height, int stride) {
    opj_image_cmptparm_t comps[3] = {};
    for (opj_image_cmptparm_t& c : comps) {
        c.dx = 1;
        c.dy = 1;
        c.w = static_cast<OPJ_UINT32>(width);
        c.h = static_cast<OPJ_UINT32>(height);
        c.x0 = 0;
        c.y0 = 0;
        c.prec = 8;
        c.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(3, comps, OPJ_CLRSPC_SRGB);
    if (!image)
        return nullptr;
    image->x0 = 0;
    image->y0 = 0;
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    for (int c = 0; c < 3; ++c) {
        if (!image->comps[c].data) {
            opj_image_destroy(image);
            return nullptr;
        }
    }
    const size_t w = static_cast<size_t>(width);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        const uint8_t* row = rgb + y * static_cast<size_t>(stride);
        for (size_t x = 0; x < w; ++x) {
            image->comps[0].data[y * w + x] = row[x * 3 + 0];
            image->comps[1].data[y * w + x] = row[x * 3 + 1];
            image->comps[2].data[y * w + x] = row[x * 3 + 2];
        }
    }
    return image;
}

}  // namespace

bool wj_png_encode_memory(const uint8_t* rgb, int width, int height, int stride, std::vector<uint8_t>& out) {
    out.clear();
    if (!valid_image(rgb, width, height, stride))
        return false;
    const bool ok = png_encode(rgb, width, height, stride, &out, png_memory_write, png_memory_flush);
    if (!ok)
        out.clear();
    return ok;
}

bool wj_jp2_encode_memory(const uint8_t* rgb, int width, int height, int stride, std::vector<uint8_t>& out) {
    out.clear();
    if (!valid_image(rgb, width, height, stride))
        return false;
    opj_image_t* image = jp2_make_image(rgb, width, height, stride);
    if (!image)
        return false;

    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    opj_stream_t* stream = nullptr;
    Jp2Memory memory{&out, 0, true};
    bool ok = codec != nullptr;
    if (ok) {
        opj_set_info_handler(codec, opj_quiet, nullptr);
        opj_set_warning_handler(codec, opj_quiet, nullptr);
        opj_set_error_handler(codec, opj_on_error, nullptr);

        opj_cparameters_t params;
        opj_set_default_encoder_parameters(&params);
        params.tcp_numlayers = 1;
        params.tcp_rates[0] = 0;  // no rate target: lossless
        params.cp_disto_alloc = 1;
        params.irreversible = 0;  // reversible 5/3 wavelet
        params.tcp_mct = 1;       // reversible colour transform, still lossless
        params.numresolution = jp2_resolutions(width, height);
        ok = opj_setup_encoder(codec, &params, image) != 0;
    }
    if (ok) {
        stream = jp2_memory_stream(&memory);
        ok = stream != nullptr;
    }
    if (ok) {
        ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
             opj_end_compress(codec, stream);
    }
    if (stream)
        opj_stream_destroy(stream);
    if (codec)
        opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok || !memory.stored)
        out.clear();
    return ok && memory.stored;
}

bool wj_png_write_file(const char* path, const uint8_t* rgb, int width, int height, int stride) {
    std::vector<uint8_t> png;
    return path && wj_png_encode_memory(rgb, width, height, stride, png) &&
           wj_write_snapshot(path, png.data(), png.size());
}

bool wj_jp2_write_file(const char* path, const uint8_t* rgb, int width, int height, int stride) {
    std::vector<uint8_t> jp2;
    return path && wj_jp2_encode_memory(rgb, width, height, stride, jp2) &&
           wj_write_snapshot(path, jp2.data(), jp2.size());
}
