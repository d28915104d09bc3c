#pragma once
// On-screen texts: UTF-8 text rasterised with FreeType in a font found by
// fontconfig (DejaVu Sans when the named font is not there).
#include <cstdint>
#include <mutex>
#include <vector>

struct WJTextBitmap {
    int width = 0;   // pixels; the box's width
    int height = 0;  // pixels; the box's height
    std::vector<uint8_t> alpha;  // width * height coverage values, rows top to bottom
};

class CTextRaster {
public:
    static CTextRaster& Instance();

    // Lays out `text` from the top-left corner of a box of box_w x box_h
    // pixels (one line; what does not fit is cut off) at size_px pixels per
    // em. False when nothing could be rasterised (no font, empty box).
    bool Render(const char* utf8, const char* font_name, int size_px, int box_w, int box_h, WJTextBitmap* out);

private:
    CTextRaster();
    ~CTextRaster();
    CTextRaster(const CTextRaster&) = delete;
    CTextRaster& operator=(const CTextRaster&) = delete;

    struct Fonts;            // FreeType library, faces and the name cache
    std::mutex mutex_;       // FreeType objects are used by one thread at a time
    Fonts* fonts_ = nullptr; // guarded by mutex_
};
