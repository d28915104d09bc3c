#include "AppleRenderImplView.h"

#include <EGL/egl.h>
#include <GL/gl.h>
#include <libyuv.h>

#include <cstdlib>
#include <cstring>

#include "linux/TextRaster.h"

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

// ------------------------------------------------------------- worker side

bool AppleRenderImplView::Init_(int width, int height, int y_stride)
{
    if (width <= 0 || height <= 0)
        return false;
    WJI420Layout layout;
    if (!wj_i420_layout(width, height, &layout))
        return false;
    if (width != m_nPicWidth || height != m_nPicHeight) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_nPicWidth = width;
            m_nPicHeight = height;
            m_rectRawPic = WJRect{0, 0, width, height};
        }
        std::lock_guard<std::mutex> lock(m_view_mutex);
        if (m_pBaseRender)
            m_pBaseRender->SetPictureSize(width, height);
    }
    // The packed copy also holds a picture scaled down for the view.
    if (y_stride != width || m_nPixelsTempBytes < layout.total) {
        if (m_nPixelsTempBytes < layout.total) {
            std::free(m_pPixelsTemp);
            m_pPixelsTemp = static_cast<uint8_t*>(std::malloc(layout.total));
            m_nPixelsTempBytes = m_pPixelsTemp ? layout.total : 0;
        }
        if (!m_pPixelsTemp && y_stride != width)
            return false;
    }
    return true;
}

void AppleRenderImplView::ConvertSize(int width, int height, int* out_w, int* out_h)
{
    *out_w = width;
    *out_h = height;
    CBaseRender* render = m_pBaseRender;  // alive while it hands us a picture
    const int vw = m_target->Width(), vh = m_target->Height();
    if (!render || vw <= 0 || vh <= 0)
        return;
    const WJRenderSnapshot state = render->Snapshot();
    if (state.view_area_active)
        return;  // a zoom wants every pixel
    WJRect pic, blt;
    CBaseRender::PicRectAndBltRect(width, height, state, pic, blt, WJRect{0, 0, vw, vh});
    // Scaling down here costs far less than converting and uploading every
    // pixel of a large picture that the view shows small.
    const int bw = (blt.Width() + 1) & ~1, bh = (blt.Height() + 1) & ~1;
    if (bw > 0 && bh > 0 && bw < width && bh < height) {
        *out_w = bw;
        *out_h = bh;
    }
}

int AppleRenderImplView::Update(const __WJ_DEC_FRAME_S__* pic)
{
    if (!pic || !pic->y || !pic->u || !pic->v || !Init_(pic->width, pic->height, pic->y_stride))
        return -1;
    const int w = pic->width, h = pic->height;
    int cw_out, ch_out;
    ConvertSize(w, h, &cw_out, &ch_out);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const size_t need = static_cast<size_t>(cw_out) * ch_out * 4;
        if (m_nPixelsBytes < need) {
            std::free(m_pPixels);
            m_pPixels = static_cast<uint8_t*>(std::malloc(need));
            m_nPixelsBytes = m_pPixels ? need : 0;
        }
        if (!m_pPixels)
            return -1;
        // The copy keeps the matrix of the picture it came from, whatever its size.
        __WJ_DEC_FRAME_S__ src = *pic;
        src.matrix = wj_picture_matrix(*pic);
        if (cw_out != w || ch_out != h || pic->y_stride != w) {
            // Scaled down, or packed when the rows are wider: then converted.
            WJI420Layout l;
            wj_i420_layout(cw_out, ch_out, &l);
            uint8_t* y = m_pPixelsTemp;
            uint8_t* u = y + l.y_bytes;
            uint8_t* v = u + l.chroma_bytes;
            if (cw_out != w || ch_out != h)
                libyuv::I420Scale(pic->y, pic->y_stride, pic->u, pic->uv_stride, pic->v, pic->uv_stride, w, h, y,
                                  cw_out, u, l.chroma_width, v, l.chroma_width, cw_out, ch_out, libyuv::kFilterBox);
            else
                libyuv::I420Copy(pic->y, pic->y_stride, pic->u, pic->uv_stride, pic->v, pic->uv_stride, y, w, u,
                                 l.chroma_width, v, l.chroma_width, w, h);
            src.y = y;
            src.u = u;
            src.v = v;
            src.width = cw_out;
            src.height = ch_out;
            src.y_stride = cw_out;
            src.uv_stride = l.chroma_width;
        }
        wj_picture_to_rgb(src, WJ_RGB_RGB24, m_pPixels, cw_out * 3);
        m_nPixelsWidth = cw_out;
        m_nPixelsHeight = ch_out;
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
    glGenTextures(1, &m_nTexture);
    glBindTexture(GL_TEXTURE_2D, m_nTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glDisable(GL_DITHER);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_FOG);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClearColor(0, 0, 0, 1);
    m_bIsInitialized = true;
    return true;
}

void AppleRenderImplView::setViewPort(int pic_w, int pic_h)
{
    const int fw = m_target->Width(), fh = m_target->Height();
    glViewport(0, 0, fw, fh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const WJRect& a = m_rectAdjustPic;
    const double pw = pic_w, ph = pic_h;
    if (a.Width() <= 0 || a.Height() <= 0 || pw <= 0 || ph <= 0) {
        glOrtho(0, fw, 0, fh, -1, 1);
    } else {
        // Crops the drawn view to the zoomed part of the picture.
        glOrtho(a.left / pw * fw, a.right / pw * fw, (1 - a.bottom / ph) * fh, (1 - a.top / ph) * fh, -1, 1);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void AppleRenderImplView::removeAllOsd()
{
    for (TextField& t : m_texts)
        t.shown = false;
}

void AppleRenderImplView::reshape(int pic_w, int pic_h)
{
    m_curBounds = WJRect{0, 0, m_target->Width(), m_target->Height()};
    setViewPort(pic_w, pic_h);
    removeAllOsd();
}

void AppleRenderImplView::DrawQuad(int left, int top)
{
    const float W = static_cast<float>(m_target->Width()), H = static_cast<float>(m_target->Height());
    const float l = static_cast<float>(left), t = static_cast<float>(top);
    glBindTexture(GL_TEXTURE_2D, m_nTexture);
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
    if (!m_bIsInitialized)
        InitOpenGL_();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    int pic_w, pic_h;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pic_w = m_nPicWidth;
        pic_h = m_nPicHeight;
        const int tw = m_nPixelsWidth, th = m_nPixelsHeight;
        if (m_pPixels && tw > 0 && th > 0) {
            glBindTexture(GL_TEXTURE_2D, m_nTexture);
            if (tw != m_nTextureWidth || th != m_nTextureHeight) {
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, m_pPixels);
                m_nTextureWidth = tw;
                m_nTextureHeight = th;
            } else {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tw, th, GL_RGB, GL_UNSIGNED_BYTE, m_pPixels);
            }
        }
    }

    if (m_curBounds.Width() != m_target->Width() || m_curBounds.Height() != m_target->Height()) {
        reshape(pic_w, pic_h);
        // The picture was converted for the old size: the render step hands
        // it over again.
        std::lock_guard<std::mutex> lock(m_view_mutex);
        if (m_pBaseRender)
            m_pBaseRender->MarkRedraw();
    }
    const WJRect view{0, 0, m_target->Width(), m_target->Height()};
    WJRect pic, blt;
    CBaseRender::PicRectAndBltRect(pic_w, pic_h, state, pic, blt, view);
    // The zoom applies to this very picture.
    if (pic != m_rectAdjustPic) {
        m_rectAdjustPic = pic;
        setViewPort(pic_w, pic_h);
    }
    if (pic_w > 0 && pic_h > 0)
        DrawQuad(blt.left, blt.top);
    DrawUserCallback(state, blt.left, blt.top);
    DrawText(state);
    m_target->Present();
    m_target->Unlock();
}

void AppleRenderImplView::UnInit_()
{
    if (m_target && m_target->Lock()) {
        if (m_nTexture)
            glDeleteTextures(1, &m_nTexture);
        for (TextField& t : m_texts)
            if (t.texture)
                glDeleteTextures(1, &t.texture);
        m_target->Unlock();
    }
    m_target.reset();
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::free(m_pPixels);
    std::free(m_pPixelsTemp);
    m_pPixels = m_pPixelsTemp = nullptr;
    m_bHasFrameRecevied = false;
    m_bIsInitialized = false;
}
