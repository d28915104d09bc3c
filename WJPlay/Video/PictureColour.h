#pragma once
// Y, U and V to R, G and B in the GLSL programs: the function every picture
// program calls, and the values of its uniforms for a picture's matrix and
// range.
#include "WJPicture.h"

// GLSL declaring the uniforms yuv_matrix and yuv_offset and
// vec3 yuv_to_rgb(vec3 samples), samples being the Y, U and V texels as read
// (0..1). Placed after the "#version" line of a fragment program.
#define WJ_GLSL_YUV_TO_RGB                                                              \
    "uniform mat3 yuv_matrix;\n"                                                        \
    "uniform vec3 yuv_offset;\n"                                                        \
    "vec3 yuv_to_rgb(vec3 samples)\n"                                                   \
    "{\n"                                                                               \
    "    return clamp(yuv_matrix * (samples - yuv_offset), 0.0, 1.0);\n"                \
    "}\n"

struct WJYuvToRgb {
    float matrix[9];  // column by column, as glUniformMatrix3fv takes it
    float offset[3];  // subtracted from the samples first
    int key;          // one value per matrix and range
};

WJYuvToRgb wj_yuv_to_rgb(WJPictureMatrix matrix, WJPictureRange range);
// The conversion of a picture (its matrix resolved by its size when unknown).
WJYuvToRgb wj_yuv_to_rgb(const __WJ_DEC_FRAME_S__& picture);

// Sets yuv_matrix and yuv_offset of the program in use at these locations
// (negative ones are left out).
void wj_set_yuv_to_rgb(int matrix_location, int offset_location, const WJYuvToRgb& conversion);

// Compiles a shader of a kind (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER) in the
// context current on this thread; *compiled tells whether it compiled. The
// shader is returned either way (0 only when none could be made).
unsigned wj_compile_shader(unsigned kind, const char* source, bool* compiled);

// Links a program of two compiled shaders; *linked tells whether it linked.
// The program is returned either way (0 only when none could be made).
unsigned wj_link_shaders(unsigned vertex, unsigned fragment, bool* linked);

// Compiles and links a program of a vertex and a fragment source in the
// context current on this thread; 0 when either fails (nothing is printed:
// the caller draws another way).
unsigned wj_link_program(const char* vertex, const char* fragment);
