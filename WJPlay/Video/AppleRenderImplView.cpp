#include "AppleRenderImplView.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "PictureColour.h"
#include "linux/TextRaster.h"

namespace {

// The picture's quad as the fixed-function pipeline places it, its colour
// from the three planes.
const char* const kVertex = R"(#version 120
void main()
{
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
)";

const char* const kFragment = "#version 120\n" WJ_GLSL_YUV_TO_RGB R"(
uniform sampler2D s_textureY;
uniform sampler2D s_textureU;
uniform sampler2D s_textureV;
uniform vec2 chroma_scale;
void main()
{
    vec2 t = gl_TexCoord[0].st;
    vec2 c = t * chroma_scale;
    vec3 samples = vec3(texture2D(s_textureY, t).r, texture2D(s_textureU, c).r, texture2D(s_textureV, c).r);
    gl_FragColor = vec4(yuv_to_rgb(samples), 1.0);
}
)";

std::atomic<bool> g_program_allowed{true};
std::atomic<bool> g_keep_picture_size{false};

}  // namespace

void AppleRenderImplView::AllowProgramForTests(bool allowed)
{
    g_program_allowed = allowed;
}

void AppleRenderImplView::KeepPictureSizeForTests(bool keep)
{
    g_keep_picture_size = keep;
}

std::shared_ptr<AppleRenderImplView> AppleRenderImplView::initParent(void* parent, CBaseRender* render)
{
    std::shared_ptr<AppleRenderImplView> view(new AppleRenderImplView());
    view->m_pBaseRender = render;
    std::weak_ptr<IUIDrawable> self = view;
    view->m_target = CX11ViewTarget::Create(static_cast<Window>(reinterpret_cast<uintptr_t>(parent)),
                                            WJGLProfile::kLegacy, self);
    if (!view->m_target)
        return nullptr;
    return view;
}

std::shared_ptr<AppleRenderImplView> AppleRenderImplView::WithTarget(std::unique_ptr<CGLTarget> target,
                                                                     CBaseRender* render)
{
    if (!target)
        return nullptr;
    std::shared_ptr<AppleRenderImplView> view(new AppleRenderImplView());
    view->m_pBaseRender = render;
    view->m_target = std::move(target);
    return view;
}

AppleRenderImplView::~AppleRenderImplView()
{
    UnInit_();
}

void AppleRenderImplView::Detach()
{
    std::unique_lock<std::mutex> lock(m_view_mutex);
    m_pBaseRender = nullptr;
    // A draw that took the settings before may still be calling the
    // application's draw callback, whose user data goes with the render.
    const std::thread::id self = std::this_thread::get_id();
    m_view_cv.wait(lock, [&] { return !m_bDrawing || m_drawThread == self; });
}

void AppleRenderImplView::UploadedSize(int* width, int* height)
{
    std::lock_guard<std::mutex> lock(m_Mutex);  // uploads happen under it
    *width = m_nTextureWidth;
    *height = m_nTextureHeight;
}

// ------------------------------------------------------------- worker side

bool AppleRenderImplView::Init_(int width, int height)
{
    WJI420Layout layout;
    if (!wj_i420_layout(width, height, &layout))
        return false;
    // The size on show changes with the planes that hold the picture (see
    // Update): a draw meanwhile shows the planes on show at their own size.
    if (width != m_nPicWidth || height != m_nPicHeight) {
        std::lock_guard<std::mutex> lock(m_view_mutex);
        if (m_pBaseRender)
            m_pBaseRender->SetPictureSize(width, height);
    }
    return true;
}

void AppleRenderImplView::ConvertSize(int width, int height, WJRect* region, int* out_w, int* out_h)
{
    *region = WJRect{0, 0, width, height};
    *out_w = width;
    *out_h = height;
    CBaseRender* render = m_pBaseRender;  // alive while it hands us a picture
    const int vw = m_target->Width(), vh = m_target->Height();
    if (!render || vw <= 0 || vh <= 0 || g_keep_picture_size)
        return;
    const WJRenderSnapshot state = render->Snapshot();
    WJRect pic, blt;
    CBaseRender::PicRectAndBltRect(width, height, state, pic, blt, WJRect{0, 0, vw, vh});
    if (pic.Width() <= 0 || pic.Height() <= 0)
        return;
    // A zoom keeps the part shown only, its edges on even pixels so that the
    // chroma planes start and end with it.
    WJRect part{pic.left & ~1, pic.top & ~1, std::min(width, (pic.right + 1) & ~1),
                std::min(height, (pic.bottom + 1) & ~1)};
    if (part.Width() <= 0 || part.Height() <= 0)
        part = WJRect{0, 0, width, height};
    *region = part;
    // Scaling down here, on the render step's thread, costs far less than
    // uploading and drawing every pixel of a large picture that the view
    // shows small; a zoomed part is scaled from the picture's own pixels,
    // so it stays as sharp as the view can show it.
    const long long rw = part.Width(), rh = part.Height();
    // The pixels the view shows across the part kept (a little more than
    // the zoom when its edges were made even), each side on its own: a side
    // the view shows smaller is scaled down to it, a side it shows larger
    // keeps the picture's own pixels (the GL enlarges it). Any size goes:
    // the chroma planes of an odd size are (size + 1) / 2.
    const long long bw = static_cast<long long>(blt.Width()) * rw / pic.Width();
    const long long bh = static_cast<long long>(blt.Height()) * rh / pic.Height();
    *out_w = static_cast<int>(bw > 0 && bw < rw ? bw : rw);
    *out_h = static_cast<int>(bh > 0 && bh < rh ? bh : rh);
}

int AppleRenderImplView::Update(const __WJ_DEC_FRAME_S__* pic)
{
    if (!pic || !pic->y || !pic->u || !pic->v || !Init_(pic->width, pic->height))
        return -1;
    const int w = pic->width, h = pic->height;
    int cw_out, ch_out;
    WJRect region;
    ConvertSize(w, h, &region, &cw_out, &ch_out);
    WJI420Layout l;
    wj_i420_layout(cw_out, ch_out, &l);
    // The planes go into the buffer not on show, without the lock a draw
    // holds while it uploads; only the swap below takes it.
    if (m_back.bytes < l.total) {
        std::free(m_back.data);
        m_back.data = static_cast<uint8_t*>(std::malloc(l.total));
        m_back.bytes = m_back.data ? l.total : 0;
    }
    if (!m_back.data)
        return -1;
    __WJ_DEC_FRAME_S__& d = m_back.desc;
    d = *pic;
    // The copy keeps the matrix of the picture it came from, whatever its size.
    d.matrix = wj_picture_matrix(*pic);
    d.y = m_back.data;
    d.u = d.y + l.y_bytes;
    d.v = d.u + l.chroma_bytes;
    d.width = cw_out;
    d.height = ch_out;
    d.y_stride = cw_out;
    d.uv_stride = l.chroma_width;
    m_back.region = region;
    // The part kept, from its first pixel (even, so its chroma starts there).
    const int rw = region.Width(), rh = region.Height();
    const uint8_t* y = pic->y + static_cast<ptrdiff_t>(region.top) * pic->y_stride + region.left;
    const ptrdiff_t chroma = static_cast<ptrdiff_t>(region.top / 2) * pic->uv_stride + region.left / 2;
    const uint8_t* u = pic->u + chroma;
    const uint8_t* v = pic->v + chroma;
    if (cw_out != rw || ch_out != rh)
        libyuv::I420Scale(y, pic->y_stride, u, pic->uv_stride, v, pic->uv_stride, rw, rh, d.y, d.y_stride, d.u,
                          d.uv_stride, d.v, d.uv_stride, cw_out, ch_out, libyuv::kFilterBox);
    else
        libyuv::I420Copy(y, pic->y_stride, u, pic->uv_stride, v, pic->uv_stride, d.y, d.y_stride, d.u, d.uv_stride,
                         d.v, d.uv_stride, rw, rh);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::swap(m_front, m_back);
        m_nPicWidth = w;
        m_nPicHeight = h;
        m_rectRawPic = WJRect{0, 0, w, h};
        m_bFrontFresh = true;
        m_bHasFrameRecevied = true;
    }
    if (CUILoop* loop = CUILoop::Current())
        loop->SetNeedsDisplay(weak_from_this());
    return 0;
}

// ----------------------------------------------------------------- UI side

void AppleRenderImplView::DrawOnUILoop()
{
    bool received;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        received = m_bHasFrameRecevied;
    }
    if (received)
        DrawPicture(true);
}

bool AppleRenderImplView::InitOpenGL_()
{
    glGenTextures(3, m_nTextures);
    for (unsigned texture : m_nTextures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    m_chromaFilter = GL_LINEAR;
    glDisable(GL_DITHER);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_FOG);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClearColor(0, 0, 0, 1);
    m_program = g_program_allowed ? wj_link_program(kVertex, kFragment) : 0;
    if (m_program) {
        glUseProgram(m_program);
        glUniform1i(glGetUniformLocation(m_program, "s_textureY"), 0);
        glUniform1i(glGetUniformLocation(m_program, "s_textureU"), 1);
        glUniform1i(glGetUniformLocation(m_program, "s_textureV"), 2);
        glUseProgram(0);
    }
    m_bIsInitialized = true;
    return true;
}

void AppleRenderImplView::setViewPort(const WJRect& region)
{
    const int fw = m_target->Width(), fh = m_target->Height();
    glViewport(0, 0, fw, fh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const WJRect& a = m_rectAdjustPic;
    const double rw = region.Width(), rh = region.Height();
    if (a.Width() <= 0 || a.Height() <= 0 || rw <= 0 || rh <= 0 || a == region) {
        glOrtho(0, fw, 0, fh, -1, 1);
    } else {
        // The quad spans the part of the picture the textures hold; the view
        // shows the zoomed part of the picture within it.
        const double l = (a.left - region.left) / rw, r = (a.right - region.left) / rw;
        const double t = (a.top - region.top) / rh, b = (a.bottom - region.top) / rh;
        glOrtho(l * fw, r * fw, (1 - b) * fh, (1 - t) * fh, -1, 1);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void AppleRenderImplView::removeAllOsd()
{
    for (TextField& t : m_texts)
        t.shown = false;
}

void AppleRenderImplView::reshape(const WJRect& region)
{
    m_curBounds = WJRect{0, 0, m_target->Width(), m_target->Height()};
    setViewPort(region);
    removeAllOsd();
}

void AppleRenderImplView::UploadPlanes()
{
    const __WJ_DEC_FRAME_S__& d = m_front.desc;
    const int w = d.width, h = d.height;
    if (!m_front.data || w <= 0 || h <= 0)
        return;
    const bool resized = w != m_nTextureWidth || h != m_nTextureHeight;
    if (!m_bFrontFresh && !resized)
        return;  // on the textures already
    m_bFrontFresh = false;
    m_nTextureWidth = w;
    m_nTextureHeight = h;
    m_textureRegion = m_front.region;
    if (!m_program) {
        // No program: R, G, B converted here into the first texture.
        m_rgb.resize(static_cast<size_t>(w) * h * 3);
        wj_picture_to_rgb(d, WJ_RGB_RGB24, m_rgb.data(), w * 3);
        glBindTexture(GL_TEXTURE_2D, m_nTextures[0]);
        if (resized)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, m_rgb.data());
        else
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, m_rgb.data());
        return;
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const uint8_t* planes[3] = {d.y, d.u, d.v};
    for (int i = 0; i < 3; ++i) {
        const int pw = i ? cw : w, ph = i ? ch : h;
        glBindTexture(GL_TEXTURE_2D, m_nTextures[i]);
        if (resized)
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, pw, ph, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
        else
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
    }
    const WJYuvToRgb colour = wj_yuv_to_rgb(d);
    glUseProgram(m_program);
    if (colour.key != m_colourKey) {
        m_colourKey = colour.key;
        wj_set_yuv_to_rgb(glGetUniformLocation(m_program, "yuv_matrix"), glGetUniformLocation(m_program, "yuv_offset"),
                          colour);
    }
    // Chroma texel x / 2 under picture pixel x, also for odd sizes.
    glUniform2f(glGetUniformLocation(m_program, "chroma_scale"), static_cast<float>(w) / static_cast<float>(2 * cw),
                static_cast<float>(h) / static_cast<float>(2 * ch));
    glUseProgram(0);
}

void AppleRenderImplView::DrawQuad(int left, int top, bool magnified)
{
    const float W = static_cast<float>(m_target->Width()), H = static_cast<float>(m_target->Height());
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    if (m_program) {
        // Drawn at its size or smaller, a pixel takes the chroma of its own
        // pair, as a conversion on the CPU gives it; enlarged, chroma is
        // interpolated like luma.
        const int filter = magnified ? GL_LINEAR : GL_NEAREST;
        for (int i = 2; i >= 0; --i) {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + i));
            glBindTexture(GL_TEXTURE_2D, m_nTextures[i]);
            if (i > 0 && filter != m_chromaFilter) {
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
            }
        }
        m_chromaFilter = filter;
        glUseProgram(m_program);
    } else {
        glBindTexture(GL_TEXTURE_2D, m_nTextures[0]);
    }
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 1);
    glVertex2f(l, t);
    glTexCoord2f(0, 0);
    glVertex2f(l, H - t);
    glTexCoord2f(1, 0);
    glVertex2f(W - l, H - t);
    glTexCoord2f(1, 1);
    glVertex2f(W - l, t);
    glEnd();
    if (m_program)
        glUseProgram(0);  // the draw callback and the texts draw fixed-function
}

void AppleRenderImplView::DrawUserCallback(const WJRenderSnapshot& state, int left, int top)
{
    if (!state.draw_callback)
        return;
    glBindTexture(GL_TEXTURE_2D, 0);
    state.draw_callback(eglGetCurrentContext(), static_cast<unsigned>(m_target->Width()),
                        static_cast<unsigned>(m_target->Height()), state.draw_user, static_cast<unsigned>(left),
                        static_cast<unsigned>(top));
}

void AppleRenderImplView::DrawText(const WJRenderSnapshot& state)
{
    // Texts are placed in view points from the lower left corner, whatever
    // the zoom: draw them in a projection of the whole view.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, m_target->Width(), 0, m_target->Height(), -1, 1);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i = 0; i < WJ_OSD_COUNT; ++i) {
        TextField& field = m_texts[i];
        if (!state.present[i]) {
            field.shown = false;
            continue;
        }
        const __osd_info_t& item = state.texts[i];
        const int w = item.right - item.left, h = item.bottom - item.top;
        if (w <= 0 || h <= 0)
            continue;
        // A text whose content, font, size or colour changed is made again.
        std::string key(reinterpret_cast<const char*>(&item), sizeof(item));
        if (field.key != key || !field.texture) {
            WJTextBitmap bitmap;
            if (!CTextRaster::Instance().Render(item.text, item.font_name, item.font_size, w, h, &bitmap))
                continue;
            if (!field.texture)
                glGenTextures(1, &field.texture);
            glBindTexture(GL_TEXTURE_2D, field.texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, bitmap.width, bitmap.height, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                         bitmap.alpha.data());
            field.key = std::move(key);
            field.width = bitmap.width;
            field.height = bitmap.height;
        }
        field.shown = true;
        const float l = static_cast<float>(item.left), b = static_cast<float>(item.top);
        const float r = l + static_cast<float>(field.width), t = b + static_cast<float>(field.height);
        glBindTexture(GL_TEXTURE_2D, field.texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(item.red / 255.f, item.green / 255.f, item.blue / 255.f, 1.f);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 1);
        glVertex2f(l, b);
        glTexCoord2f(0, 0);
        glVertex2f(l, t);
        glTexCoord2f(1, 0);
        glVertex2f(r, t);
        glTexCoord2f(1, 1);
        glVertex2f(r, b);
        glEnd();
    }
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void AppleRenderImplView::DrawPicture(bool)
{
    // The render's settings are copied under the view's lock; the draw
    // itself, the draw callback included, runs under the target's lock only,
    // so the callback may call back into its play instance.
    WJRenderSnapshot state;
    {
        std::lock_guard<std::mutex> lock(m_view_mutex);
        if (!m_pBaseRender)
            return;
        state = m_pBaseRender->Snapshot();
        m_bDrawing = true;
        m_drawThread = std::this_thread::get_id();
    }
    // Whatever way the draw ends, a detach waiting for it goes on.
    struct DrawEnd {
        AppleRenderImplView* view;
        ~DrawEnd()
        {
            {
                std::lock_guard<std::mutex> lock(view->m_view_mutex);
                view->m_bDrawing = false;
                view->m_drawThread = std::thread::id();
            }
            view->m_view_cv.notify_all();
        }
    } draw_end{this};
    if (!m_target->Alive() || !m_target->Lock())
        return;
    if (!m_target->SizeKnown()) {
        // Drawn once the window's new size is known (the target asks).
        m_target->Unlock();
        return;
    }
    if (!m_bIsInitialized)
        InitOpenGL_();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    int pic_w, pic_h, tex_w, tex_h;
    const WJRect was_region = m_textureRegion;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pic_w = m_nPicWidth;
        pic_h = m_nPicHeight;
        UploadPlanes();
        tex_w = m_nTextureWidth;
        tex_h = m_nTextureHeight;
    }
    const WJRect region = m_textureRegion;

    if (m_curBounds.Width() != m_target->Width() || m_curBounds.Height() != m_target->Height()) {
        reshape(region);
        // The picture was converted for the old size: the render step hands
        // it over again.
        std::lock_guard<std::mutex> lock(m_view_mutex);
        if (m_pBaseRender)
            m_pBaseRender->MarkRedraw();
    }
    const WJRect view{0, 0, m_target->Width(), m_target->Height()};
    WJRect pic, blt;
    CBaseRender::PicRectAndBltRect(pic_w, pic_h, state, pic, blt, view);
    // The zoom applies to this very picture, within the part the textures
    // hold (converted for a zoom of a moment ago, the render step hands the
    // picture again for this one: a zoom changed asks for it).
    if (pic != m_rectAdjustPic || region != was_region) {
        m_rectAdjustPic = pic;
        setViewPort(region);
    }
    // Enlarged: more view pixels than texels across the part of the picture shown.
    const long long rw = region.Width(), rh = region.Height();
    const bool magnified = pic.Width() > 0 && pic.Height() > 0 && tex_w > 0 && tex_h > 0 &&
                           (static_cast<long long>(blt.Width()) * rw > static_cast<long long>(tex_w) * pic.Width() ||
                            static_cast<long long>(blt.Height()) * rh > static_cast<long long>(tex_h) * pic.Height());
    if (pic_w > 0 && pic_h > 0)
        DrawQuad(blt.left, blt.top, magnified);
    DrawUserCallback(state, blt.left, blt.top);
    DrawText(state);
    m_target->Present();
    m_target->Unlock();
}

void AppleRenderImplView::UnInit_()
{
    if (m_target && m_target->Lock()) {
        if (m_bIsInitialized)
            glDeleteTextures(3, m_nTextures);
        if (m_program)
            glDeleteProgram(m_program);
        for (TextField& t : m_texts)
            if (t.texture)
                glDeleteTextures(1, &t.texture);
        m_target->Unlock();
    }
    m_target.reset();
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::free(m_front.data);
    std::free(m_back.data);
    m_front = Planes();
    m_back = Planes();
    m_bHasFrameRecevied = false;
    m_bIsInitialized = false;
}
