/*
 * Keeps one draw's GL state: its textures, vertex data, transform and colour. Y/U/V owns three
 * textures, an overlay one, and a solid fill none. prepare_texture creates the textures once,
 * upload_plane fills them, set_fan places the quad, and wj_shader::draw_texture consumes the
 * result. Vertex and size changes are tracked, so unchanged data are neither re-uploaded nor
 * reallocated.
 */
#include "wj_texture.h"

#include <cstring>

wj_texture::wj_texture(int type) : type_(type), count_(type == WJ_DRAW_YUV ? 3 : type == WJ_DRAW_RGBA ? 1 : 0)
{
    std::memset(point_data_, 0, sizeof(point_data_));
    std::memset(transform_, 0, sizeof(transform_));
    // The transform starts as the identity matrix.
    transform_[0] = transform_[5] = transform_[10] = transform_[15] = 1.f;
    if (type != WJ_DRAW_SOLID) {
        // The whole view: the picture's first row at the top.
        const float fan[16] = {-1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0, -1, 1, 0, 0};
        std::memcpy(point_data_, fan, sizeof(fan));
        point_count_ = sizeof(fan);
        element_count_ = 4;
        element_loop_count_ = 1;
        mode_ = GL_TRIANGLE_FAN;
    }
}

void wj_texture::prepare_texture()
{
    if (init_)
        return;
    // Runs once, until release; 2D drawing needs no stencil or depth, and blending stays off
    // unless this texture asks for it.
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    if (!enable_blend_)
        glDisable(GL_BLEND);
    // Byte alignment so that planes whose rows are not a multiple of 4 bytes, such as a
    // 3-pixel-wide U plane, are read without padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (count_ > 0)
        glGenTextures(count_, textures_);
    for (int i = 0; i < count_; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // Edge clamping keeps linear filtering from blending in texels of the opposite edge.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    init_ = true;
}

void wj_texture::release()
{
    if (init_ && count_ > 0)
        glDeleteTextures(count_, textures_);
    std::memset(textures_, 0, sizeof(textures_));
    // Zeroed sizes make the next upload_plane allocate storage again with glTexImage2D.
    std::memset(texture_width_, 0, sizeof(texture_width_));
    std::memset(texture_height_, 0, sizeof(texture_height_));
    init_ = false;
    texture_rgba_uploaded_ = false;
}

void wj_texture::set_fan(float left, float top, float right, float bottom, float u0, float v0, float u1, float v1)
{
    // Corners run top left, top right, bottom right, bottom left for the triangle fan.
    const float fan[16] = {left, top, u0, v0, right, top, u1, v0, right, bottom, u1, v1, left, bottom, u0, v1};
    // Setting the same rectangle twice leaves vertex_changed_ false, so the shader skips the
    // upload.
    if (point_count_ != static_cast<int>(sizeof(fan)) || std::memcmp(point_data_, fan, sizeof(fan)) != 0) {
        std::memcpy(point_data_, fan, sizeof(fan));
        point_count_ = sizeof(fan);
        vertex_changed_ = true;
    }
    mode_ = GL_TRIANGLE_FAN;
    element_count_ = 4;
    element_loop_count_ = 1;
}

void wj_texture::upload_plane(int i, GLenum format, int width, int height, int row_pixels, const void* pixels)
{
    if (i < 0 || i >= count_ || width <= 0 || height <= 0)
        return;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures_[i]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Row length is the source stride in pixels, so a 1918-wide plane with a 1920-pixel stride
    // reads each row from the right place.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_pixels);
    const GLint internal = format == GL_RED ? GL_R8 : GL_RGBA8;
    // Storage is reallocated only when the size changes; otherwise the existing texture is
    // overwritten in place.
    if (texture_width_[i] != width || texture_height_[i] != height) {
        glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
        texture_width_[i] = width;
        texture_height_[i] = height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
    }
    // Reset so that later uploads that do not set a row length read tightly packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}
