// On-screen texts: one line of UTF-8 text rasterised into a coverage bitmap
// the size of the text's box. The video drawing code uploads the bitmap as a
// texture and blends it in the text's colour.
#include "TextRaster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

const int kDefaultSizePx = 12;
const int kMaxSizePx = 512;
const int64_t kMaxBoxPixels = int64_t(16) * 1024 * 1024;
const char kFallbackFamily[] = "DejaVu Sans";
const char kLastResortFamily[] = "sans-serif";
// Font names come from fixed char[24] fields: at most 23 bytes are used.
const size_t kFontNameBuf = 24;
// Bounds on what the caches may hold; both are emptied when full.
const size_t kMaxFaces = 16;
const size_t kMaxNames = 64;
const uint32_t kReplacement = 0xFFFD;

// Decodes one code point at *p and advances *p past it. Malformed input
// (stray continuation bytes, overlong forms, surrogates, values past
// U+10FFFF, truncated sequences) yields U+FFFD for each maximal ill-formed
// part, and *bad is set. Never looks at a byte after a NUL: a NUL is not a
// continuation byte, so a sequence cut short by it stops before it.
uint32_t DecodeUtf8(const unsigned char** p, bool* bad)
{
    const unsigned char* s = *p;
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        *p = s + 1;
        return b0;
    }
    int more = 0;
    uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong below U+0800
        if (b0 == 0xED) hi = 0x9F;  // surrogates U+D800..U+DFFF
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong below U+10000
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        // Continuation byte without a lead, C0/C1 (always overlong), F5..FF.
        *bad = true;
        *p = s + 1;
        return kReplacement;
    }
    const unsigned char* q = s + 1;
    for (int i = 0; i < more; ++i, ++q) {
        const unsigned char b = *q;
        if (b < lo || b > hi) {
            // The bad byte starts the next code point (it may be the NUL).
            *bad = true;
            *p = q;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    *p = q;
    return cp;
}

bool IsValidUtf8(const char* s)
{
    bool bad = false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p != 0 && !bad) DecodeUtf8(&p, &bad);
    return !bad;
}

// Rounds a 26.6 fixed-point value to whole pixels (halves go up).
int64_t RoundToPixels(int64_t v)
{
    v += 32;
    return v >= 0 ? v / 64 : -((-v + 63) / 64);
}

// Combines one rendered glyph into the box at (x0, y0) for its top-left
// corner, keeping the larger coverage. Cuts whatever lies outside the box.
void BlendGlyph(const FT_Bitmap& bm, int64_t x0, int64_t y0, int box_w, int box_h, uint8_t* dst)
{
    const bool gray = bm.pixel_mode == FT_PIXEL_MODE_GRAY;
    const bool mono = bm.pixel_mode == FT_PIXEL_MODE_MONO;
    if ((!gray && !mono) || bm.buffer == nullptr) return;
    const int64_t rows = bm.rows;
    const int64_t cols = bm.width;
    const int64_t pitch = bm.pitch;
    const int64_t r_begin = std::max<int64_t>(0, -y0);
    const int64_t r_end = std::min<int64_t>(rows, int64_t(box_h) - y0);
    const int64_t c_begin = std::max<int64_t>(0, -x0);
    const int64_t c_end = std::min<int64_t>(cols, int64_t(box_w) - x0);
    if (r_begin >= r_end || c_begin >= c_end) return;
    const int num_grays = bm.num_grays > 1 ? bm.num_grays : 256;
    for (int64_t r = r_begin; r < r_end; ++r) {
        // A negative pitch means the rows are stored bottom-up.
        const unsigned char* src = bm.buffer + (pitch >= 0 ? r * pitch : (rows - 1 - r) * -pitch);
        uint8_t* row = dst + (y0 + r) * box_w + x0;
        for (int64_t c = c_begin; c < c_end; ++c) {
            uint8_t v;
            if (mono) {
                v = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
            } else if (num_grays == 256) {
                v = src[c];
            } else {
                v = uint8_t(std::min(255, src[c] * 255 / (num_grays - 1)));
            }
            if (v > row[c]) row[c] = v;
        }
    }
}

}  // namespace

struct CTextRaster::Fonts {
    FT_Library library = nullptr;
    // Our own fontconfig configuration, so that all it holds is freed with
    // us; null means fontconfig's current one.
    FcConfig* config = nullptr;
    // Open faces by (font file, face index).
    std::map<std::pair<std::string, int>, FT_Face> faces;
    // Font name as given (cut to 23 bytes) -> face it resolved to.
    std::map<std::string, FT_Face> names;

    ~Fonts()
    {
        names.clear();
        for (auto& f : faces) FT_Done_Face(f.second);
        faces.clear();
        if (library) FT_Done_FreeType(library);
        if (config) FcConfigDestroy(config);
    }

    // The font file fontconfig picks for a family name; false when none.
    bool Match(const char* family, std::string* file, int* index) const
    {
        FcPattern* pat = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString,
                                        reinterpret_cast<const FcChar8*>(family), static_cast<char*>(nullptr));
        if (!pat) return false;
        bool found = false;
        if (FcConfigSubstitute(config, pat, FcMatchPattern)) {
            FcDefaultSubstitute(pat);
            FcResult result = FcResultNoMatch;
            FcPattern* match = FcFontMatch(config, pat, &result);
            if (match) {
                FcChar8* path = nullptr;
                if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path && *path) {
                    int idx = 0;
                    if (FcPatternGetInteger(match, FC_INDEX, 0, &idx) != FcResultMatch) idx = 0;
                    file->assign(reinterpret_cast<const char*>(path));
                    *index = idx;
                    found = true;
                }
                FcPatternDestroy(match);
            }
        }
        FcPatternDestroy(pat);
        return found;
    }

    // Opens (or takes from the cache) the face fontconfig picks for a family.
    // Only scalable faces are used, so that every size can be drawn.
    FT_Face Open(const char* family)
    {
        std::string file;
        int index = 0;
        if (!Match(family, &file, &index)) return nullptr;
        const auto key = std::make_pair(file, index);
        auto it = faces.find(key);
        if (it != faces.end()) return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(library, file.c_str(), index, &face) != 0) return nullptr;
        if (!FT_IS_SCALABLE(face)) {
            FT_Done_Face(face);
            return nullptr;
        }
        if (faces.size() >= kMaxFaces) {
            // Names point at faces: drop both together.
            names.clear();
            for (auto& f : faces) FT_Done_Face(f.second);
            faces.clear();
        }
        faces.emplace(key, face);
        return face;
    }

    // The face for a font name, looked up once per name.
    FT_Face Resolve(const std::string& name)
    {
        auto it = names.find(name);
        if (it != names.end()) return it->second;
        FT_Face face = nullptr;
        // fontconfig wants UTF-8; a name that is not goes straight to the fallback.
        if (!name.empty() && IsValidUtf8(name.c_str())) face = Open(name.c_str());
        if (!face) face = Open(kFallbackFamily);
        if (!face) face = Open(kLastResortFamily);
        if (!face) return nullptr;  // not remembered: fonts may appear later
        if (names.size() >= kMaxNames) names.clear();
        names.emplace(name, face);
        return face;
    }
};

CTextRaster::CTextRaster() : fonts_(new Fonts)
{
    if (FT_Init_FreeType(&fonts_->library) != 0) fonts_->library = nullptr;
    fonts_->config = FcInitLoadConfigAndFonts();
}

CTextRaster::~CTextRaster()
{
    delete fonts_;
}

CTextRaster& CTextRaster::Instance()
{
    // Destroyed at exit with the other statics: threads that draw texts must
    // have stopped by then.
    static CTextRaster instance;
    return instance;
}

bool CTextRaster::Render(const char* utf8, const char* font_name, int size_px, int box_w, int box_h,
                         WJTextBitmap* out)
{
    if (!out) return false;
    out->width = 0;
    out->height = 0;
    out->alpha.clear();
    if (!utf8 || box_w <= 0 || box_h <= 0) return false;
    if (int64_t(box_w) * int64_t(box_h) > kMaxBoxPixels) return false;

    if (size_px <= 0) size_px = kDefaultSizePx;
    size_px = std::min(size_px, kMaxSizePx);

    // The name is at most 23 bytes and need not be NUL-terminated within 24.
    char name[kFontNameBuf] = {};
    if (font_name) {
        const size_t n = strnlen(font_name, kFontNameBuf - 1);
        std::memcpy(name, font_name, n);
        name[n] = '\0';
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (!fonts_->library) return false;
    FT_Face face = fonts_->Resolve(name);
    if (!face) return false;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size_px)) != 0) return false;

    std::vector<uint8_t> alpha(size_t(box_w) * size_t(box_h), 0);
    const int64_t baseline = RoundToPixels(face->size->metrics.ascender);
    const bool kerning = FT_HAS_KERNING(face);
    // Past this pen position nothing more can reach into the box.
    const int64_t pen_limit = (int64_t(box_w) + 4 * int64_t(size_px)) * 64;

    int64_t pen = 0;  // 26.6
    FT_UInt previous = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p != 0 && pen < pen_limit) {
        bool bad = false;
        const uint32_t cp = DecodeUtf8(&p, &bad);
        if (cp < 0x20 || cp == 0x7F) {  // control characters have no ink
            previous = 0;
            continue;
        }
        const FT_UInt glyph = FT_Get_Char_Index(face, cp);
        if (kerning && previous != 0 && glyph != 0) {
            FT_Vector delta = {0, 0};
            if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x;
        }
        previous = glyph;
        if (FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const int64_t x0 = RoundToPixels(pen) + slot->bitmap_left;
        const int64_t y0 = baseline - slot->bitmap_top;
        BlendGlyph(slot->bitmap, x0, y0, box_w, box_h, alpha.data());
        pen += slot->advance.x;
    }

    out->width = box_w;
    out->height = box_h;
    out->alpha.swap(alpha);
    return true;
}
