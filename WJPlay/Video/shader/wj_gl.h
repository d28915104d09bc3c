#pragma once
// OpenGL core 3.2 entry points for the GLSL view.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
