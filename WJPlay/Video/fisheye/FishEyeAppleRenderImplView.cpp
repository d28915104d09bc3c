/*
 * Shows decoded YUV pictures with three planes, the chroma planes at half size, in one OpenGL
 * view. A factory builds the target, compiles a pass-through program, and makes three
 * single-channel textures and a four-vertex fan. Each drawFrame uploads the planes and then either
 * hands the textures to the fisheye correction handle or draws them directly with its own program.
 * Draws, mode changes, control requests, detach and teardown all take one process-wide mutex, and
 * GL work runs only between the target's Lock and Unlock. FishSetMode creates the correction
 * handle lazily, and Init_ applies its type on the next picture.
 */
#include "FishEyeAppleRenderImplView.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "FishCommonGL.h"
#include "FishEyeApi.h"

namespace {

// Every fisheye view draws under this one lock.
std::mutex g_fish_draw_mutex;

// Passes the position straight through, with no transform, and forwards the texture coordinate.
const char* const kVertex = R"(#version 150
in vec4 position;
in vec2 texcoord;
out vec2 vTexCoord;
void main()
{
    gl_Position = vec4(position.x, position.y, 0.0, 1.0);
    vTexCoord = texcoord;
}
)";

// Samples one byte per plane and converts it with yuv_to_rgb, which is prepended from
// WJ_GLSL_YUV_TO_RGB.
const char* const kFragment = "#version 150\n" WJ_GLSL_YUV_TO_RGB R"(
in vec2 vTexCoord;
uniform sampler2D SamplerY;
uniform sampler2D SamplerU;
uniform sampler2D SamplerV;
out vec4 fragColor;
void main()
{
    vec3 samples = vec3(texture(SamplerY, vTexCoord).r, texture(SamplerU, vTexCoord).r,
                        texture(SamplerV, vTexCoord).r);
    fragColor = vec4(yuv_to_rgb(samples), 1.0);
}
)";

}  // namespace

std::shared_ptr<FishEyeAppleRenderImplView> FishEyeAppleRenderImplView::initParent(void* parent, CBaseRender* render)
{
    std::shared_ptr<FishEyeAppleRenderImplView> view(new FishEyeAppleRenderImplView());
    view->m_pBaseRender = render;
    // The weak pointer lets the target call back into the view (DrawOnUILoop) without keeping it
    // alive. It can bind only because the view is already owned by a shared_ptr. The parent
    // pointer carries an X window id, converted through uintptr_t.
    std::weak_ptr<IUIDrawable> self = view;
    view->m_pContext = CX11ViewTarget::Create(static_cast<Window>(reinterpret_cast<uintptr_t>(parent)),
                                              WJGLProfile::kCore32, self);
    // A failed target or failed GL setup discards the half-built view. Its destructor then runs
    // UnInit_, which copes with a missing or unlockable context.
    if (!view->m_pContext || !view->InitOpenGL_())
        return nullptr;
    return view;
}

std::shared_ptr<FishEyeAppleRenderImplView> FishEyeAppleRenderImplView::WithTarget(std::unique_ptr<CGLTarget> target,
                                                                                   CBaseRender* render)
{
    if (!target)
        return nullptr;
    std::shared_ptr<FishEyeAppleRenderImplView> view(new FishEyeAppleRenderImplView());
    view->m_pBaseRender = render;
    view->m_pContext = std::move(target);
    if (!view->InitOpenGL_())
        return nullptr;
    return view;
}

FishEyeAppleRenderImplView::~FishEyeAppleRenderImplView() { UnInit_(); }

void FishEyeAppleRenderImplView::Detach()
{
    // Taking the draw lock lets a drawFrame already running finish before the render is cleared.
    // Later draws see null and return -1 at once.
    std::lock_guard<std::mutex> lock(g_fish_draw_mutex);
    m_pBaseRender = nullptr;
}

bool FishEyeAppleRenderImplView::InitOpenGL_()
{
    // The correction input and output are zeroed so that no uninitialised fields are ever handed
    // over.
    std::memset(&m_stFishImgIn, 0, sizeof(m_stFishImgIn));
    std::memset(&m_stFishOutInfo, 0, sizeof(m_stFishOutInfo));
    // GL calls need the target's context to be current. If it cannot be locked, nothing is set up
    // and the view stays uninitialised.
    if (!m_pContext->Lock())
        return false;
    glDisable(GL_DITHER);
    // Textures and vertices depend on the locations found in a linked program, so they are skipped
    // when linking fails. reshape still runs to record the size.
    const bool ok = setupProgram();
    if (ok) {
        setupTextures();
        setupVertices();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    reshape();
    m_pContext->Unlock();
    m_bIsInitialized = ok;
    return ok;
}

bool FishEyeAppleRenderImplView::setupProgram()
{
    // Both shaders are destroyed once the program is made. A zero program, or one that failed to
    // link, makes setup fail.
    const unsigned vs = WJ_COMMON_CreateShader(kVertex, GL_VERTEX_SHADER);
    const unsigned fs = WJ_COMMON_CreateShader(kFragment, GL_FRAGMENT_SHADER);
    m_nProgram = WJ_COMMON_CreateProgram(vs, fs);
    WJ_COMMON_DestroyShader(vs);
    WJ_COMMON_DestroyShader(fs);
    GLint linked = 0;
    if (m_nProgram)
        glGetProgramiv(m_nProgram, GL_LINK_STATUS, &linked);
    if (!linked)
        return false;
    m_nPosition = glGetAttribLocation(m_nProgram, "position");
    m_nTexcoord = glGetAttribLocation(m_nProgram, "texcoord");
    m_YSampler = glGetUniformLocation(m_nProgram, "SamplerY");
    m_USampler = glGetUniformLocation(m_nProgram, "SamplerU");
    m_VSampler = glGetUniformLocation(m_nProgram, "SamplerV");
    m_YuvMatrix = glGetUniformLocation(m_nProgram, "yuv_matrix");
    m_YuvOffset = glGetUniformLocation(m_nProgram, "yuv_offset");
    // The sampler units are fixed once here: Y on unit 0, U on 1 and V on 2. These are the units
    // that drawPlane and drawFrame bind.
    glUseProgram(m_nProgram);
    glUniform1i(m_YSampler, 0);
    glUniform1i(m_USampler, 1);
    glUniform1i(m_VSampler, 2);
    glUseProgram(0);
    return true;
}

void FishEyeAppleRenderImplView::setupTextures()
{
    // Each texture gets clamp-to-edge wrapping and linear filtering. Init_ allocates its storage
    // later, once the picture size is known.
    for (unsigned k = 0; k < 3; ++k)
        m_nTextureYUV[k] = WJ_COMMON_CreateTexture(k, GL_TEXTURE_2D, GL_CLAMP_TO_EDGE, GL_LINEAR);
}

void FishEyeAppleRenderImplView::setupVertices()
{
    // A fan over the view: position (x, y), texture (u, v), the first row at the top.
    const float fan[16] = {-1, -1, 0, 1, 1, -1, 1, 1, 1, 1, 1, 0, -1, 1, 0, 0};
    // Each vertex is four floats: the stride is 16 bytes and the texture coordinate starts at byte
    // 8.
    glGenVertexArrays(1, &VAO);
    glBindVertexArray(VAO);
    glGenBuffers(1, &VBO);
    glBindBuffer(GL_ARRAY_BUFFER, VBO);
    glBufferData(GL_ARRAY_BUFFER, sizeof(fan), fan, GL_STATIC_DRAW);
    // A location of -1 means the linker dropped the attribute, so it is not enabled.
    if (m_nPosition >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(m_nPosition));
        glVertexAttribPointer(static_cast<GLuint>(m_nPosition), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    }
    if (m_nTexcoord >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(m_nTexcoord));
        glVertexAttribPointer(static_cast<GLuint>(m_nTexcoord), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                              reinterpret_cast<const void*>(2 * sizeof(float)));
    }
    glBindVertexArray(0);
}

void FishEyeAppleRenderImplView::reshape()
{
    // The viewport and cached size follow the target. drawFrame compares the cache with the target
    // on every frame to catch resizes.
    glViewport(0, 0, m_pContext->Width(), m_pContext->Height());
    m_fWidth = static_cast<float>(m_pContext->Width());
    m_fHeight = static_cast<float>(m_pContext->Height());
}

bool FishEyeAppleRenderImplView::Init_(int width, int height)
{
    // Non-positive sizes are rejected, so no zero-sized texture is ever allocated.
    if (width <= 0 || height <= 0)
        return false;
    // Storage is reallocated only when the picture size changes, and the render is told the new
    // size.
    if (width != m_nPicWidth || height != m_nPicHeight) {
        // Chroma planes are half size, rounded up. For example, a 1921×1081 picture gets 961×541
        // textures for U and V.
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        const int sizes[3][2] = {{width, height}, {cw, ch}, {cw, ch}};
        for (int k = 0; k < 3; ++k) {
            glBindTexture(GL_TEXTURE_2D, m_nTextureYUV[k]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, sizes[k][0], sizes[k][1], 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        }
        m_nPicWidth = width;
        m_nPicHeight = height;
        if (m_pBaseRender)
            m_pBaseRender->SetPictureSize(width, height);
    }
    // A type stored by FishSetMode is applied here, on the drawing thread with the context locked,
    // once per change.
    if (m_pFishEyeHandle && m_curFishEyeType != m_preFishEyeType) {
        fishEyeSetMode(m_pFishEyeHandle, m_curFishEyeType);
        m_preFishEyeType = m_curFishEyeType;
    }
    return true;
}

void FishEyeAppleRenderImplView::drawPlane(int plane, const uint8_t* data, int width, int height, int stride)
{
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(plane));
    glBindTexture(GL_TEXTURE_2D, m_nTextureYUV[plane]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL_UNPACK_ROW_LENGTH lets a padded plane upload without a copy. With width 1920 and stride
    // 2048, each source row skips 128 bytes. A value of 0 means rows are as long as the width, and
    // it is reset to 0 afterwards.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, stride != width ? stride : 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glActiveTexture(GL_TEXTURE0);
}

int FishEyeAppleRenderImplView::Update(const __WJ_DEC_FRAME_S__* picture)
{
    // Rejects null planes and non-positive sizes. Strides must cover a row: width bytes for Y and
    // (width+1)/2 for chroma.
    if (!picture || !picture->y || !picture->u || !picture->v || picture->width <= 0 || picture->height <= 0 ||
        picture->y_stride < picture->width || picture->uv_stride < (picture->width + 1) / 2)
        return -1;
    return drawFrame(picture);
}

void FishEyeAppleRenderImplView::DrawOnUILoop()
{
    drawFrame(nullptr);
}

int FishEyeAppleRenderImplView::drawFrame(const __WJ_DEC_FRAME_S__* pic)
{
    std::lock_guard<std::mutex> draw_lock(g_fish_draw_mutex);
    // A redraw without a picture needs one earlier picture, because before it the textures hold no
    // content.
    if (!m_pBaseRender || !m_bIsInitialized || (!pic && !m_bHasFrameRecevied))
        return -1;
    if (!m_pContext->Alive() || !m_pContext->Lock())
        return -1;
    if (!m_pContext->SizeKnown()) {
        m_pContext->Unlock();  // drawn again once the window's size is known
        return -1;
    }
    // Resizes are picked up here by comparing the cached size with the target's.
    if (m_fWidth != static_cast<float>(m_pContext->Width()) || m_fHeight != static_cast<float>(m_pContext->Height()))
        reshape();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // If Init_ rejects the size, the frame is still cleared and drawn from the previous textures.
    if (pic && Init_(pic->width, pic->height)) {
        m_bHasFrameRecevied = true;
        const int cw = (pic->width + 1) / 2, ch = (pic->height + 1) / 2;
        drawPlane(0, pic->y, pic->width, pic->height, pic->y_stride);
        drawPlane(1, pic->u, cw, ch, pic->uv_stride);
        drawPlane(2, pic->v, cw, ch, pic->uv_stride);
        // The conversion, matrix and range are kept so that redraws without a picture use the same
        // colours.
        m_colour = wj_yuv_to_rgb(*pic);
        m_u8Matrix = static_cast<unsigned char>(wj_picture_matrix(*pic));
        m_u8Range = pic->range;
    }
    if (m_pFishEyeHandle) {
        // The input names the textures rather than pixel data, so the correction samples what was
        // just uploaded. Only plane 0's size is filled in.
        std::memset(&m_stFishImgIn, 0, sizeof(m_stFishImgIn));
        for (int k = 0; k < 3; ++k)
            m_stFishImgIn.u32Texture[k] = m_nTextureYUV[k];
        m_stFishImgIn.s32Width[0] = m_nPicWidth;
        m_stFishImgIn.s32Height[0] = m_nPicHeight;
        m_stFishImgIn.u8Matrix = m_u8Matrix;
        m_stFishImgIn.u8Range = m_u8Range;
        wjFISH_RENDER_RANGE_S range = {0, 0, static_cast<int>(m_fWidth), static_cast<int>(m_fHeight)};
        fishEyeCorrect(m_pFishEyeHandle, &m_stFishImgIn, &m_stFishOutInfo, &range);
    } else {
        glViewport(0, 0, static_cast<int>(m_fWidth), static_cast<int>(m_fHeight));
        glUseProgram(m_nProgram);
        // The conversion uniforms are rewritten only when the key differs from the one last set on
        // the program.
        if (m_nColourKeySet != m_colour.key) {
            wj_set_yuv_to_rgb(m_YuvMatrix, m_YuvOffset, m_colour);
            m_nColourKeySet = m_colour.key;
        }
        for (int k = 0; k < 3; ++k) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(k));
            glBindTexture(GL_TEXTURE_2D, m_nTextureYUV[k]);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(VAO);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        glBindVertexArray(0);
        glUseProgram(0);
    }
    // Present happens while the context is still locked, and the lock is released afterwards.
    glFlush();
    m_pContext->Present();
    m_pContext->Unlock();
    return 0;
}

int FishEyeAppleRenderImplView::FishSetMode(wjFISHEYE_COMB_TYPE_E mode)
{
    // The draw lock keeps handle creation from racing a draw that reads m_pFishEyeHandle.
    std::lock_guard<std::mutex> draw_lock(g_fish_draw_mutex);
    if (!m_pFishEyeHandle) {
        if (!m_pContext->Lock())
            return -1;
        // The correction is created with the context locked because its init builds GL objects. It
        // starts with the current type. The new mode is stored after this, so Init_ sees the two
        // types differ and applies the mode on the next picture.
        m_pFishEyeHandle = fishEyeCreate();
        if (m_pFishEyeHandle) {
            wjFISH_INTRIC_PARA_S intrinsic = {{1.0f, 1.0f, 1.0f, 0.0f}, 0};
            fishEyeInit(m_pFishEyeHandle, &intrinsic, m_curFishEyeType);
            m_preFishEyeType = m_curFishEyeType;
        }
        m_pContext->Unlock();
        if (!m_pFishEyeHandle)
            return -1;
    }
    m_curFishEyeType = mode;
    return 0;
}

int FishEyeAppleRenderImplView::FishControl(_FISH_CONTROL_REQ_S_* request)
{
    std::lock_guard<std::mutex> draw_lock(g_fish_draw_mutex);
    if (!m_pFishEyeHandle || !request)
        return -1;
    // The result maps to 1 or 0, leaving -1 for a missing handle or request.
    return fishEyeUIControl(m_pFishEyeHandle, *request) ? 1 : 0;
}

void FishEyeAppleRenderImplView::UnInit_()
{
    // The target's end waits for the UI loop (its window is destroyed
    // there), which may be about to draw another fisheye view under the draw
    // lock: it goes once the lock is let go.
    std::shared_ptr<CGLTarget> target;
    std::lock_guard<std::mutex> draw_lock(g_fish_draw_mutex);
    // GL objects are deleted only with the context current. The handle release tolerates null, so
    // it runs on both branches.
    if (m_pContext && m_pContext->Lock()) {
        fishEyeRealese(&m_pFishEyeHandle);
        WJ_COMMON_DestroyProgram(m_nProgram);
        for (unsigned& t : m_nTextureYUV)
            WJ_COMMON_DestroyTexture(t);
        WJ_COMMON_DestroyBuffer(VBO);
        if (VAO)
            glDeleteVertexArrays(1, &VAO);
        m_pContext->Unlock();
    } else {
        // Without the context only the object itself can go.
        fishEyeRealese(&m_pFishEyeHandle);
    }
    // target is declared before draw_lock, so it is destroyed after the lock is released.
    target = std::move(m_pContext);
    m_nProgram = VBO = VAO = 0;
    m_bHasFrameRecevied = false;
    // With the flag cleared, any later drawFrame returns -1 before touching GL.
    m_bIsInitialized = false;
}
