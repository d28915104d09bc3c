#pragma once
// A decoded picture: its description (plane pointers and strides) and the
// picture record that holds the frame head, the description and I420 planes
// in one allocation.
#include <cstddef>
#include <cstdint>

#include "WJFrame.h"

struct __WJ_DEC_FRAME_S__ {
    uint8_t* y;
    uint8_t* u;  // the interleaved UV plane when v is null (NV12)
    uint8_t* v;
    void* hardware_frame;  // a decoder frame outside memory planes, or null
    int width;
    int height;
    int y_stride;
    int uv_stride;
    uint8_t format;  // 1 on pictures the play engine builds itself; not interpreted
    uint8_t alpha;   // 1 when the pixels carry alpha
    uint8_t matrix;  // WJPictureMatrix: how Y, U and V make R, G and B
    uint8_t range;   // WJPictureRange of Y, U and V
    uint8_t reserved[4];
};
static_assert(sizeof(__WJ_DEC_FRAME_S__) == 56, "decoded picture description");

// The colour matrix a picture was coded with. Unknown means what the
// picture's size suggests: BT.709 for HD pictures, BT.601 below.
enum WJPictureMatrix : uint8_t {
    WJ_MATRIX_UNKNOWN = 0,
    WJ_MATRIX_BT601 = 1,
    WJ_MATRIX_BT709 = 2,
    WJ_MATRIX_BT2020 = 3,
};
// Limited range (Y 16..235, U and V 16..240) is what the decoders hand out.
enum WJPictureRange : uint8_t {
    WJ_RANGE_LIMITED = 0,
    WJ_RANGE_FULL = 1,
};

// The matrix to convert a picture with: its own, else BT.709 from 720 rows
// (or 1280 columns) up, BT.601 below.
WJPictureMatrix wj_picture_matrix(const __WJ_DEC_FRAME_S__& picture);

// The luma weights of red and blue of a matrix (BT.601 for unknown).
void wj_matrix_weights(WJPictureMatrix matrix, double* kr, double* kb);

// The order of the bytes of an RGB picture.
enum WJRgbLayout {
    WJ_RGB_RGB24,  // R, G, B
    WJ_RGB_BGR24,  // B, G, R
    WJ_RGB_BGRA,   // B, G, R, A (A opaque)
};
// Converts an I420 or NV12 picture to RGB with its matrix and range (the
// bytes libswscale gives, within 3 levels of the exact formula); 0 on
// success, -1 on a picture without planes or a bad size.
int wj_picture_to_rgb(const __WJ_DEC_FRAME_S__& picture, WJRgbLayout layout, uint8_t* dst, int dst_stride);
// The same with no wider instructions than widest (those the processor lacks
// are never used): every choice gives the same bytes.
enum WJRgbInstructions { WJ_RGB_SCALAR, WJ_RGB_AVX2, WJ_RGB_AVX512, WJ_RGB_WIDEST = WJ_RGB_AVX512 };
int wj_picture_to_rgb_with(const __WJ_DEC_FRAME_S__& picture, WJRgbLayout layout, uint8_t* dst, int dst_stride,
                           WJRgbInstructions widest);

struct __WJ_PICTURE_S__ {
    __WJ_FRAME_S__ head;        // the frame the picture was decoded from
    __WJ_DEC_FRAME_S__ dec;     // points into the planes below
};
static_assert(offsetof(__WJ_PICTURE_S__, dec) == 40, "description after the head");
static_assert(sizeof(__WJ_PICTURE_S__) == 96, "planes begin at offset 96");

// Bytes of the record around the planes: planes begin at 96 and 8 spare
// bytes follow them.
#define WJ_PICTURE_RECORD_BYTES 104

// Largest picture the engine lays out.
#define WJ_MAX_PICTURE_SIDE 16384
#define WJ_MAX_PICTURE_PIXELS (8192ull * 8192ull)

// I420 layout of a width x height picture: chroma planes are
// ceil(w/2) x ceil(h/2). False when the size is 0 or beyond the limits.
struct WJI420Layout {
    int chroma_width;
    int chroma_height;
    size_t y_bytes;
    size_t chroma_bytes;  // of one chroma plane
    size_t total;         // all three planes
};
bool wj_i420_layout(int width, int height, WJI420Layout* layout);

class CWJPicturePool;

// A picture record of width x height with I420 planes laid out (head and
// description zeroed, description filled); null on a bad size or no memory.
__WJ_PICTURE_S__* wj_picture_alloc(int width, int height);

// Frees a picture record, releasing a hardware frame it holds; a record of
// a pool goes back to its pool.
void WJFreePicture(__WJ_PICTURE_S__* picture);

// A picture record holding a copy of a decoded picture (I420 or NV12) with
// the given frame head, taken from pool when one is given; null on a bad
// size or no memory.
__WJ_PICTURE_S__* wj_picture_from_decoded(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec,
                                          CWJPicturePool* pool = nullptr);

// Whether a decoded picture's planes are laid out as a record's own would be
// (I420, rows exactly as long as the picture is wide), so that a record may
// use them in place.
bool wj_picture_may_hold(const __WJ_DEC_FRAME_S__& dec);

// A picture record that uses a decoded picture's planes in place instead of
// a copy: the head and the description (its pointers into the decoder's
// planes) without planes of its own; it keeps held, the decoder's reference
// to those planes (CBaseDecoder::HoldPicture), and releases it when freed.
// Null on no memory (held is released then).
__WJ_PICTURE_S__* wj_picture_holding(const __WJ_FRAME_S__& head, const __WJ_DEC_FRAME_S__& dec, void* held);

// An image of the picture made ahead of its render step (CWJBmpImagePool),
// kept with the record: attached (one attached before goes back to its
// pool), taken off again (null: none), or given back when the record is freed.
class CWJBmpImage;
void wj_picture_attach_image(__WJ_PICTURE_S__* picture, CWJBmpImage* image);
CWJBmpImage* wj_picture_take_image(__WJ_PICTURE_S__* picture);

// The pool's side of the records: a record that goes back to pool when
// freed (pool null: freed for real), the bytes its planes were allocated
// for, the layout of a size its planes hold laid out again, and the
// record's memory freed for real.
__WJ_PICTURE_S__* wj_picture_alloc_for(int width, int height, CWJPicturePool* pool);
size_t wj_picture_plane_bytes(__WJ_PICTURE_S__* picture);
void wj_picture_lay_out(__WJ_PICTURE_S__* picture, int width, int height);
void wj_picture_release_block(__WJ_PICTURE_S__* picture);

// The 32 x 32 black picture of a play instance.
__WJ_PICTURE_S__* wj_picture_black();

// The 54-byte head of a 24-bit top-down BMP of width x height pixels.
#define WJ_BMP_HEAD_LEN 54
void wj_write_bmp_head(uint8_t* head, int width, int height);

// An application decoder that fills the I420 planes of out for a frame
// (0 on success); uv_stride is the chroma stride of those planes.
typedef int (*WJPlayVideoDecodeCallback)(const __WJ_FRAME_S__* frame, __WJ_PICTURE_S__* out, void* user,
                                         int uv_stride);
