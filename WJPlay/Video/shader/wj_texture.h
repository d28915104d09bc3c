#pragma once
// What one draw call of the GLSL view draws: its kind, its textures, its
// colour, its vertex data and how the vertices make primitives.
#include "PictureColour.h"
#include "wj_gl.h"

enum wj_draw_type : int {
    WJ_DRAW_YUV = 0,    // a Y/U/V picture over three single-channel textures
    WJ_DRAW_RGBA = 1,   // an R,G,B,A picture
    WJ_DRAW_SOLID = 2,  // one colour
};

class wj_texture {
public:
    static const int kMaxFloats = 256;

    explicit wj_texture(int type = WJ_DRAW_YUV);
    wj_texture(const wj_texture&) = delete;
    wj_texture& operator=(const wj_texture&) = delete;

    // Once per texture, with the context current: GL state and the textures.
    void prepare_texture();
    // Deletes the textures (context current).
    void release();

    // A fan of four vertices (x, y, u, v) over a rectangle.
    void set_fan(float left, float top, float right, float bottom, float u0, float v0, float u1, float v1);
    // Uploads a single-channel or RGBA plane into texture i at its own row
    // length (in pixels); the texture is reallocated when its size changes.
    void upload_plane(int i, GLenum format, int width, int height, int row_pixels, const void* pixels);

    int type_;
    bool init_ = false;
    int count_;
    GLuint textures_[3] = {0, 0, 0};
    int texture_width_[3] = {0, 0, 0};
    int texture_height_[3] = {0, 0, 0};
    float r_ = 0, g_ = 0, b_ = 0, a_ = 1;
    GLenum mode_ = GL_TRIANGLE_FAN;
    int element_count_ = 0;
    int element_loop_count_ = 0;
    int point_count_ = 0;  // bytes of vertex data
    float point_data_[kMaxFloats];
    bool vertex_changed_ = true;
    bool enable_blend_ = false;
    bool texture_rgba_uploaded_ = false;
    unsigned long long uploaded_generation_ = 0;  // which slot content is in the texture
    bool transform_changed_ = true;
    float transform_[16];
    // How the Y/U/V picture's samples become colours.
    WJYuvToRgb colour_ = wj_yuv_to_rgb(WJ_MATRIX_BT601, WJ_RANGE_LIMITED);
};
