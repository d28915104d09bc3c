/*
 * Builds and runs the view's three GLSL 150 programs. The Y/U/V program samples three
 * single-channel textures through a transform matrix, the overlay program samples one RGBA
 * texture, and the solid program fills with one colour. draw_texture drives everything: it
 * compiles and links on first use, uploads a wj_texture's vertices into the program's own buffer,
 * and sets attributes and uniforms once after each link. After that it sets only the uniforms
 * whose cached values differ. The GL context must stay current across these calls and across
 * release.
 */
#include "wj_shader.h"

#include <cstdio>
#include <cstring>

namespace {

// Positions of the Y/U/V program pass through the transform uniform, which carries the view area
// and the proportion, so its vertices stay in -1..1 clip space.
const char kVertexYuv[] =
    "#version 150\n"
    "in vec2 position;\n"
    "in vec2 texcoord;\n"
    "out vec2 v_texcoord;\n"
    "uniform mat4 transform;\n"
    "void main() {\n"
    "    gl_Position = transform*vec4(position.x, position.y, 0.0, 1.0);\n"
    "    v_texcoord = texcoord;\n"
    "}\n";

const char kFragmentYuv[] =
    "#version 150\n"
    WJ_GLSL_YUV_TO_RGB
    "in vec2 v_texcoord;\n"
    "out vec4 frag_color;\n"
    "uniform sampler2D s_textureY;\n"
    "uniform sampler2D s_textureU;\n"
    "uniform sampler2D s_textureV;\n"
    "void main() {\n"
    "    vec3 samples = vec3(texture(s_textureY, v_texcoord).r, texture(s_textureU, v_texcoord).r,\n"
    "                        texture(s_textureV, v_texcoord).r);\n"
    "    frag_color = vec4(yuv_to_rgb(samples), 1.0);\n"
    "}\n";

// Overlay and solid positions are view fractions with y growing downwards: (0,0) maps to (-1,1),
// the top left, and (1,1) maps to (1,-1), the bottom right.
const char kVertexRgba[] =
    "#version 150\n"
    "in vec2 position;\n"
    "in vec2 texcoord;\n"
    "out vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_Position = vec4(position.x*2.0f-1.0f, 1.0f-position.y*2.0, 0.0, 1.0);\n"
    "    v_texcoord = texcoord;\n"
    "}\n";

const char kFragmentRgba[] =
    "#version 150\n"
    "in vec2 v_texcoord;\n"
    "out vec4 frag_color;\n"
    "uniform sampler2D s_textureY;\n"
    "void main() {\n"
    "    frag_color = texture(s_textureY, v_texcoord);\n"
    "}\n";

const char kVertexSolid[] =
    "#version 150\n"
    "in vec2 position;\n"
    "void main() {\n"
    "    gl_Position = vec4(position.x*2.0f-1.0f, 1.0f-position.y*2.0, 0.0, 1.0);\n"
    "}\n";

const char kFragmentSolid[] =
    "#version 150\n"
    "out vec4 frag_color;\n"
    "uniform vec4 s_textureY;\n"
    "void main() {\n"
    "    frag_color = s_textureY;\n"
    "}\n";

// Returns 0 on any failure, after printing the driver's log; callers treat 0 as "no shader".
GLuint compile(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    if (!shader)
        return 0;
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        // One byte is kept back so the log stays terminated even when the driver fills the buffer.
        char log[1024] = {0};
        glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
        std::printf("shader compile failed: %s\n", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

wj_shader::wj_shader(int type) : type_(type)
{
    std::memset(rgba_vertex_, 0, sizeof(rgba_vertex_));
}

const char* wj_shader::vertex_source(int type)
{
    return type == WJ_DRAW_YUV ? kVertexYuv : type == WJ_DRAW_RGBA ? kVertexRgba : kVertexSolid;
}

const char* wj_shader::fragment_source(int type)
{
    return type == WJ_DRAW_YUV ? kFragmentYuv : type == WJ_DRAW_RGBA ? kFragmentRgba : kFragmentSolid;
}

// Does nothing once a program exists; after drop_program it builds a new one.
bool wj_shader::create_and_setup_program()
{
    if (program_)
        return true;
    GLuint vs = compile(GL_VERTEX_SHADER, vertex_source(type_));
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment_source(type_));
    if (!vs || !fs) {
        if (vs)
            glDeleteShader(vs);
        if (fs)
            glDeleteShader(fs);
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // The output has to be bound before linking, or the binding has no effect on this program.
    glBindFragDataLocation(program, 0, "frag_color");
    glLinkProgram(program);
    // The linked program keeps what it needs, so the shader objects can go at once, whether or not
    // the link worked.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {0};
        glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
        std::printf("program link failed: %s\n", log);
        glDeleteProgram(program);
        return false;
    }
    program_ = program;
    // Cached colours and conversion key go to -1 so the first draw sets every uniform on the new
    // program, and reset_status_ makes it set up attributes and samplers.
    reset_status_ = true;
    r_ = g_ = b_ = a_ = -1;
    colour_key_ = -1;
    return true;
}

void wj_shader::drop_program()
{
    if (program_)
        glDeleteProgram(program_);
    program_ = 0;
    // The next draw_texture then links again and redoes the attribute and uniform setup.
    reset_status_ = true;
}

bool wj_shader::upload_vertices(wj_texture& texture)
{
    // point_count_ is a byte count and must fit the texture's vertex store.
    if (texture.point_count_ <= 0 || texture.point_count_ > static_cast<int>(sizeof(texture.point_data_)))
        return false;
    // A new link forces an upload as well, because attributes are set up again against whatever
    // the bound buffer holds.
    bool upload = texture.vertex_changed_ || reset_status_;
    if (!vertex_array_) {
        glGenVertexArrays(1, &vertex_array_);
        glGenBuffers(1, &vertex_buffer_);
        upload = true;
    }
    if (!vertex_array_ || !vertex_buffer_)
        return false;
    // Every overlay slot's wj_texture shares this one program and buffer, so each slot's own
    // vertex_changed_ flag cannot tell whether the buffer holds its data; the copy of the last
    // uploaded fan can.
    if (type_ == WJ_DRAW_RGBA) {
        // One program draws every overlay slot: compare with what it holds.
        const size_t n = sizeof(rgba_vertex_);
        if (static_cast<size_t>(texture.point_count_) != n || std::memcmp(rgba_vertex_, texture.point_data_, n) != 0)
            upload = true;
        if (upload && static_cast<size_t>(texture.point_count_) == n)
            std::memcpy(rgba_vertex_, texture.point_data_, n);
    }
    glBindVertexArray(vertex_array_);
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    if (upload) {
        // GL_DYNAMIC_DRAW, since vertex data are replaced whenever a view area or an overlay
        // rectangle moves.
        glBufferData(GL_ARRAY_BUFFER, texture.point_count_, texture.point_data_, GL_DYNAMIC_DRAW);
        texture.vertex_changed_ = false;
    }
    return true;
}

bool wj_shader::setup_attributes()
{
    const GLint position = glGetAttribLocation(program_, "position");
    if (position < 0)
        return false;
    // Solid vertices are (x, y); the others are (x, y, u, v), with the texture coordinate 8 bytes
    // into each vertex.
    const GLsizei stride = type_ == WJ_DRAW_SOLID ? 2 * sizeof(float) : 4 * sizeof(float);
    glEnableVertexAttribArray(static_cast<GLuint>(position));
    glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, stride, nullptr);
    if (type_ != WJ_DRAW_SOLID) {
        const GLint texcoord = glGetAttribLocation(program_, "texcoord");
        if (texcoord < 0)
            return false;
        glEnableVertexAttribArray(static_cast<GLuint>(texcoord));
        glVertexAttribPointer(static_cast<GLuint>(texcoord), 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(2 * sizeof(float)));
    }
    return true;
}

bool wj_shader::setup_uniforms(const wj_texture& texture)
{
    if (type_ == WJ_DRAW_SOLID)
        return glGetUniformLocation(program_, "s_textureY") >= 0;
    static const char* const samplers[3] = {"s_textureY", "s_textureU", "s_textureV"};
    const int n = type_ == WJ_DRAW_YUV ? 3 : 1;
    for (int i = 0; i < n; ++i) {
        const GLint at = glGetUniformLocation(program_, samplers[i]);
        if (at < 0)
            return false;
        // Sampler i reads texture unit i, matching the binding of textures_[i] to GL_TEXTURE0+i in
        // draw_texture.
        glUniform1i(at, i);
    }
    if (type_ == WJ_DRAW_YUV) {
        const GLint at = glGetUniformLocation(program_, "transform");
        if (at < 0 || glGetUniformLocation(program_, "yuv_matrix") < 0 ||
            glGetUniformLocation(program_, "yuv_offset") < 0)
            return false;
        glUniformMatrix4fv(at, 1, GL_FALSE, texture.transform_);
        // Forces the colour conversion to be set on this program by the draw that follows.
        colour_key_ = -1;
    }
    return true;
}

bool wj_shader::draw_texture(wj_texture& texture)
{
    // A texture with no vertices to draw is refused before any GL work.
    if (texture.element_count_ <= 0 || texture.element_loop_count_ <= 0)
        return false;
    if (!create_and_setup_program())
        return false;
    if (!upload_vertices(texture))
        return false;
    glUseProgram(program_);
    if (reset_status_) {
        // The attributes point into the bound buffer, whatever it holds now.
        if (!setup_attributes() || !setup_uniforms(texture)) {
            drop_program();
            glUseProgram(0);
            return false;
        }
        texture.transform_changed_ = false;
        reset_status_ = false;
    }
    // Cleared above after a new link, since setup_uniforms already sent the matrix then.
    if (texture.transform_changed_ && type_ == WJ_DRAW_YUV) {
        glUniformMatrix4fv(glGetUniformLocation(program_, "transform"), 1, GL_FALSE, texture.transform_);
        texture.transform_changed_ = false;
    }
    // The conversion is keyed by colour_.key, so a picture in the same colour space as the last
    // one costs no uniform calls.
    if (type_ == WJ_DRAW_YUV && texture.colour_.key != colour_key_) {
        wj_set_yuv_to_rgb(glGetUniformLocation(program_, "yuv_matrix"), glGetUniformLocation(program_, "yuv_offset"),
                          texture.colour_);
        colour_key_ = texture.colour_.key;
    }
    if (type_ == WJ_DRAW_SOLID) {
        if (texture.r_ != r_ || texture.g_ != g_ || texture.b_ != b_ || texture.a_ != a_) {
            glUniform4f(glGetUniformLocation(program_, "s_textureY"), texture.r_, texture.g_, texture.b_,
                        texture.a_);
            r_ = texture.r_;
            g_ = texture.g_;
            b_ = texture.b_;
            a_ = texture.a_;
        }
    } else {
        // count_ is 3 for Y/U/V and 1 for an overlay, so unit i gets plane i.
        for (int i = 0; i < texture.count_; ++i) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, texture.textures_[i]);
        }
    }
    // Every vertex drawn lies inside the data uploaded.
    const int floats_per_vertex = type_ == WJ_DRAW_SOLID ? 2 : 4;
    const long long vertices = static_cast<long long>(texture.element_count_) * texture.element_loop_count_;
    // The fan from the constructor or set_fan passes: 4 vertices × 4 floats × 4 bytes = 64 =
    // point_count_.
    if (vertices * floats_per_vertex * static_cast<long long>(sizeof(float)) > texture.point_count_)
        return false;
    if (texture.enable_blend_) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // Each loop draws its own run of element_count_ vertices: with 4 per run and 3 runs, vertices
    // 0–3, 4–7 and 8–11.
    for (int i = 0; i < texture.element_loop_count_; ++i)
        glDrawArrays(texture.mode_, i * texture.element_count_, texture.element_count_);
    if (texture.enable_blend_)
        glDisable(GL_BLEND);
    // Unit 0 is left active because upload_plane binds its textures there.
    glActiveTexture(GL_TEXTURE0);
    return true;
}

void wj_shader::release()
{
    drop_program();
    if (vertex_buffer_)
        glDeleteBuffers(1, &vertex_buffer_);
    if (vertex_array_)
        glDeleteVertexArrays(1, &vertex_array_);
    // Zeroed so that a later upload_vertices generates a new buffer and vertex array.
    vertex_buffer_ = vertex_array_ = 0;
}
