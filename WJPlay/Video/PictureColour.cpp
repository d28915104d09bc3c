/*
 * Turns a picture's colour matrix and range into the uniform values that map Y, U and V texels to
 * R, G and B, sets them on the program in use, and builds GLSL programs in the current context.
 * wj_yuv_to_rgb derives a column-major matrix and an offset from the red and blue weights.
 * wj_link_program compiles both shaders, links them and deletes whatever fails, so its callers get
 * either a linked program or 0.
 */
#include "PictureColour.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

WJYuvToRgb wj_yuv_to_rgb(WJPictureMatrix matrix, WJPictureRange range)
{
    // Any matrix other than BT.709 and BT.2020, unknown ones included, is converted as BT.601.
    if (matrix != WJ_MATRIX_BT709 && matrix != WJ_MATRIX_BT2020)
        matrix = WJ_MATRIX_BT601;
    double kr, kb;
    wj_matrix_weights(matrix, &kr, &kb);
    const double kg = 1.0 - kr - kb;
    // Limited range: Y spans 219 steps from 16, U and V 224 steps around 128.
    const bool full = range == WJ_RANGE_FULL;
    const double ys = full ? 1.0 : 255.0 / 219.0;
    const double cs = full ? 1.0 : 255.0 / 224.0;
    // Weights of 0.299 and 0.114 in full range give rv 1.402, bu 1.772, gu -0.344 and gv -0.714;
    // limited range scales all four by 255/224.
    const double rv = 2.0 * (1.0 - kr) * cs;
    const double bu = 2.0 * (1.0 - kb) * cs;
    const double gu = -2.0 * kb * (1.0 - kb) / kg * cs;
    const double gv = -2.0 * kr * (1.0 - kr) / kg * cs;
    WJYuvToRgb c;
    // Columns: what Y, U and V each add to R, G and B.
    const double m[9] = {ys, ys, ys, 0.0, gu, bu, rv, gv, 0.0};
    for (int i = 0; i < 9; ++i)
        c.matrix[i] = static_cast<float>(m[i]);
    // Only Y's offset depends on the range; U and V are always centred on 128/255.
    c.offset[0] = full ? 0.f : 16.f / 255.f;
    c.offset[1] = c.offset[2] = 128.f / 255.f;
    // Matrix times two, plus one for full range, so two keys match only when both matrix and range
    // do.
    c.key = static_cast<int>(matrix) * 2 + (full ? 1 : 0);
    return c;
}

WJYuvToRgb wj_yuv_to_rgb(const __WJ_DEC_FRAME_S__& picture)
{
    // Any range other than full is treated as limited.
    return wj_yuv_to_rgb(wj_picture_matrix(picture),
                         picture.range == WJ_RANGE_FULL ? WJ_RANGE_FULL : WJ_RANGE_LIMITED);
}

void wj_set_yuv_to_rgb(int matrix_location, int offset_location, const WJYuvToRgb& c)
{
    // glUniform writes into the program bound with glUseProgram, so the caller binds it first.
    if (matrix_location >= 0)
        glUniformMatrix3fv(matrix_location, 1, GL_FALSE, c.matrix);
    if (offset_location >= 0)
        glUniform3fv(offset_location, 1, c.offset);
}

unsigned wj_compile_shader(unsigned kind, const char* source, bool* compiled)
{
    *compiled = false;
    const GLuint shader = glCreateShader(kind);
    if (!shader)
        return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    *compiled = ok != 0;
    return shader;
}

namespace {

GLuint compile(GLenum kind, const char* source)
{
    bool compiled;
    const GLuint shader = wj_compile_shader(kind, source, &compiled);
    // A shader that exists but failed to compile is deleted here, so 0 stands for any failure.
    if (shader && !compiled) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

unsigned wj_link_shaders(unsigned vertex, unsigned fragment, bool* linked)
{
    *linked = false;
    const GLuint program = glCreateProgram();
    if (!program)
        return 0;
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    *linked = ok != 0;
    return program;
}

unsigned wj_link_program(const char* vertex, const char* fragment)
{
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    // The fragment shader is compiled only after the vertex shader succeeded.
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, fragment) : 0;
    GLuint program = 0;
    if (fs) {
        bool linked;
        program = wj_link_shaders(vs, fs, &linked);
        if (program && !linked) {
            glDeleteProgram(program);
            program = 0;
        }
    }
    // The program keeps what it was linked from.
    if (vs)
        glDeleteShader(vs);
    if (fs)
        glDeleteShader(fs);
    return program;
}
