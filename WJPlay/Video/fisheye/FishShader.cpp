/*
 * Builds and tears down the GL objects of the fisheye correction in the current context.
 * WJ_GL_Build compiles seven programs: program 0 projects the mesh through one of the projection
 * models, blending two of them by fVec4Para.z; programs 1..4 draw view outlines in one colour on a
 * sphere, panorama, cylinder or flat layout; program 5 draws the plain picture; program 6 samples
 * an external image. Build stores each program's locations in the shader record, fixes sampler
 * units once and creates three picture textures. WJ_GL_Release deletes these and the per-model
 * mesh buffers, then zeros the record.
 */
#include "FishShader.h"

// Defined before the GL headers so that glext.h declares prototypes for entry points such as
// glGetStringi and glGenVertexArrays.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "FishCommonGL.h"
#include "PictureColour.h"

namespace {

// Program 0: every projection model, two of them blended during a transition.
const char* const kCorrectVertex = R"(#version 150
in vec3 Map;
in vec3 Postion;
uniform mat4 mRotPos;
uniform mat4 mRotText;
uniform vec4 fVec4Para;
uniform float fCylindPara;
uniform float fMountMode;
uniform vec2 fCircle;
out vec2 vTexCoord;

vec4 project(float type)
{
    float alpha = Postion[0] * 1.2;
    float beta = Postion[1];
    float x = sin(alpha) * sin(beta);
    float y = sin(alpha) * cos(beta);
    float z = cos(alpha);
    float fMagK = (fVec4Para.w - 1.0) / 3.0;
    if (type < 0.5)
        return mRotPos * vec4(2.0 * tan(alpha) * cos(beta), 2.0 * tan(alpha) * sin(beta), 0.0, 1.0);
    if (type < 1.5)
        return mRotPos * vec4(x / sqrt(max(1.0 - y * y, 1e-6)), y, z, 1.0);
    if (type < 2.5)
        return mRotPos * vec4(fCylindPara * beta / 3.14, -(2.0 * sin(alpha) - 1.0), 0.0, 1.0);
    if (type < 3.5)
        return mRotPos * vec4((1.0 - fMagK) * sin(-beta - 3.14) + fMagK * beta / 3.14, -(2.0 * sin(alpha) - 1.0),
                              (1.0 - fMagK) * cos(-beta - 3.14), 1.0);
    if (type < 4.5) {
        vec4 vMod = mRotPos * vec4(Map.x, Map.y, Map.z - 0.259, 1.0);
        float alphaS = asin(min(sqrt(vMod.x * vMod.x / 1.1 + vMod.y * vMod.y) / 1.1, 1.0));
        float alphaT = atan(sqrt(vMod.x * vMod.x + vMod.y * vMod.y));
        float alphaSp = alphaS * fMagK + alphaT * (1.0 - fMagK);
        float betaSp = atan(vMod.y, vMod.x);
        return vec4((fMagK + 1.0) * tan(alphaSp) * cos(betaSp), (fMagK + 1.0) * tan(alphaSp) * sin(betaSp),
                    cos(alphaSp), 1.0);
    }
    return mRotPos * vec4(x, y, z, 1.0);
}

void main()
{
    gl_Position = project(fVec4Para.x) * (1.0 - fVec4Para.z) + project(fVec4Para.y) * fVec4Para.z;
    vec4 t = mRotText*vec4(Map,1.0);
    // The fisheye circle is the largest one centred in the picture.
    vec2 c = t.xy * fCircle;
    if (fMountMode < 0.5)
        vTexCoord = vec2((c.x + 1.0) / 2.0, 1.0 - (c.y + 1.0) / 2.0);
    else
        vTexCoord = vec2((c.x + 1.0) / 2.0, (c.y + 1.0) / 2.0);
}
)";

// Y, U and V planes to RGB with the picture's matrix and range.
const char* const kYuvFragment = "#version 150\n" WJ_GLSL_YUV_TO_RGB R"(
in vec2 vTexCoord;
uniform sampler2D gSamplerY;
uniform sampler2D gSamplerU;
uniform sampler2D gSamplerV;
out vec4 fragColor;
void main()
{
    vec3 samples = vec3(texture(gSamplerY, vTexCoord).r, texture(gSamplerU, vTexCoord).r,
                        texture(gSamplerV, vTexCoord).r);
    fragColor = vec4(yuv_to_rgb(samples), 1.0);
}
)";

// Programs 1..4 share the outline of a view on the unit sphere.
const char* const kRangeCommon = R"(#version 150
in vec3 Map;
in vec3 Postion;
uniform mat4 mRotPos;
uniform float fMount;
uniform float fK;
uniform float fRangeType;
vec3 rangePoint()
{
    vec2 q = Postion.xy / fK;
    float r = min(length(q), 1.0);
    return (mRotPos * vec4(q, cos(asin(r)), 1.0)).xyz;
}
vec3 rangeCentre()
{
    return (mRotPos * vec4(0.0, 0.0, 1.0, 1.0)).xyz;
}
)";

// Below 0.5, fRangeType draws the outline point: Postion.xy over fK, clamped to radius 1 and
// lifted onto the sphere with z = sqrt(1 - r²). Otherwise it draws the Map mesh at a quarter size
// around the rotated view centre.
const char* const kRangeSphere = R"(
void main()
{
    vec3 p = fRangeType < 0.5 ? rangePoint() : rangeCentre() + Map / 4.0;
    gl_Position = vec4(p.xy, 0.0, 1.0);
}
)";

// Longitude over 3.14 gives x in about -1..1, and y is 1 - 2 sin(polar angle), flipped by fMount.
// For example, the pole (z = 1) maps to y = fMount, and the equator maps to y = -fMount.
const char* const kRangePanorama = R"(
vec2 pano(vec3 p)
{
    float beta = atan(p.x, p.y);
    float alpha = acos(clamp(p.z, -1.0, 1.0));
    return vec2(beta / 3.14, fMount * (1.0 - sin(alpha) * 2.0));
}
void main()
{
    vec2 p = fRangeType < 0.5 ? pano(rangePoint()) : pano(rangeCentre()) + vec2(Map.x / 4.0, fMount * Map.y / 4.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Same cylinder formula as model 1 of program 0. The 1e-6 floor keeps the division finite at y =
// ±1.
const char* const kRangeCylinder = R"(
vec2 cyl(vec3 p)
{
    return vec2(p.x / sqrt(max(1.0 - p.y * p.y, 1e-6)), p.y);
}
void main()
{
    vec2 p = fRangeType < 0.5 ? cyl(rangePoint()) : cyl(rangeCentre()) + Map.xy / 4.0;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// The frame case scales the mesh by 0.998, which keeps it just inside the ±1 clip edge.
const char* const kRangeBorder = R"(
void main()
{
    vec2 p = fRangeType < 0.5 ? rangePoint().xy : vec2(Map[0]*0.998, Map[1]*0.998);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// All four outline programs share this fragment stage, and one vColor uniform sets the colour.
const char* const kColorFragment = R"(#version 150
uniform vec4 vColor;
out vec4 fragColor;
void main()
{
    fragColor = vColor;
}
)";

// Postion maps from -1..1 to 0..1 and is flipped on both axes. For example, Postion (-1, -1)
// samples texture (1, 1).
const char* const kPlainVertex = R"(#version 150
in vec3 Map;
in vec3 Postion;
uniform mat4 mRotPos;
out vec2 vTexCoord;
void main()
{
    gl_Position = mRotPos*vec4(Map[0],Map[1], Map[2], 1.0);
    vTexCoord = vec2(1.0 - (Postion.x + 1.0) / 2.0, 1.0 - (Postion.y + 1.0) / 2.0);
}
)";

// No transform and no flip: Map is already in clip space.
const char* const kExternalVertex = R"(#version 150
in vec3 Map;
in vec3 Postion;
out vec2 vTexCoord;
void main()
{
    gl_Position = vec4(Map, 1.0);
    vTexCoord = vec2((Postion.x + 1.0) / 2.0, (Postion.y + 1.0) / 2.0);
}
)";

// Compiled only when has_extension finds the extension; without it the source would fail to
// compile.
const char* const kExternalFragment = R"(#version 150
#extension GL_OES_EGL_image_external : require
in vec2 vTexCoord;
uniform samplerExternalOES gSampler;
out vec4 fragColor;
void main()
{
    fragColor = texture(gSampler, vTexCoord);
}
)";

// Walks the indexed list with glGetStringi, because a core profile does not return GL_EXTENSIONS
// through glGetString. Only an exact, whole-name match counts.
bool has_extension(const char* name)
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e && std::strcmp(e, name) == 0)
            return true;
    }
    return false;
}

// A zero id counts as not linked without a GL query.
bool linked(GLuint program)
{
    GLint ok = 0;
    if (program)
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok != 0;
}

}  // namespace

bool WJ_GL_Build(wjFISH_SAHDER_S* s)
{
    if (!s)
        return false;
    // Zeroing clears every id and size. The locations are then set to -1, the value GL returns for
    // absent names and ignores in glUniform* calls. Programs that are skipped or fail to link keep
    // these harmless locations.
    std::memset(s, 0, sizeof(*s));
    for (int i = 0; i < WJ_FISH_PROGRAMS; ++i) {
        s->as32Map[i] = s->as32Postion[i] = s->as32RotPos[i] = -1;
        s->as32Color[i] = s->as32Mount[i] = s->as32K[i] = s->as32RangeType[i] = -1;
        s->as32SamplerY[i] = s->as32SamplerU[i] = s->as32SamplerV[i] = -1;
        s->as32YuvMatrix[i] = s->as32YuvOffset[i] = -1;
    }
    s->s32RotText = s->s32Vec4Para = s->s32CylindPara = s->s32MountMode = s->s32SamplerExternal = -1;
    s->s32Circle = -1;

    // Created and left bound before any program is built, since a core profile needs a bound
    // vertex array for attributes and draws.
    glGenVertexArrays(1, &s->u32VertexArray);
    glBindVertexArray(s->u32VertexArray);

    // The strings keep the concatenated sources alive, so their c_str pointers stay valid through
    // the compile loop. Only kRangeCommon carries #version, so it must come first.
    const std::string range[4] = {std::string(kRangeCommon) + kRangeSphere, std::string(kRangeCommon) + kRangePanorama,
                                  std::string(kRangeCommon) + kRangeCylinder, std::string(kRangeCommon) + kRangeBorder};
    const char* vertex[WJ_FISH_PROGRAMS] = {kCorrectVertex,   range[0].c_str(), range[1].c_str(), range[2].c_str(),
                                            range[3].c_str(), kPlainVertex,     kExternalVertex};
    const char* fragment[WJ_FISH_PROGRAMS] = {kYuvFragment,   kColorFragment, kColorFragment,   kColorFragment,
                                              kColorFragment, kYuvFragment,   kExternalFragment};
    const bool external = has_extension("GL_OES_EGL_image_external");
    if (!external)
        std::printf("fisheye: GL_OES_EGL_image_external is missing, the external image program is left out\n");
    for (int i = 0; i < WJ_FISH_PROGRAMS; ++i) {
        if (i == WJ_FISH_PROGRAM_EXTERNAL && !external)
            continue;
        // Each program i owns shader slots 2i (vertex) and 2i+1 (fragment).
        s->au32Shader[2 * i] = WJ_COMMON_CreateShader(vertex[i], GL_VERTEX_SHADER);
        s->au32Shader[2 * i + 1] = WJ_COMMON_CreateShader(fragment[i], GL_FRAGMENT_SHADER);
        s->au32Program[i] = WJ_COMMON_CreateProgram(s->au32Shader[2 * i], s->au32Shader[2 * i + 1]);
        // The program is destroyed and its id zeroed, but its shaders stay in au32Shader until
        // release. All its locations stay -1.
        if (!linked(s->au32Program[i])) {
            // An unusable program draws nothing.
            WJ_COMMON_DestroyProgram(s->au32Program[i]);
            s->au32Program[i] = 0;
            continue;
        }
        const GLuint p = s->au32Program[i];
        s->as32Map[i] = glGetAttribLocation(p, "Map");
        s->as32Postion[i] = glGetAttribLocation(p, "Postion");
        s->as32RotPos[i] = glGetUniformLocation(p, "mRotPos");
        s->as32Color[i] = glGetUniformLocation(p, "vColor");
        s->as32Mount[i] = glGetUniformLocation(p, "fMount");
        s->as32K[i] = glGetUniformLocation(p, "fK");
        s->as32RangeType[i] = glGetUniformLocation(p, "fRangeType");
        // fCircle starts at (1, 1), the whole picture. as32CircleSize stays 0 from the memset, so
        // no picture size has been set yet.
        if (i == WJ_FISH_PROGRAM_CORRECT) {
            s->s32RotText = glGetUniformLocation(p, "mRotText");
            s->s32Vec4Para = glGetUniformLocation(p, "fVec4Para");
            s->s32CylindPara = glGetUniformLocation(p, "fCylindPara");
            s->s32MountMode = glGetUniformLocation(p, "fMountMode");
            s->s32Circle = glGetUniformLocation(p, "fCircle");
            // glUniform* acts on the program in use, so every block selects its program first.
            glUseProgram(p);
            glUniform2f(s->s32Circle, 1.f, 1.f);
        }
        if (i == WJ_FISH_PROGRAM_CORRECT || i == WJ_FISH_PROGRAM_PLAIN) {
            s->as32SamplerY[i] = glGetUniformLocation(p, "gSamplerY");
            s->as32SamplerU[i] = glGetUniformLocation(p, "gSamplerU");
            s->as32SamplerV[i] = glGetUniformLocation(p, "gSamplerV");
            s->as32YuvMatrix[i] = glGetUniformLocation(p, "yuv_matrix");
            s->as32YuvOffset[i] = glGetUniformLocation(p, "yuv_offset");
            glUseProgram(p);
            // Fixed units: Y on 0, U on 1, V on 2. Drawing must bind the plane textures to these
            // same units.
            glUniform1i(s->as32SamplerY[i], 0);
            glUniform1i(s->as32SamplerU[i], 1);
            glUniform1i(s->as32SamplerV[i], 2);
        }
        if (i == WJ_FISH_PROGRAM_EXTERNAL) {
            s->s32SamplerExternal = glGetUniformLocation(p, "gSampler");
            glUseProgram(p);
            glUniform1i(s->s32SamplerExternal, 0);
        }
    }
    glUseProgram(0);
    // One texture per plane, with index k matching the Y, U and V sampler units above.
    for (int k = 0; k < 3; ++k)
        s->au32Texture[k] = WJ_COMMON_CreateTexture(static_cast<unsigned>(k), GL_TEXTURE_2D, GL_CLAMP_TO_EDGE, GL_LINEAR);
    s->bBuilt = 1;
    // The record is marked built even when some programs are 0, so that release still cleans up.
    // Success depends only on program 0 linking.
    return s->au32Program[WJ_FISH_PROGRAM_CORRECT] != 0;
}

void WJ_GL_Release(wjFISH_SAHDER_S* s)
{
    // The record is zeroed at the end, which clears bBuilt, so a second release returns here.
    if (!s || !s->bBuilt)
        return;
    // The mesh buffers are made by the mesh builders but are deleted here, one pair per projection
    // model.
    for (int m = 0; m < WJ_FISH_MODEL_COUNT; ++m) {
        WJ_COMMON_DestroyBuffer(s->au32VertexBuffer[m]);
        WJ_COMMON_DestroyBuffer(s->au32IndexBuffer[m]);
    }
    for (unsigned int& t : s->au32Texture)
        WJ_COMMON_DestroyTexture(t);
    for (unsigned int& sh : s->au32Shader)
        WJ_COMMON_DestroyShader(sh);
    for (unsigned int& p : s->au32Program)
        WJ_COMMON_DestroyProgram(p);
    // Zero means no vertex array was generated.
    if (s->u32VertexArray)
        glDeleteVertexArrays(1, &s->u32VertexArray);
    std::memset(s, 0, sizeof(*s));
    std::printf("GL Release End!\n");
}
