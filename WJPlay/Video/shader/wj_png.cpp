#include "wj_png.h"

#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> g_ready{false};

// libpng reports errors by jumping back to the setjmp of the decode; only
// plain data lives between the two, so nothing is skipped that needs a
// destructor.
void on_png_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

const char kReadError[] = "Error reading the PNG file.";

}  // namespace

int wj_png::load_dll(const char*)
{
    g_ready = true;
    return 0;
}

int wj_png::unload_dll()
{
    g_ready = false;
    return 0;
}

bool wj_png::ready()
{
    return g_ready.load();
}

void wj_png::png_read_data(void* png, unsigned char* out, size_t length)
{
    png_structp p = static_cast<png_structp>(png);
    source* s = static_cast<source*>(png_get_io_ptr(p));
    if (!s || length > s->length - s->offset) {
        png_error(p, kReadError);
        return;
    }
    std::memcpy(out, s->data + s->offset, length);
    s->offset += length;
}

namespace {

void read_callback(png_structp png, png_bytep out, png_size_t length)
{
    wj_png::png_read_data(png, out, length);
}

// libpng's own blocks (rows, chunks) are bounded: a chunk's length comes from
// the file, and libpng reads some ancillary chunks (sPLT) into a block of that
// length even after it warned that the chunk is too large. A hundred bytes
// announcing 1.8 GiB made it allocate and clear that much; with the bound the
// chunk is skipped.
png_voidp bounded_malloc(png_structp, png_alloc_size_t size)
{
    return size > wj_png::kMaxLibraryBlock ? nullptr : std::malloc(size);
}

void bounded_free(png_structp, png_voidp block) { std::free(block); }

// The decode proper. Only trivially destructible locals: libpng may jump
// out of any of its calls back to the setjmp below.
__WJ_DEC_FRAME_S__* decode(wj_png::source* src, size_t head)
{
    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning, nullptr,
                                               bounded_malloc, bounded_free);
    if (!png) {
        std::printf("%s", "Couldn't allocate memory for PNG file or incompatible PNG dll");
        return nullptr;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::printf("%s", "Couldn't create image information for PNG file");
        return nullptr;
    }
    unsigned char* volatile block = nullptr;
    const char* volatile failure = kReadError;
    if (setjmp(png_jmpbuf(png))) {
        std::free(block);
        png_destroy_read_struct(&png, &info, nullptr);
        std::printf("%s", failure);
        return nullptr;
    }
    png_set_user_limits(png, wj_png::kMaxSide, wj_png::kMaxSide);
    png_set_chunk_malloc_max(png, wj_png::kMaxLibraryBlock);
    png_set_chunk_cache_max(png, wj_png::kMaxStoredChunks);
    png_set_read_fn(png, src, read_callback);
    png_read_info(png, info);

    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colour = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    if (width == 0 || height == 0 || static_cast<unsigned long long>(width) * height > wj_png::kMaxPixels)
        png_error(png, kReadError);

    // Everything becomes 8-bit R,G,B,A.
    if (depth == 16)
        png_set_strip_16(png);
    if (depth < 8)
        png_set_packing(png);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    const size_t channels = png_get_channels(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    const size_t stride = (static_cast<size_t>(width) * channels + 3) & ~static_cast<size_t>(3);
    if (channels != 4 || row_bytes > stride)
        png_error(png, kReadError);
    const size_t rows_at = (head + 7) & ~static_cast<size_t>(7);
    const size_t pixels = stride * height;
    const size_t pointers_at = (rows_at + pixels + 7) & ~static_cast<size_t>(7);
    const size_t total = pointers_at + sizeof(png_bytep) * height;
    block = static_cast<unsigned char*>(std::calloc(1, total));
    if (!block) {
        failure = "Out of memory";
        png_error(png, "Out of memory");
    }
    png_bytep* row_pointers = reinterpret_cast<png_bytep*>(block + pointers_at);
    for (png_uint_32 r = 0; r < height; ++r)
        row_pointers[r] = block + rows_at + stride * r;
    png_read_image(png, row_pointers);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    __WJ_DEC_FRAME_S__* frame = reinterpret_cast<__WJ_DEC_FRAME_S__*>(block);
    frame->y = block + rows_at;
    frame->u = nullptr;
    frame->v = nullptr;
    frame->hardware_frame = nullptr;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    frame->y_stride = static_cast<int>(stride);
    frame->uv_stride = 0;
    frame->format = 0;
    frame->alpha = 1;
    return frame;
}

}  // namespace

__WJ_DEC_FRAME_S__* wj_png::read_from_memory(const char* data, int length, int head)
{
    if (!data || length < 8 || !ready() || head < static_cast<int>(sizeof(__WJ_DEC_FRAME_S__)))
        return nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    if (png_sig_cmp(bytes, 0, 8) != 0)
        return nullptr;
    source src = {bytes, static_cast<size_t>(length), 0};
    return decode(&src, static_cast<size_t>(head));
}
