/*
 * Wraps OpenGL object creation and deletion for the fisheye drawing, and adds a loader for all or
 * part of a file. The create functions work in the context current on the calling thread. When
 * compiling, linking or framebuffer completion fails, they print a message and still return the
 * object, so a nonzero handle does not mean it is usable. The destroy functions skip handle 0, so
 * they can be called on members that were never created.
 */
#include "FishCommonGL.h"

// Must come before glext.h so that header declares its functions, such as the framebuffer calls,
// as prototypes and not only as pointer types.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>

#include "PictureColour.h"

char* WJ_COMMON_LoadFile(const char* path, long offset, long length, const char* mode)
{
    if (!path || offset < 0 || length < 0)
        return nullptr;
    // A null or empty mode falls back to a binary read.
    FILE* f = std::fopen(path, mode && *mode ? mode : "rb");
    if (!f) {
        std::printf("Can not open file: %s\n", path);
        return nullptr;
    }
    char* data = nullptr;
    // Length 0 means "from offset to the end". For a 100-byte file at offset 30 this gives 70
    // bytes. An offset at or past the end gives 0 bytes and an empty string. If the seek to the
    // end fails, length stays 0.
    if (length == 0) {
        if (std::fseek(f, 0, SEEK_END) == 0) {
            const long end = std::ftell(f);
            length = end > offset ? end - offset : 0;
        }
    }
    if (std::fseek(f, offset, SEEK_SET) == 0) {
        // One extra byte is allocated for the terminator. The terminator goes after the bytes
        // actually read, so a short read still gives a terminated string.
        data = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
        if (data) {
            const size_t got = std::fread(data, 1, static_cast<size_t>(length), f);
            data[got] = 0;
        }
    }
    std::fclose(f);
    return data;
}

unsigned int WJ_COMMON_CreateShader(const char* source, unsigned int kind)
{
    bool compiled;
    const GLuint shader = wj_compile_shader(kind, source, &compiled);
    if (!shader)
        return 0;
    // The log is only printed; the uncompiled shader is still returned to the caller.
    if (!compiled) {
        const GLint ok = 0;
        char log[1024] = {0};
        glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
        std::printf("func = %s, line = %d, value = %d\n", __func__, __LINE__, ok);
        std::printf("%s\n", log);
    }
    return shader;
}

unsigned int WJ_COMMON_CreateProgram(unsigned int vertex, unsigned int fragment)
{
    bool linked;
    const GLuint program = wj_link_shaders(vertex, fragment, &linked);
    if (!program)
        return 0;
    if (!linked) {
        const GLint ok = 0;
        char log[1024] = {0};
        glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
        std::printf("func = %s, line = %d, value = %d\n", __func__, __LINE__, ok);
        std::printf("%s\n", log);
    }
    std::printf("program_id is %d\n", static_cast<int>(program));
    return program;
}

unsigned int WJ_COMMON_CreateTexture(unsigned int unit, unsigned int target, int wrap, int filter)
{
    GLuint texture = 0;
    // The texture is made and bound on the given unit. Unit 0 is made active again afterwards,
    // while the texture stays bound on `unit`.
    glActiveTexture(GL_TEXTURE0 + unit);
    glGenTextures(1, &texture);
    glBindTexture(target, texture);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
    glActiveTexture(GL_TEXTURE0);
    return texture;
}

unsigned int WJ_COMMON_CreateBuffer(unsigned int target, long size, const void* data)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(target, buffer);
    glBufferData(target, size, data, GL_STATIC_DRAW);
    // Unbinding after the upload keeps later buffer calls on this target from changing this
    // buffer.
    glBindBuffer(target, 0);
    return buffer;
}

unsigned int WJ_COMMON_CreateFBO(unsigned int texture, unsigned int target, unsigned int attachment)
{
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target, texture, 0);
    // The new framebuffer is still bound when returned; an incomplete one is only reported.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::printf("func = %s, line = %d, value = %d\n", __func__, __LINE__, 0);
    return fbo;
}

void WJ_COMMON_DestroyShader(unsigned int shader)
{
    if (shader)
        glDeleteShader(shader);
}

void WJ_COMMON_DestroyProgram(unsigned int program)
{
    if (program)
        glDeleteProgram(program);
}

void WJ_COMMON_DestroyTexture(unsigned int texture)
{
    if (texture)
        glDeleteTextures(1, &texture);
}

void WJ_COMMON_DestroyBuffer(unsigned int buffer)
{
    if (buffer)
        glDeleteBuffers(1, &buffer);
}

void WJ_COMMON_DestroyFBO(unsigned int fbo)
{
    if (fbo)
        glDeleteFramebuffers(1, &fbo);
}

// The window is released with free, so it must come from malloc or a related allocator.
void WJ_COMMON_DestroyNativeWindow(void* window) { std::free(window); }

// No native display is made: null is returned, and destroying it does nothing.
void* WJ_COMMON_CreateNativeDisplay(void) { return nullptr; }

void WJ_COMMON_DestroyNativeDisplay(void*) {}
