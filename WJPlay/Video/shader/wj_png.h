#pragma once
// Decodes the PNG pictures of the overlay slots. A decoded picture is one
// allocation (free it with std::free): a head of `head` bytes beginning with a
// __WJ_DEC_FRAME_S__, then the pixel rows, then one row pointer per row.
// Every picture comes out as 8-bit R,G,B,A rows whatever the PNG's colour
// type, so that an upload never reads past a row.
#include <cstddef>

#include "WJPicture.h"

class wj_png {
public:
    // Largest side and largest pixel count accepted.
    static const unsigned kMaxSide = 8192;
    static const unsigned long long kMaxPixels = 4096ull * 4096ull;
    // Largest block libpng may allocate for itself (a row, a chunk), and how
    // many ancillary chunks it may keep.
    static const unsigned kMaxLibraryBlock = 16u * 1024 * 1024;
    static const unsigned kMaxStoredChunks = 1000;

    // Marks the decoder ready; the folder is not used. 0.
    static int load_dll(const char* folder);
    static int unload_dll();
    static bool ready();

    // PNG bytes to a decoded picture, or null (the reason printed). `head` is
    // the size reserved before the pixels, at least sizeof(__WJ_DEC_FRAME_S__).
    static __WJ_DEC_FRAME_S__* read_from_memory(const char* data, int length, int head);

    // The read position inside the caller's buffer.
    struct source {
        const unsigned char* data;
        size_t length;
        size_t offset;
    };
    // libpng's read callback over a `source`.
    static void png_read_data(void* png, unsigned char* out, size_t length);
};
