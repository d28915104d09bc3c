#pragma once
// One GLSL 150 program of the GLSL view with its vertex array and buffer.
// Vertex data are uploaded only when they changed and uniforms set only when
// their values changed.
#include "wj_texture.h"

class wj_shader {
public:
    explicit wj_shader(int type = WJ_DRAW_YUV);
    wj_shader(const wj_shader&) = delete;
    wj_shader& operator=(const wj_shader&) = delete;

    // Draws a texture with this program (context current). False when
    // nothing could be drawn.
    bool draw_texture(wj_texture& texture);
    // Uploads the texture's vertices when needed and binds the vertex array.
    bool upload_vertices(wj_texture& texture);
    // Deletes the program, the buffer and the vertex array (context current).
    void release();

    // The sources of the program of a type (tests print them on failure).
    static const char* vertex_source(int type);
    static const char* fragment_source(int type);

    int type_;
    GLuint vertex_buffer_ = 0;
    GLuint vertex_array_ = 0;
    GLuint program_ = 0;
    float r_ = -1, g_ = -1, b_ = -1, a_ = -1;
    float rgba_vertex_[16];
    int colour_key_ = -1;  // the conversion set on the Y/U/V program
    bool reset_status_ = true;

private:
    bool create_and_setup_program();
    bool setup_attributes();
    bool setup_uniforms(const wj_texture& texture);
    void drop_program();
};
