#pragma once
// The GLSL programs, textures and mesh buffers of the fisheye correction.
#include "FishTypes.h"

#define WJ_FISH_PROGRAMS 7
#define WJ_FISH_PROGRAM_CORRECT 0
#define WJ_FISH_PROGRAM_PLAIN 5
#define WJ_FISH_PROGRAM_EXTERNAL 6

typedef struct wjFISH_SAHDER_S {
    unsigned int au32Program[WJ_FISH_PROGRAMS];
    unsigned int au32Shader[2 * WJ_FISH_PROGRAMS];  // vertex and fragment stage of each program
    int as32Map[WJ_FISH_PROGRAMS];                  // attribute locations
    int as32Postion[WJ_FISH_PROGRAMS];
    int as32RotPos[WJ_FISH_PROGRAMS];
    // Program 0.
    int s32RotText;
    int s32Vec4Para;
    int s32CylindPara;
    int s32MountMode;
    int s32Circle;  // scale of the texture coordinates onto the picture's circle
    int as32CircleSize[2];  // the picture size fCircle was set for
    // Programs 1..4.
    int as32Color[WJ_FISH_PROGRAMS];
    int as32Mount[WJ_FISH_PROGRAMS];
    int as32K[WJ_FISH_PROGRAMS];
    int as32RangeType[WJ_FISH_PROGRAMS];
    // Samplers of programs 0 and 5 (Y, U, V), and of program 6.
    int as32SamplerY[WJ_FISH_PROGRAMS];
    int as32SamplerU[WJ_FISH_PROGRAMS];
    int as32SamplerV[WJ_FISH_PROGRAMS];
    int as32YuvMatrix[WJ_FISH_PROGRAMS];
    int as32YuvOffset[WJ_FISH_PROGRAMS];
    int s32ColourKey;  // the conversion set on the picture programs, 0 none
    int s32SamplerExternal;
    // The correction's own picture textures (used when the picture comes as
    // memory) and their sizes.
    unsigned int au32Texture[3];
    int as32TexWidth[3];
    int as32TexHeight[3];
    unsigned int au32VertexBuffer[WJ_FISH_MODEL_COUNT];
    unsigned int au32IndexBuffer[WJ_FISH_MODEL_COUNT];
    // A core profile draws through a vertex array.
    unsigned int u32VertexArray;
    unsigned char bBuilt;
    unsigned char bLocationsLogged;
} wjFISH_SAHDER_S;

// Compiles and links the programs, creates the textures and the vertex
// array in the current context; true when the correction program links.
bool WJ_GL_Build(wjFISH_SAHDER_S* shader);
// Deletes everything WJ_GL_Build and the mesh builders made.
void WJ_GL_Release(wjFISH_SAHDER_S* shader);
