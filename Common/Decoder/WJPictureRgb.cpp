// Pictures to RGB with their own matrix and range, in the fixed-point
// arithmetic of libswscale's unscaled I420 converter, the one the ffmpeg
// command line converts with: its coefficients (13 fractional bits, from
// swscale's own tables of the matrices), each term truncated to an integer,
// the sum saturated to a byte. Rows go 64 pixels at a time through AVX-512
// and 32 at a time through AVX2 where the processor has them, the rest (and
// every row elsewhere) one pixel at a time; all give the same bytes.
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libswscale/swscale.h>
}

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define WJ_RGB_X86 1
#endif

#include "WJPicture.h"

namespace {

// The converter's coefficients of a matrix and range.
struct RgbCoefficients {
    int y;       // luma scale
    int y_off;   // luma offset, x 8
    int vr;      // V to red
    int ub;      // U to blue
    int ug, vg;  // U and V to green
};

int round_to_int16(int64_t f)
{
    const int64_t r = (f + (1 << 15)) >> 16;
    return r < -0x7fff ? -0x8000 : (r > 0x7fff ? 0x7fff : static_cast<int>(r));
}

RgbCoefficients make_coefficients(WJPictureMatrix matrix, bool full)
{
    const int space = matrix == WJ_MATRIX_BT709 ? SWS_CS_ITU709 : (matrix == WJ_MATRIX_BT2020 ? SWS_CS_BT2020 : SWS_CS_ITU601);
    // R from V, B from U, and the negated G weights, for limited-range chroma,
    // in 1/65536.
    const int* t = sws_getCoefficients(space);
    int64_t crv = t[0], cbu = t[1], cgu = -t[2], cgv = -t[3], cy = 1 << 16, oy = 0;
    if (full) {
        crv = crv * 224 / 255;
        cbu = cbu * 224 / 255;
        cgu = cgu * 224 / 255;
        cgv = cgv * 224 / 255;
    } else {
        cy = cy * 255 / 219;
        oy = 16 << 16;
    }
    RgbCoefficients c;
    c.y = round_to_int16(cy * (1 << 13));
    c.y_off = round_to_int16(oy * (1 << 3));
    c.vr = round_to_int16(crv * (1 << 13));
    c.ub = round_to_int16(cbu * (1 << 13));
    c.ug = round_to_int16(cgu * (1 << 13));
    c.vg = round_to_int16(cgv * (1 << 13));
    return c;
}

const RgbCoefficients& coefficients_for(WJPictureMatrix matrix, bool full)
{
    static const RgbCoefficients all[3][2] = {
        {make_coefficients(WJ_MATRIX_BT601, false), make_coefficients(WJ_MATRIX_BT601, true)},
        {make_coefficients(WJ_MATRIX_BT709, false), make_coefficients(WJ_MATRIX_BT709, true)},
        {make_coefficients(WJ_MATRIX_BT2020, false), make_coefficients(WJ_MATRIX_BT2020, true)},
    };
    const int m = matrix == WJ_MATRIX_BT709 ? 1 : (matrix == WJ_MATRIX_BT2020 ? 2 : 0);
    return all[m][full ? 1 : 0];
}

// The high half of a 16 x 16-bit product, as the converter takes it.
inline int mul_high(int a, int b)
{
    return (a * b) >> 16;
}

inline uint8_t to_byte(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

struct RowOut {
    int bytes;  // per pixel
    int r, b;   // byte of red and of blue in a pixel
};

RowOut row_out(WJRgbLayout layout)
{
    switch (layout) {
    case WJ_RGB_RGB24:
        return {3, 0, 2};
    case WJ_RGB_BGR24:
        return {3, 2, 0};
    default:
        return {4, 2, 0};
    }
}

// Pixels [x0, width) of one row; chroma_step 2 reads interleaved U and V.
void convert_row(const uint8_t* y, const uint8_t* u, const uint8_t* v, int chroma_step, int x0, int width,
                 const RgbCoefficients& k, RowOut out, uint8_t* dst)
{
    uint8_t* o = dst + static_cast<size_t>(x0) * out.bytes;
    for (int x = x0; x < width; ++x, o += out.bytes) {
        const int yy = mul_high(y[x] * 8 - k.y_off, k.y);
        const int uu = u[(x / 2) * chroma_step] * 8 - 1024, vv = v[(x / 2) * chroma_step] * 8 - 1024;
        o[out.r] = to_byte(yy + mul_high(vv, k.vr));
        o[1] = to_byte(yy + (mul_high(uu, k.ug) + mul_high(vv, k.vg)));
        o[out.b] = to_byte(yy + mul_high(uu, k.ub));
        if (out.bytes == 4)
            o[3] = 255;
    }
}

#ifdef WJ_RGB_X86

const int kBlock = 32;  // pixels per step of the AVX2 rows

// Byte shuffles that lay red, green and blue out as pixels. Each 128-bit
// lane of a colour holds 16 pixels as the packing leaves them: the 8 even
// pixels, then the 8 odd ones. Block j of a lane's output takes for each
// byte the colour's byte of that pixel, or nothing (0x80).
struct ShuffleMasks {
    alignas(32) uint8_t m[4][3][32];  // [output block][colour: red, green, blue]
};

ShuffleMasks make_masks(int bytes, int r, int b)
{
    ShuffleMasks s;
    const int channel_of_colour[3] = {r, 1, b};
    for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 32; ++i) {
                const int p = j * 16 + (i % 16);  // byte of the lane's output
                const int pixel = p / bytes, channel = p % bytes;
                uint8_t v = 0x80;
                if (pixel < 16 && channel == channel_of_colour[c])
                    v = static_cast<uint8_t>((pixel % 2) * 8 + pixel / 2);
                s.m[j][c][i] = v;
            }
    return s;
}

const ShuffleMasks& masks_for(RowOut out)
{
    static const ShuffleMasks rgb = make_masks(3, 0, 2), bgr = make_masks(3, 2, 0), bgra = make_masks(4, 2, 0);
    return out.bytes == 4 ? bgra : (out.r == 0 ? rgb : bgr);
}

__attribute__((target("avx2"))) inline __m256i out_block(const ShuffleMasks& s, int j, __m256i r, __m256i g,
                                                         __m256i b)
{
    const __m256i* m = reinterpret_cast<const __m256i*>(s.m[j]);
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, _mm256_load_si256(m)),
                                           _mm256_shuffle_epi8(g, _mm256_load_si256(m + 1))),
                           _mm256_shuffle_epi8(b, _mm256_load_si256(m + 2)));
}

// Whole blocks of 32 pixels of an I420 row; returns the pixels done.
__attribute__((target("avx2"))) int convert_row_avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                                                     const RgbCoefficients& k, RowOut out, uint8_t* dst)
{
    const ShuffleMasks& s = masks_for(out);
    const __m256i yc = _mm256_set1_epi16(static_cast<short>(k.y)), yo = _mm256_set1_epi16(static_cast<short>(k.y_off));
    const __m256i vr = _mm256_set1_epi16(static_cast<short>(k.vr)), ub = _mm256_set1_epi16(static_cast<short>(k.ub));
    const __m256i ug = _mm256_set1_epi16(static_cast<short>(k.ug)), vg = _mm256_set1_epi16(static_cast<short>(k.vg));
    const __m256i c_off = _mm256_set1_epi16(1024), low = _mm256_set1_epi16(0xff);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    const int blocks = width / kBlock;
    for (int i = 0; i < blocks; ++i) {
        const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + i * kBlock));
        // Even and odd pixels as 16-bit values; lane 0 holds pixels 0..15.
        __m256i ye = _mm256_and_si256(yy, low), yo8 = _mm256_srli_epi16(yy, 8);
        ye = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(ye, 3), yo), yc);
        yo8 = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(yo8, 3), yo), yc);
        // The 16 chroma values of the block, one per pair of pixels.
        __m256i uu = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i * kBlock / 2)));
        __m256i vv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i * kBlock / 2)));
        uu = _mm256_sub_epi16(_mm256_slli_epi16(uu, 3), c_off);
        vv = _mm256_sub_epi16(_mm256_slli_epi16(vv, 3), c_off);
        const __m256i rc = _mm256_mulhi_epi16(vv, vr), bc = _mm256_mulhi_epi16(uu, ub);
        const __m256i gc = _mm256_adds_epi16(_mm256_mulhi_epi16(uu, ug), _mm256_mulhi_epi16(vv, vg));
        // Per lane: 8 even pixels, then 8 odd ones.
        const __m256i r = _mm256_packus_epi16(_mm256_adds_epi16(ye, rc), _mm256_adds_epi16(yo8, rc));
        const __m256i g = _mm256_packus_epi16(_mm256_adds_epi16(ye, gc), _mm256_adds_epi16(yo8, gc));
        const __m256i b = _mm256_packus_epi16(_mm256_adds_epi16(ye, bc), _mm256_adds_epi16(yo8, bc));
        uint8_t* o = dst + static_cast<size_t>(i) * kBlock * out.bytes;
        // Block j of both lanes: lane 0's output comes first, lane 1's after it.
        if (out.bytes == 3) {
            const __m256i o0 = out_block(s, 0, r, g, b), o1 = out_block(s, 1, r, g, b), o2 = out_block(s, 2, r, g, b);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(o0, o1, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(o2, o0, 0x30));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm256_permute2x128_si256(o1, o2, 0x31));
        } else {
            const __m256i o0 = _mm256_or_si256(out_block(s, 0, r, g, b), alpha);
            const __m256i o1 = _mm256_or_si256(out_block(s, 1, r, g, b), alpha);
            const __m256i o2 = _mm256_or_si256(out_block(s, 2, r, g, b), alpha);
            const __m256i o3 = _mm256_or_si256(out_block(s, 3, r, g, b), alpha);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(o0, o1, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(o2, o3, 0x20));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64), _mm256_permute2x128_si256(o0, o1, 0x31));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 96), _mm256_permute2x128_si256(o2, o3, 0x31));
        }
    }
    return blocks * kBlock;
}

// Whole blocks of 64 pixels of an I420 row with AVX-512: the arithmetic of
// the AVX2 rows on twice the pixels, and the colours laid out as pixels by
// byte permutes, two per 64 bytes of output (red and green from two tables,
// then blue into its bytes). Returns the pixels done.
const int kWideBlock = 64;

struct WideMasks {
    int blocks;                          // 64-byte blocks of output per 64 pixels
    alignas(64) uint8_t red_green[4][64];  // [output block]: red from the first table, green from the second
    alignas(64) uint8_t blue[4][64];
    uint64_t blue_bytes[4];   // bytes of the block that take blue
    uint64_t alpha_bytes[4];  // and those that are opaque alpha
};

// The byte of a colour register that holds pixel p of the block: per 128-bit
// lane of 16 pixels, the 8 even pixels, then the 8 odd ones.
int colour_byte(int p)
{
    const int q = p % 16;
    return (p / 16) * 16 + (q % 2) * 8 + q / 2;
}

WideMasks make_wide_masks(RowOut out)
{
    WideMasks m = {};
    m.blocks = out.bytes;
    for (int j = 0; j < m.blocks; ++j)
        for (int i = 0; i < 64; ++i) {
            const int byte = j * 64 + i;
            const int pixel = byte / out.bytes, channel = byte % out.bytes;
            const int at = colour_byte(pixel);
            m.red_green[j][i] = static_cast<uint8_t>(channel == out.r ? at : 64 + at);
            m.blue[j][i] = static_cast<uint8_t>(at);
            if (channel == out.b)
                m.blue_bytes[j] |= 1ull << i;
            if (channel == 3)
                m.alpha_bytes[j] |= 1ull << i;
        }
    return m;
}

const WideMasks& wide_masks_for(RowOut out)
{
    static const WideMasks rgb = make_wide_masks(row_out(WJ_RGB_RGB24)), bgr = make_wide_masks(row_out(WJ_RGB_BGR24)),
                           bgra = make_wide_masks(row_out(WJ_RGB_BGRA));
    return out.bytes == 4 ? bgra : (out.r == 0 ? rgb : bgr);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int convert_row_avx512(const uint8_t* y, const uint8_t* u,
                                                                           const uint8_t* v, int width,
                                                                           const RgbCoefficients& k, RowOut out,
                                                                           uint8_t* dst)
{
    const WideMasks& s = wide_masks_for(out);
    __m512i rg_idx[4], b_idx[4];
    for (int j = 0; j < s.blocks; ++j) {
        rg_idx[j] = _mm512_load_si512(s.red_green[j]);
        b_idx[j] = _mm512_load_si512(s.blue[j]);
    }
    const __m512i yc = _mm512_set1_epi16(static_cast<short>(k.y)), yo = _mm512_set1_epi16(static_cast<short>(k.y_off));
    const __m512i vr = _mm512_set1_epi16(static_cast<short>(k.vr)), ub = _mm512_set1_epi16(static_cast<short>(k.ub));
    const __m512i ug = _mm512_set1_epi16(static_cast<short>(k.ug)), vg = _mm512_set1_epi16(static_cast<short>(k.vg));
    const __m512i c_off = _mm512_set1_epi16(1024), low = _mm512_set1_epi16(0xff), opaque = _mm512_set1_epi8(-1);
    const int blocks = width / kWideBlock;
    for (int i = 0; i < blocks; ++i) {
        const __m512i yy = _mm512_loadu_si512(y + i * kWideBlock);
        __m512i ye = _mm512_and_si512(yy, low), yo8 = _mm512_srli_epi16(yy, 8);
        ye = _mm512_mulhi_epi16(_mm512_sub_epi16(_mm512_slli_epi16(ye, 3), yo), yc);
        yo8 = _mm512_mulhi_epi16(_mm512_sub_epi16(_mm512_slli_epi16(yo8, 3), yo), yc);
        __m512i uu = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i * kWideBlock / 2)));
        __m512i vv = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i * kWideBlock / 2)));
        uu = _mm512_sub_epi16(_mm512_slli_epi16(uu, 3), c_off);
        vv = _mm512_sub_epi16(_mm512_slli_epi16(vv, 3), c_off);
        const __m512i rc = _mm512_mulhi_epi16(vv, vr), bc = _mm512_mulhi_epi16(uu, ub);
        const __m512i gc = _mm512_adds_epi16(_mm512_mulhi_epi16(uu, ug), _mm512_mulhi_epi16(vv, vg));
        const __m512i r = _mm512_packus_epi16(_mm512_adds_epi16(ye, rc), _mm512_adds_epi16(yo8, rc));
        const __m512i g = _mm512_packus_epi16(_mm512_adds_epi16(ye, gc), _mm512_adds_epi16(yo8, gc));
        const __m512i b = _mm512_packus_epi16(_mm512_adds_epi16(ye, bc), _mm512_adds_epi16(yo8, bc));
        uint8_t* o = dst + static_cast<size_t>(i) * kWideBlock * out.bytes;
        for (int j = 0; j < s.blocks; ++j) {
            __m512i px = _mm512_permutex2var_epi8(r, rg_idx[j], g);
            px = _mm512_mask_permutexvar_epi8(px, s.blue_bytes[j], b_idx[j], b);
            px = _mm512_mask_mov_epi8(px, s.alpha_bytes[j], opaque);
            _mm512_storeu_si512(o + j * 64, px);
        }
    }
    return blocks * kWideBlock;
}

bool has_avx512()
{
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return yes;
}

bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif  // WJ_RGB_X86

}  // namespace

int wj_picture_to_rgb(const __WJ_DEC_FRAME_S__& d, WJRgbLayout layout, uint8_t* dst, int dst_stride)
{
    return wj_picture_to_rgb_with(d, layout, dst, dst_stride, WJ_RGB_WIDEST);
}

int wj_picture_to_rgb_with(const __WJ_DEC_FRAME_S__& d, WJRgbLayout layout, uint8_t* dst, int dst_stride,
                           WJRgbInstructions widest)
{
    WJI420Layout l;
    if (!dst || !d.y || !d.u || !wj_i420_layout(d.width, d.height, &l))
        return -1;
    const RgbCoefficients& k = coefficients_for(wj_picture_matrix(d), d.range == WJ_RANGE_FULL);
    const RowOut out = row_out(layout);
    const int chroma_step = d.v ? 1 : 2;  // NV12: U and V interleaved
#ifdef WJ_RGB_X86
    const bool simd = d.v && widest >= WJ_RGB_AVX2 && has_avx2();
    const bool wide = simd && widest >= WJ_RGB_AVX512 && has_avx512();
#else
    (void)widest;
#endif
    for (int r = 0; r < d.height; ++r) {
        const uint8_t* yr = d.y + static_cast<size_t>(r) * static_cast<size_t>(d.y_stride);
        const uint8_t* ur = d.u + static_cast<size_t>(r / 2) * static_cast<size_t>(d.uv_stride);
        const uint8_t* vr = d.v ? d.v + static_cast<size_t>(r / 2) * static_cast<size_t>(d.uv_stride) : ur + 1;
        uint8_t* o = dst + static_cast<ptrdiff_t>(r) * dst_stride;
        int done = 0;
#ifdef WJ_RGB_X86
        if (wide)
            done = convert_row_avx512(yr, ur, vr, d.width, k, out, o);
        if (simd)
            done += convert_row_avx2(yr + done, ur + done / 2, vr + done / 2, d.width - done, k, out,
                                     o + static_cast<size_t>(done) * out.bytes);
#endif
        convert_row(yr, ur, vr, chroma_step, done, d.width, k, out, o);
    }
    return 0;
}
