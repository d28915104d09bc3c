/*
 * Draws fisheye frames with OpenGL into a window region. WJ_FISH_Render is the per-frame entry for
 * corrected views, WJ_FISH_Flip draws the plain picture, and WJ_FISH_Orignal draws the plain mesh
 * with no new picture. A frame clears the window, binds the picture's planes and conversion
 * uniforms, binds a model's mesh, gets world and texture matrices from WJ_FISH_ROTMATRIX, sets a
 * viewport and draws. Optional borders and range outlines follow, and a snapshot can be read back
 * last. wjFISH_SAHDER_S caches texture sizes, the colour key and the circle size between frames,
 * and the attribute's stDynamic carries the transition state.
 */
#include "FishRender.h"

// Must come before the GL headers so that glext.h declares the buffer and vertex-array functions
// as prototypes.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "FishMesh.h"
#include "FishModel.h"
#include "PictureColour.h"

// One colour per view number, used by borders and outlines; only view numbers 0..8 have a row.
const float g_vColor[9][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1},   {1, 1, 0, 1},  {1, 0, 1, 1},
                              {0, 1, 1, 1}, {1, 1, 1, 1}, {0.5f, 1, 0, 1}, {0.5f, 0, 1, 1}};

namespace {

// Rounds half away from zero, so 0.5 gives 1 and -0.5 gives -1.
int round_px(double v) { return static_cast<int>(std::lround(v)); }

void set_viewport(const wjEGL_INFO_S* w, float x, float y, float vw, float vh)
{
    glViewport(round_px(x * w->s32Width) + w->s32X, round_px(y * w->s32Height) + w->s32Y,
               round_px(vw * w->s32Width), round_px(vh * w->s32Height));
}

void whole_window(const wjEGL_INFO_S* w) { glViewport(w->s32X, w->s32Y, w->s32Width, w->s32Height); }

// The largest square centred in a viewport (fractions of the window): where
// a view of the sphere puts its unit square.
void square_viewport(const wjEGL_INFO_S* w, float x, float y, float vw, float vh)
{
    // A viewport 1000 by 600 pixels gives a side of 600, and the square is shifted (1000 - 600) /
    // 2 = 200 pixels right.
    const double pw = vw * w->s32Width, ph = vh * w->s32Height, side = pw < ph ? pw : ph;
    glViewport(round_px(x * w->s32Width + (pw - side) / 2) + w->s32X, round_px(y * w->s32Height + (ph - side) / 2) + w->s32Y,
               round_px(side), round_px(side));
}

// Gives the picture programs what they need of the picture when it changed:
// the conversion of its matrix and range, and the scale that maps the
// correction's unit circle onto the largest circle centred in it. The
// program in use stays in use.
void set_picture_uniforms(wjFISH_SAHDER_S* s, const wjIMAGE_S* in)
{
    if (!in)
        return;
    // Zeroed so that the fields not set here are zero when wj_yuv_to_rgb looks at them.
    __WJ_DEC_FRAME_S__ d;
    std::memset(&d, 0, sizeof(d));
    d.width = in->s32Width[0];
    d.height = in->s32Height[0];
    d.matrix = in->u8Matrix;
    d.range = in->u8Range;
    const WJYuvToRgb c = wj_yuv_to_rgb(d);
    // Both checks compare with what was last given to the programs. When neither changed, no
    // program is switched at all.
    const bool colour = c.key != s->s32ColourKey;
    const bool circle = d.width != s->as32CircleSize[0] || d.height != s->as32CircleSize[1];
    if (!colour && !circle)
        return;
    // Saved so the program bound by the caller (the correction program in WJ_FISH_Render) is bound
    // again at the end.
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    for (int p : {WJ_FISH_PROGRAM_CORRECT, WJ_FISH_PROGRAM_PLAIN}) {
        if (!s->au32Program[p])
            continue;
        glUseProgram(s->au32Program[p]);
        if (colour)
            wj_set_yuv_to_rgb(s->as32YuvMatrix[p], s->as32YuvOffset[p], c);
        // For 1920 by 1080 the side is 1080, so sx = 0.5625 and sy = 1: the circle spans the full
        // height and is centred across. A size of zero keeps 1 by 1.
        if (circle && p == WJ_FISH_PROGRAM_CORRECT && s->s32Circle >= 0) {
            float sx = 1, sy = 1;
            if (d.width > 0 && d.height > 0) {
                const float side = static_cast<float>(d.width < d.height ? d.width : d.height);
                sx = side / static_cast<float>(d.width);
                sy = side / static_cast<float>(d.height);
            }
            glUniform2f(s->s32Circle, sx, sy);
        }
    }
    glUseProgram(static_cast<GLuint>(current));
    // The cache is updated even when a program is missing, so a program that appears later gets
    // these values only when the picture changes again.
    s->s32ColourKey = c.key;
    s->as32CircleSize[0] = d.width;
    s->as32CircleSize[1] = d.height;
}

// Binds the Y, U and V planes on units 0..2: the picture's own textures when
// it has them, else the correction's textures, filled from the picture's
// memory when it brings some.
void bind_picture(wjFISH_SAHDER_S* s, const wjIMAGE_S* in)
{
    set_picture_uniforms(s, in);
    for (int k = 0; k < 3; ++k) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(k));
        // A picture that brings its own texture is used directly, and the correction's size cache
        // for that plane is left as it is.
        if (in && in->u32Texture[k]) {
            glBindTexture(GL_TEXTURE_2D, in->u32Texture[k]);
            continue;
        }
        glBindTexture(GL_TEXTURE_2D, s->au32Texture[k]);
        if (!in || !in->pu8Data[k])
            continue;
        const int w = in->s32Width[k], h = in->s32Height[k];
        // A stride of zero or less means rows are packed at the plane's width.
        const int stride = in->s32Stride[k] > 0 ? in->s32Stride[k] : w;
        // A malformed plane is skipped, and the unit keeps whatever the correction's texture held
        // before.
        if (w <= 0 || h <= 0 || stride < w)
            continue;
        // The planes are one byte per texel, so rows of any width must not be assumed padded to 4.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // A row length of 0 tells GL that rows are exactly w texels long.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, stride != w ? stride : 0);
        // Storage is reallocated only when the plane's size changes; otherwise the existing
        // texture is overwritten in place.
        if (w != s->as32TexWidth[k] || h != s->as32TexHeight[k]) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, in->pu8Data[k]);
            s->as32TexWidth[k] = w;
            s->as32TexHeight[k] = h;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_UNSIGNED_BYTE, in->pu8Data[k]);
        }
        // Reset so that later uploads with tight rows are not read with this stride.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    // Leaves unit 0 active for any texture calls that follow.
    glActiveTexture(GL_TEXTURE0);
}

// Points the program's attributes at a model's vertex and index buffers.
bool bind_mesh(wjFISH_SAHDER_S* s, int program, int model)
{
    // A missing program, vertex buffer or index buffer makes the caller skip its draw.
    if (!s->au32Program[program] || !s->au32VertexBuffer[model] || !s->au32IndexBuffer[model])
        return false;
    glBindVertexArray(s->u32VertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, s->au32VertexBuffer[model]);
    // Each vertex is six floats: the first three feed the map attribute and the next three the
    // position attribute.
    const GLsizei stride = 6 * sizeof(float);
    if (s->as32Map[program] >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(s->as32Map[program]));
        glVertexAttribPointer(static_cast<GLuint>(s->as32Map[program]), 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    }
    if (s->as32Postion[program] >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(s->as32Postion[program]));
        glVertexAttribPointer(static_cast<GLuint>(s->as32Postion[program]), 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(3 * sizeof(float)));
    }
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s->au32IndexBuffer[model]);
    return true;
}

void draw_indices(GLenum mode, int count, size_t byte_offset)
{
    glDrawElements(mode, count, GL_UNSIGNED_SHORT, reinterpret_cast<const void*>(byte_offset));
}

void set_matrix(int location, const Matrix4f& m)
{
    // GL_TRUE transposes, so each m[row] of Matrix4f becomes a column in GL. A location of -1 (a
    // uniform the program lacks) is skipped.
    if (location >= 0)
        glUniformMatrix4fv(location, 1, GL_TRUE, &m.m[0][0]);
}

double seconds_between(const struct timeval& from, const struct timeval& to)
{
    // A negative microsecond difference is absorbed by the seconds term: from 1.9 s to 2.1 s gives
    // 1 - 0.8 = 0.2.
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_usec - from.tv_usec) / 1e6;
}

// When asked, copies the window into memory the correction owns (BGR, rows
// top to bottom, padded to 4 bytes); the read waits for the drawing itself.
// Nothing waits for the GPU otherwise: the frame's swap orders it.
void finish_frame(const wjEGL_INFO_S* w, wjFISH_OUT_INFO_S* out, const FishFrameContext& ctx)
{
    if (!out || !out->bSnapshot || !ctx.readback || w->s32Width <= 0 || w->s32Height <= 0)
        return;
    // Rows are padded to 4 bytes to match GL_PACK_ALIGNMENT: a width of 1001 gives 3003 bytes,
    // padded to 3004.
    const size_t stride = (static_cast<size_t>(w->s32Width) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t bytes = stride * static_cast<size_t>(w->s32Height);
    GLuint pbo = 0;
    glGenBuffers(1, &pbo);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    // The pixels go into a pack buffer, so the null pointer given to glReadPixels is an offset of
    // 0 in it.
    glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(w->s32X, w->s32Y, w->s32Width, w->s32Height, GL_BGR, GL_UNSIGNED_BYTE, nullptr);
    const unsigned char* mapped =
        static_cast<const unsigned char*>(glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                                           GL_MAP_READ_BIT));
    std::vector<unsigned char>& dst = *ctx.readback;
    wjIMAGE_S& img = out->astImage[0];
    // The image is cleared even when mapping fails, so the caller then sees no data and zero
    // sizes.
    std::memset(&img, 0, sizeof(img));
    if (mapped) {
        dst.resize(bytes);
        // GL returns rows bottom first; row y of the copy is row height-1-y of the buffer, giving
        // rows top to bottom.
        for (int y = 0; y < w->s32Height; ++y)
            std::memcpy(&dst[stride * static_cast<size_t>(y)], mapped + stride * static_cast<size_t>(w->s32Height - 1 - y),
                        stride);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        // Points into ctx.readback, so the data lives only as long as that vector keeps its
        // storage.
        img.pu8Data[0] = dst.data();
        img.s32Width[0] = w->s32Width;
        img.s32Height[0] = w->s32Height;
        img.s32Stride[0] = static_cast<int>(stride);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glDeleteBuffers(1, &pbo);
}

// k 0 gives a and k 1 gives b; pan from 10 to 50 at k 0.25 gives 20.
float lerp(float a, float b, float k) { return a + (b - a) * k; }

// Draws the plain picture with a world transform.
void draw_plain(wjFISH_SAHDER_S* s, const wjEGL_INFO_S* window, const wjIMAGE_S* in, float zoom, float pan,
                float tilt)
{
    const int p = WJ_FISH_PROGRAM_PLAIN;
    // Model 9 is drawn as six indices, that is two triangles.
    if (!bind_mesh(s, p, 9))
        return;
    glUseProgram(s->au32Program[p]);
    bind_picture(s, in);
    Pipeline pipe;
    pipe.Scale(zoom, zoom, 1);
    // Falls back to 1 so an empty window does not divide by zero.
    const float W = window->s32Width > 0 ? static_cast<float>(window->s32Width) : 1.f;
    const float H = window->s32Height > 0 ? static_cast<float>(window->s32Height) : 1.f;
    // Pan and tilt are divided by the window's pixel size, and tilt has its sign flipped on y.
    pipe.WorldPos(pan / W, -tilt / H, 0);
    pipe.Rotate(0, 180, 0);
    set_matrix(s->as32RotPos[p], pipe.GetWorldTrans());
    whole_window(window);
    draw_indices(GL_TRIANGLES, 6, 0);
}

void draw_border(wjFISH_SAHDER_S* s, const wjEGL_INFO_S* window, const wjFISHEYE_ATTR_S& a, int view)
{
    // Program 4 with model 7 draws a four-index line loop around the view's viewport, in the
    // view's colour.
    const int p = 4;
    if (!bind_mesh(s, p, 7))
        return;
    const wjFISHEYE_VIEW_S& v = a.astView[view];
    glUseProgram(s->au32Program[p]);
    glUniform4fv(s->as32Color[p], 1, g_vColor[view]);
    glUniform1f(s->as32Mount[p], 1);
    glUniform1f(s->as32K[p], v.stRoam.fZoom);
    glUniform1f(s->as32RangeType[p], 1);
    // Identity world matrix: the loop stays where the mesh puts it inside the view's viewport.
    set_matrix(s->as32RotPos[p], Matrix4f());
    set_viewport(window, v.fViewX, v.fViewY, v.fViewW, v.fViewH);
    draw_indices(GL_LINE_LOOP, 4, 0);
}

void draw_outlines(wjFISH_SAHDER_S* s, const wjEGL_INFO_S* window, const wjFISHEYE_ATTR_S& a, bool picture_alone)
{
    // The attribute chooses the outline program; values outside 1..4 draw no outlines.
    const int p = a.s32RangeProgram;
    if (p < 1 || p > 4 || !bind_mesh(s, p, 6))
        return;
    const int n = a.u8ChnNum;
    const int mount = a.s32MountMode;
    glUseProgram(s->au32Program[p]);
    float mount_sign = 1;
    // Program 2 culls back faces for mount 0 (and flips the mount sign to -1), and for other
    // mounts unless there are 9 views.
    if (p == 2) {
        if (mount == 0) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            mount_sign = -1;
        } else if (n != 9) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
        }
    }
    glUniform1f(s->as32Mount[p], mount_sign);
    const wjFISHEYE_VIEW_S& pic = a.astView[a.u8PictureChn];
    // Outlines on a round picture go where the picture's circle is drawn.
    const bool round = pic.s32Model == 0 || pic.s32Model == 4 || pic.s32Model == 5;
    if (picture_alone)
        round ? square_viewport(window, 0, 0, 1, 1) : whole_window(window);
    else if (round)
        square_viewport(window, pic.fViewX, pic.fViewY, pic.fViewW, pic.fViewH);
    else
        set_viewport(window, pic.fViewX, pic.fViewY, pic.fViewW, pic.fViewH);
    for (int j = 0; j < n; ++j) {
        const wjFISHEYE_VIEW_S& v = a.astView[j];
        // Only views of model 0 get an outline on the picture.
        if (v.s32Model != 0)
            continue;
        Pipeline pipe;
        WJ_FISH_ROTMATRIX_RANGE(&pipe, &v.stRoam, mount, p);
        set_matrix(s->as32RotPos[p], pipe.GetWorldTrans());
        glUniform4fv(s->as32Color[p], 1, g_vColor[j]);
        // A zoom of zero or less is sent as 1.
        glUniform1f(s->as32K[p], v.stRoam.fZoom > 0 ? v.stRoam.fZoom : 1.f);
        glUniform1f(s->as32RangeType[p], n == 9 ? 1.f : 0.f);
        const bool highlighted = j == a.u8HighlightChn;
        // The index buffer holds four outline sets, chosen by byte offset: with 9 views 9600 or,
        // when highlighted, 14400; otherwise 0 or 4800 when highlighted.
        const size_t offset = n == 9 ? (highlighted ? 14400 : 9600) : (highlighted ? 4800 : 0);
        draw_indices(GL_TRIANGLES, WJ_FISH_RANGE_SET, offset);
    }
    // Culling is switched off again so later draws are not affected.
    glDisable(GL_CULL_FACE);
}

}  // namespace

// Fills the world transform, the texture rotation and the orthographic box for the view in d and
// returns the zoom for the shader. While a transition runs, each value is blended from stCur to
// stTarget by fK; otherwise stCur alone is used. Models outside 0..5 return early with the
// pipeline's scale, rotation and projection left untouched.
float WJ_FISH_ROTMATRIX(Pipeline* pipe, Matrix4f* tex, wjFISHEYE_DYNAMIC_S* d, int mount,
                        const wjFISHEYE_INITANGLE_S* init, bool* cull, float aspect)
{
    const wjFISHEYE_VIEW_S& c = d->stCur;
    const wjFISHEYE_VIEW_S& t = d->stTarget;
    const float k = d->bActive ? d->fK : 0.f;
    const float pan = lerp(c.stRoam.fPan, t.stRoam.fPan, k);
    const float tilt = lerp(c.stRoam.fTilt, t.stRoam.fTilt, k);
    float zoom = lerp(c.stRoam.fZoom, t.stRoam.fZoom, k);
    float base = lerp(c.fBaseAngle, t.fBaseAngle, k);
    wjOrthoProjInfo_S box = {lerp(c.fLeft, t.fLeft, k),   lerp(c.fRight, t.fRight, k), lerp(c.fBottom, t.fBottom, k),
                             lerp(c.fTop, t.fTop, k),     d->bActive ? -10.f : c.fNear, d->bActive ? 100.f : c.fFar};
    const float init_angle = init ? init->fAngle : 0.f;
    if (cull)
        *cull = false;
    // Camera and position are reset on every call because the same Pipeline can be passed again
    // for a second draw.
    pipe->SetCamera(Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 1, 0));
    pipe->WorldPos(0, 0, 0);
    tex->InitIdentity();
    // Mounts 0 and 1 use the upright rotations below; other mounts take separate branches.
    const bool upright = mount == 0 || mount == 1;
    switch (c.s32Model) {
    case 0:
    case 1:
    case 5:
        pipe->Scale(zoom);
        if (upright) {
            pipe->Rotate(base, 0, 0);
            tex->InitRotateTransform(0, tilt, pan);
        } else if (c.s32Model == 0) {
            pipe->Rotate(0, 0, 0);
            tex->InitRotateTransform(pan, tilt, init_angle - 90 - (mount == 3 ? pan / 2 : 0));
        } else {
            pipe->Rotate(180, 0, 0);
            tex->InitRotateTransform(0, tilt, init_angle);
        }
        break;
    case 2:
        pipe->Scale(1);
        pipe->Rotate(base, 0, 0);
        tex->InitRotateTransform(0, tilt, -pan);
        break;
    case 3:
        if (!d->bActive) {
            // Tilting down bends the panorama into the flat picture.
            float k3 = tilt / -40;
            k3 = k3 < 0 ? 0 : (k3 > 1 ? 1 : k3);
            d->fK = k3;
            zoom = tilt * -3 / 40 + 1;
            box = {lerp(c.fLeft, t.fLeft, k3),  lerp(c.fRight, t.fRight, k3), lerp(c.fBottom, t.fBottom, k3),
                   lerp(c.fTop, t.fTop, k3),    lerp(c.fNear, t.fNear, k3),   lerp(c.fFar, t.fFar, k3)};
            base = lerp(c.fBaseAngle, t.fBaseAngle, k3);
        }
        pipe->Rotate(base, 0, 0);
        tex->InitRotateTransform(0, 0, pan);
        break;
    case 4:
        if (mount == 0) {
            pipe->Rotate(base - tilt, pan, 0);
            tex->InitRotateTransform(0, 0, init_angle);
        } else if (mount == 1) {
            pipe->Rotate(base - tilt, 0, 0);
            tex->InitRotateTransform(0, 0, pan);
            // The back-face culling request holds only until bStarted is set.
            if (cull)
                *cull = !d->bStarted;
        } else if (mount == 2) {
            pipe->Rotate(base - tilt, 0, 0);
            tex->InitRotateTransform(180, 0, -pan);
            if (cull)
                *cull = !d->bStarted;
        } else {
            pipe->Rotate(base - tilt, pan, 0);
            tex->InitRotateTransform(0, 0, init_angle - pan / 2);
        }
        break;
    default:
        return zoom;
    }
    // Non-finite or non-positive aspects leave the box as it is.
    if ((c.s32Model == 0 || c.s32Model == 4 || c.s32Model == 5) && aspect > 0 && std::isfinite(aspect)) {
        // Views of the sphere keep their shape in a viewport that is not
        // square: the box grows along the longer side, so that the unit
        // square lands on the largest centred square. Panoramas and the
        // cylinder fill the viewport.
        if (aspect > 1) {
            // With aspect 2 a box of -1..1 widens to -2..2, so the unit square takes the middle
            // half of the width.
            box.l *= aspect;
            box.r *= aspect;
        } else {
            box.b /= aspect;
            box.t /= aspect;
        }
    }
    pipe->SetOrthographicProj(box);
    return zoom;
}

// Sets only the scale, the position and the rotation of an outline on the picture; camera and
// projection keep the values of a new Pipeline. The angle order differs by program and mount:
// program 2 turns by 180 for mounts other than 0, and program 3 or mounts 2 and 3 lay the outline
// with a fixed -90 roll.
void WJ_FISH_ROTMATRIX_RANGE(Pipeline* pipe, const wjFISH_ROAM_PARA_S* roam, int mount, int range_program)
{
    pipe->Scale(1);
    pipe->WorldPos(0, 0, 0);
    const float pan = roam->fPan, tilt = roam->fTilt;
    if (range_program == 2)
        pipe->Rotate(mount == 0 ? 0.f : 180.f, tilt, pan + (mount != 0 ? 180.f : 0.f));
    else if (range_program == 3 || mount == 2 || mount == 3)
        pipe->Rotate(pan, -tilt, -90);
    else
        pipe->Rotate(0, tilt, mount == 1 ? -pan : pan);
}

// A frame runs in this order: clear, hide the range once idle, find the selected view, and draw
// the init-angle view instead of everything else when it is enabled. Otherwise each view is drawn,
// or only the selected view across the whole window. Borders and outlines follow, and the snapshot
// is taken last.
void WJ_FISH_Render(wjFISH_SAHDER_S* s, const wjEGL_INFO_S* window, wjFISHEYE_ATTR_S* a,
                    const wjFISHEYE_INITANGLE_S* init, const wjIMAGE_S* in, wjFISH_OUT_INFO_S* out,
                    const FishFrameContext& ctx)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    // With range_show_ms 3000, the range hides once 3 seconds have passed since stLastMove.
    if (a->bShowRange && seconds_between(a->stLastMove, ctx.now) * 1000.0 > ctx.range_show_ms)
        a->bShowRange = 0;
    const int p = WJ_FISH_PROGRAM_CORRECT;
    // The view count is capped at WJ_FISH_MAX_VIEWS so astView is not read past its end.
    const int n = a->u8ChnNum < WJ_FISH_MAX_VIEWS ? a->u8ChnNum : WJ_FISH_MAX_VIEWS;
    int selected = -1;
    // Only the first selected view counts.
    for (int i = 0; i < n && selected < 0; ++i)
        if (a->astView[i].bSelect)
            selected = i;

    // The init-angle view replaces the whole frame and still gives a snapshot when one is asked.
    if (init && init->bEnable) {
        bind_picture(s, in);
        FISH_Render_InitAngle(s, window, init);
        finish_frame(window, out, ctx);
        return;
    }
    if (bind_mesh(s, p, 5)) {
        glUseProgram(s->au32Program[p]);
        bind_picture(s, in);
        for (int i = 0; i < n; ++i) {
            if (selected >= 0 && i != selected)
                continue;
            // stDynamic is one record shared by all views. Each call loads view i into it unless a
            // transition runs, and then every drawn view advances k by 0.02.
            fishStepTransition(a, i);
            wjFISHEYE_DYNAMIC_S& d = a->stDynamic;
            const wjFISHEYE_VIEW_S& v = a->astView[i];
            const int type = a->s32CombType;
            // The shape of the viewport the view goes into.
            float aspect = 1;
            // Types 4 and 17 keep aspect 1, since they draw two half panoramas below.
            if (type != 4 && type != 17) {
                // A selected view fills the window, so its shape is the window's.
                const float vw = (selected >= 0 ? 1.f : v.fViewW) * static_cast<float>(window->s32Width);
                const float vh = (selected >= 0 ? 1.f : v.fViewH) * static_cast<float>(window->s32Height);
                if (vw > 0 && vh > 0)
                    aspect = vw / vh;
            }
            Pipeline pipe;
            Matrix4f tex;
            bool cull = false;
            const float zoom = WJ_FISH_ROTMATRIX(&pipe, &tex, &d, a->s32MountMode, init, &cull, aspect);
            if (cull) {
                glEnable(GL_CULL_FACE);
                glCullFace(GL_BACK);
            } else {
                glDisable(GL_CULL_FACE);
            }
            const float k = d.bActive ? d.fK : 0.f;
            // The shader gets the current model, the target model, the blend k (0 without a
            // transition) and the zoom.
            glUniform4f(s->s32Vec4Para, static_cast<float>(d.stCur.s32Model), static_cast<float>(d.stTarget.s32Model),
                        k, zoom);
            glUniform1f(s->s32MountMode, (a->s32MountMode != 0 || d.stCur.s32Model == 5) ? 1.f : 0.f);
            set_matrix(s->s32RotText, tex);
            if (type == 4 || type == 17) {
                // Two half panoramas, the second turned by 180 degrees.
                glUniform1f(s->s32CylindPara, 2);
                set_matrix(s->as32RotPos[p], pipe.GetWVOrthoPTrans());
                set_viewport(window, 0, 0, 1, 0.5f);
                draw_indices(GL_TRIANGLES, WJ_FISH_GRID_INDICES, 0);
                // A copy, so the shared transition state is not changed by the 180 degree turn.
                wjFISHEYE_DYNAMIC_S turned = d;
                turned.stCur.stRoam.fPan += 180;
                turned.stTarget.stRoam.fPan += 180;
                Matrix4f tex2;
                // No cull pointer is passed, so the culling chosen for the first half stays on for
                // the second.
                WJ_FISH_ROTMATRIX(&pipe, &tex2, &turned, a->s32MountMode, init, nullptr);
                set_matrix(s->s32RotText, tex2);
                // GL viewports count y from the bottom, so this second half goes in the upper half
                // and the first in the lower half.
                set_viewport(window, 0, 0.5f, 1, 0.5f);
                draw_indices(GL_TRIANGLES, WJ_FISH_GRID_INDICES, 0);
            } else {
                glUniform1f(s->s32CylindPara, 1);
                set_matrix(s->as32RotPos[p], pipe.GetWVOrthoPTrans());
                if (selected >= 0)
                    whole_window(window);
                else
                    set_viewport(window, v.fViewX, v.fViewY, v.fViewW, v.fViewH);
                draw_indices(GL_TRIANGLES, WJ_FISH_DRAW_INDICES, 0);
            }
            glDisable(GL_CULL_FACE);
        }
    }

    const int hl = a->u8HighlightChn, pic = a->u8PictureChn;
    // A border goes around the highlighted view only when it is not the picture view, no view is
    // selected, and either the range is enabled or there are 4 views.
    if (a->bShowRange && hl < n && hl != pic && selected < 0 && (a->bRangeEnable || n == 4))
        draw_border(s, window, *a, hl);
    // Outlines lie on the picture view; they fill the window when that view is the selected one.
    if (a->bShowRange && a->bRangeEnable && pic < n && (selected < 0 || selected == pic))
        draw_outlines(s, window, *a, selected == pic);
    glUseProgram(0);
    finish_frame(window, out, ctx);
}

void WJ_FISH_Flip(wjFISH_SAHDER_S* s, const wjEGL_INFO_S* window, const wjFISHEYE_ATTR_S* a, const wjIMAGE_S* in,
                  wjFISH_OUT_INFO_S* out, const FishFrameContext& ctx)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    const int p = WJ_FISH_PROGRAM_PLAIN;
    // The flag lives in the correction object, so the message appears once per object.
    if (!s->bLocationsLogged) {
        // Once per correction object, not every frame.
        std::printf("(s32Location[0],s32Location[1]) is (%d,%d)\n", s->as32Map[p], s->as32Postion[p]);
        s->bLocationsLogged = 1;
    }
    float zoom = 1, pan = 0, tilt = 0;
    // The last view's roam moves the plain picture; without valid views it stays unzoomed and
    // centred.
    if (a && a->u8ChnNum > 0 && a->u8ChnNum <= WJ_FISH_MAX_VIEWS) {
        const wjFISH_ROAM_PARA_S& r = a->astView[a->u8ChnNum - 1].stRoam;
        zoom = r.fZoom;
        pan = r.fPan;
        tilt = r.fTilt;
    }
    draw_plain(s, window, in, zoom, pan, tilt);
    glUseProgram(0);
    finish_frame(window, out, ctx);
}

// Draws one fixed view of model 5 with zoom 1 and base angle 180, using the mount from
// init->s32State and the init angle, into a rectangle given in window pixels.
void FISH_Render_InitAngle(wjFISH_SAHDER_S* s, const wjEGL_INFO_S* window, const wjFISHEYE_INITANGLE_S* init)
{
    const int p = WJ_FISH_PROGRAM_CORRECT;
    if (!init || !bind_mesh(s, p, 5))
        return;
    wjFISHEYE_DYNAMIC_S d;
    // Zeroed so the transition is inactive and k is 0, with stTarget equal to stCur.
    std::memset(&d, 0, sizeof(d));
    wjFISHEYE_VIEW_S& v = d.stCur;
    v.s32Model = 5;
    v.stRoam.fZoom = 1;
    v.fLeft = -1; v.fRight = 1; v.fBottom = -1; v.fTop = 1; v.fNear = -10; v.fFar = 100;
    v.fBaseAngle = 180;
    d.stTarget = v;
    Pipeline pipe;
    Matrix4f tex;
    const float aspect = init->fWidth > 0 && init->fHeight > 0 ? init->fWidth / init->fHeight : 1.f;
    const float zoom = WJ_FISH_ROTMATRIX(&pipe, &tex, &d, init->s32State, init, nullptr, aspect);
    glUseProgram(s->au32Program[p]);
    glUniform4f(s->s32Vec4Para, 5, 5, 0, zoom);
    glUniform1f(s->s32MountMode, 1);
    glUniform1f(s->s32CylindPara, 1);
    set_matrix(s->as32RotPos[p], pipe.GetWVOrthoPTrans());
    set_matrix(s->s32RotText, tex);
    // init's y is measured from the top of the window. For a height of 1080 with fY 100 and
    // fHeight 200, the viewport's bottom edge is at 780.
    glViewport(round_px(init->fX) + window->s32X,
               round_px(window->s32Height - init->fY - init->fHeight) + window->s32Y, round_px(init->fWidth),
               round_px(init->fHeight));
    draw_indices(GL_TRIANGLES, WJ_FISH_DRAW_INDICES, 0);
}

void WJ_FISH_Orignal(wjFISH_SAHDER_S* s, const wjEGL_INFO_S* window)
{
    // With no picture, bind_picture binds the correction's own textures without uploading to them
    // and sets no uniforms.
    draw_plain(s, window, nullptr, 1, 0, 0);
    glUseProgram(0);
}
