#pragma once
// Portable GL helpers of the fisheye drawing: shaders, programs, textures,
// buffers and framebuffers in the context current on the calling thread.
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reads `length` bytes from `offset` (the whole file when 0) into a
// zero-terminated copy (free() it); null when the file cannot be read.
char* WJ_COMMON_LoadFile(const char* path, long offset, long length, const char* mode);
// The shader even when compiling failed (a message is printed).
unsigned int WJ_COMMON_CreateShader(const char* source, unsigned int kind);
unsigned int WJ_COMMON_CreateProgram(unsigned int vertex, unsigned int fragment);
unsigned int WJ_COMMON_CreateTexture(unsigned int unit, unsigned int target, int wrap, int filter);
unsigned int WJ_COMMON_CreateBuffer(unsigned int target, long size, const void* data);
unsigned int WJ_COMMON_CreateFBO(unsigned int texture, unsigned int target, unsigned int attachment);
void WJ_COMMON_DestroyShader(unsigned int shader);
void WJ_COMMON_DestroyProgram(unsigned int program);
void WJ_COMMON_DestroyTexture(unsigned int texture);
void WJ_COMMON_DestroyBuffer(unsigned int buffer);
void WJ_COMMON_DestroyFBO(unsigned int fbo);
void WJ_COMMON_DestroyNativeWindow(void* window);
void* WJ_COMMON_CreateNativeDisplay(void);
void WJ_COMMON_DestroyNativeDisplay(void* display);

#ifdef __cplusplus
}
#endif
