/*
 * Draws decoded YUV pictures into a CGLTarget, which is either an X11 child window or a target it
 * was given, and draws lines, rectangles and RGBA overlay pictures from inside the render's
 * primitive callback. Update runs on the caller's thread: it locks the target, uploads the three
 * planes, then either hands them to a fisheye stage made by the process-wide factory or draws them
 * with the YUV shader, using a viewport and transform derived from the render's snapshot, and
 * presents. DrawOnUILoop, called by the UI loop on expose, redraws the last uploaded picture. GL
 * work happens with the target locked, and Detach and ReleaseGL use that lock to wait out a draw
 * in progress.
 */
#include "MacRenderImplView.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Atomic so the factory may be set from any thread while views read it in FishSetMode.
std::atomic<WJMacFisheyeFactory> g_fisheye_factory{nullptr};

float clamp01(float v)
{
    // A NaN passes through unchanged, which is why the alpha callers reject NaN first.
    return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}

}  // namespace

void MacRenderImplView::SetFisheyeFactory(WJMacFisheyeFactory factory)
{
    g_fisheye_factory = factory;
}

MacRenderImplView::MacRenderImplView(CBaseRender* render) : base_render_(render)
{
    // Overlay textures always blend.
    for (wj_texture& t : texture_rgba_)
        t.enable_blend_ = true;
}

std::shared_ptr<MacRenderImplView> MacRenderImplView::initParent(void* parent, CBaseRender* render)
{
    std::shared_ptr<MacRenderImplView> view(new MacRenderImplView(render));
    // Passed as a weak handle: the view owns the target, so a strong handle back would keep both
    // alive.
    std::weak_ptr<IUIDrawable> self = view;
    // The opaque parent carries the X window id as an integer.
    view->m_target = CX11ViewTarget::Create(static_cast<Window>(reinterpret_cast<uintptr_t>(parent)),
                                            WJGLProfile::kCore32, self);
    if (!view->m_target)
        return nullptr;
    // reshape sets the frame size and init_over_; until then Update draws nothing.
    view->reshape();
    return view;
}

std::shared_ptr<MacRenderImplView> MacRenderImplView::WithTarget(std::unique_ptr<CGLTarget> target,
                                                                 CBaseRender* render)
{
    if (!target)
        return nullptr;
    std::shared_ptr<MacRenderImplView> view(new MacRenderImplView(render));
    view->m_target = std::move(target);
    view->reshape();
    return view;
}

MacRenderImplView::~MacRenderImplView()
{
    // GL objects are released while the target still exists to be locked.
    ReleaseGL();
    m_target.reset();
}

void MacRenderImplView::ReleaseGL()
{
    // Without a lockable target, nothing is released here and the drawn size is kept.
    if (!m_target || !m_target->Lock())
        return;
    m_fish_handle.reset();
    texture_yuv_.release();
    texture_normal_.release();
    for (wj_texture& t : texture_rgba_)
        t.release();
    shader_yuv_.release();
    shader_normal_.release();
    shader_rgba_.release();
    // Zeroing the drawn size stops DrawOnUILoop from redrawing from textures that have been
    // released.
    m_drawn_width = m_drawn_height = 0;
    m_target->Unlock();
}

void MacRenderImplView::Detach()
{
    // Set before taking the lock, so a redraw that gets the lock afterwards skips the picture and
    // the callback into base_render_.
    m_detached = true;
    // A redraw in progress holds the target's lock: wait for it to finish.
    // The lock is taken (and let go at once) even when the target is gone.
    if (m_target && m_target->Lock())
        m_target->Unlock();
}

// ------------------------------------------------------------- context

void MacRenderImplView::prepareOpenGL()
{
    if (m_prepared)
        return;
    glDisable(GL_DITHER);
    m_prepared = true;
}

void MacRenderImplView::reshapeWithoutLock()
{
    m_frame_width = m_target->Width();
    m_frame_height = m_target->Height();
    glViewport(0, 0, m_frame_width, m_frame_height);
    // The proportion's viewport is made again for the new size.
    m_viewport_frame_width = -1;
    init_over_ = true;
}

void MacRenderImplView::reshape()
{
    if (!m_target || !m_target->Alive() || !m_target->Lock())
        return;
    prepareOpenGL();
    reshapeWithoutLock();
    m_target->Unlock();
}

void MacRenderImplView::DrawOnUILoop()
{
    if (!m_target || !m_target->Alive() || !m_target->Lock())
        return;
    prepareOpenGL();
    // Reshaping on every redraw gives a resized window its new viewport.
    reshapeWithoutLock();
    // The drawn size is zero before the first picture, after a fisheye frame and after ReleaseGL.
    // In those cases the target is only reshaped and nothing is presented.
    if (!m_detached && m_drawn_width > 0 && m_drawn_height > 0) {
        // The textures still hold the last picture: the window gets it back
        // instead of whatever its back buffer held.
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        DrawUploadedPicture();
        m_target->Present();
    }
    m_target->Unlock();
}

void MacRenderImplView::clearGLContext()
{
    // The stage is reset under the target's lock, as its other calls are. Without a lockable
    // target it is reset all the same.
    if (m_target && m_target->Lock()) {
        m_fish_handle.reset();
        m_target->Unlock();
    } else {
        m_fish_handle.reset();
    }
    // Both modes are cleared so the next fisheye mode starts with a new stage and Init.
    m_last_fisheye_mode = m_current_fisheye_mode = kNoFisheye;
    m_fish_eye_init = false;
}

// ------------------------------------------------------------- fisheye

int MacRenderImplView::FishSetMode(int mode)
{
    // A stage is made only when entering a fisheye mode with none held. A missing factory or a
    // null result gives −1 and leaves the mode unchanged. Returning to kNoFisheye keeps the stage.
    if (mode != kNoFisheye && !m_fish_handle) {
        WJMacFisheyeFactory factory = g_fisheye_factory.load();
        if (factory)
            m_fish_handle = factory();
        if (!m_fish_handle)
            return -1;
        m_fish_eye_init = false;  // a new correction is set up on its first frame
    }
    m_current_fisheye_mode = mode;
    return 0;
}

int MacRenderImplView::FishControl(_FISH_CONTROL_REQ_S_* request)
{
    if (!m_fish_handle || !request)
        return -1;
    // Any non-zero result from the stage becomes −1.
    return m_fish_handle->Control(request) == 0 ? 0 : -1;
}

// --------------------------------------------------------------- frame

void MacRenderImplView::UploadPicture(const __WJ_DEC_FRAME_S__& p)
{
    texture_yuv_.prepare_texture();
    // Chroma planes are half size, rounded up: a width of 1279 gives 640.
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    texture_yuv_.upload_plane(0, GL_RED, p.width, p.height, p.y_stride, p.y);
    texture_yuv_.upload_plane(1, GL_RED, cw, ch, p.uv_stride, p.u);
    texture_yuv_.upload_plane(2, GL_RED, cw, ch, p.uv_stride, p.v);
    texture_yuv_.colour_ = wj_yuv_to_rgb(p);
}

void MacRenderImplView::ApplyViewport(const WJRenderSnapshot& state, int width, int height)
{
    // The viewport is recomputed only when the proportion, the picture size or the frame size
    // changed.
    if (state.proportion == last_video_proportion_ && width == m_viewport_for_width &&
        height == m_viewport_for_height && m_frame_width == m_viewport_frame_width &&
        m_frame_height == m_viewport_frame_height)
        return;
    WJRect pic, blt;
    const WJRect view{0, 0, m_frame_width, m_frame_height};
    CBaseRender::PicRectAndBltRect(width, height, state, pic, blt, view);
    // GL counts rows from the bottom.
    glViewport(blt.left, m_frame_height - blt.bottom, blt.Width(), blt.Height());
    last_video_proportion_ = state.proportion;
    m_viewport_for_width = width;
    m_viewport_for_height = height;
    m_viewport_frame_width = m_frame_width;
    m_viewport_frame_height = m_frame_height;
}

void MacRenderImplView::ApplyTransform(const WJRenderSnapshot& state, int width, int height)
{
    if (state.view_area_counter == last_clip_picture_ && width == m_transform_for_width &&
        height == m_transform_for_height)
        return;
    float* m = texture_yuv_.transform_;
    std::memset(m, 0, sizeof(texture_yuv_.transform_));
    // Starts from the identity matrix, which is kept when no view area applies.
    m[0] = m[5] = m[10] = m[15] = 1.f;
    // The view area is a set of margins cut from the picture's edges; the
    // part left over is scaled to fill the viewport.
    WJRect pic, blt;
    CBaseRender::PicRectAndBltRect(width, height, state, pic, blt, WJRect{0, 0, 1, 1});
    if (state.view_area_active && pic.Width() > 0 && pic.Height() > 0 &&
        (pic.Width() != width || pic.Height() != height)) {
        const double W = width, H = height;
        const double sx = W / pic.Width(), sy = H / pic.Height();
        m[0] = static_cast<float>(sx);
        m[5] = static_cast<float>(sy);
        // For example, with width 100 and pic spanning 20..80: sx = 100/60 ≈ 1.67 and m[12] = 1.67
        // × (100 − 20 − 80)/100 = 0. With pic spanning 0..60 it gives ≈ 0.67.
        m[12] = static_cast<float>(sx * (W - pic.left - pic.right) / W);
        m[13] = static_cast<float>(sy * (pic.top + pic.bottom - H) / H);
    }
    texture_yuv_.transform_changed_ = true;
    last_clip_picture_ = state.view_area_counter;
    m_transform_for_width = width;
    m_transform_for_height = height;
}

int MacRenderImplView::Update(const __WJ_DEC_FRAME_S__* picture)
{
    // A malformed picture gives −1. A dead target or a lock that cannot be taken gives 0 and drops
    // the frame.
    if (!picture || !picture->y || !picture->u || !picture->v || picture->width <= 0 || picture->height <= 0 ||
        picture->y_stride < picture->width || picture->uv_stride < (picture->width + 1) / 2)
        return -1;
    if (!m_target->Alive() || !m_target->Lock())
        return 0;
    if (!init_over_) {
        m_target->Unlock();
        return 0;  // nothing is drawn before the view has a size
    }
    prepareOpenGL();
    // The size is checked on every frame, because the window may have been resized since the last
    // reshape.
    if (m_target->Width() != m_frame_width || m_target->Height() != m_frame_height)
        reshapeWithoutLock();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    UploadPicture(*picture);

    if (m_current_fisheye_mode != kNoFisheye && m_fish_handle) {
        // The correction fills the whole view, and the cached proportion viewport is marked stale.
        glViewport(0, 0, m_frame_width, m_frame_height);
        m_viewport_frame_width = -1;
        bool ok = true;
        // Init runs once per stage. If it fails, m_fish_eye_init stays false so Init is tried
        // again next frame, and this frame presents only the black clear.
        if (!m_fish_eye_init) {
            ok = m_fish_handle->Init(m_current_fisheye_mode) == 0;
            m_fish_eye_init = ok;
            m_last_fisheye_mode = m_current_fisheye_mode;
        } else if (m_current_fisheye_mode != m_last_fisheye_mode) {
            m_fish_handle->SetMode(m_current_fisheye_mode);
            m_last_fisheye_mode = m_current_fisheye_mode;
        }
        // The correction may have used any program: ours set up again.
        shader_yuv_.reset_status_ = shader_normal_.reset_status_ = shader_rgba_.reset_status_ = true;
        if (ok) {
            WJFisheyeFrame frame = {picture,
                                    {texture_yuv_.textures_[0], texture_yuv_.textures_[1], texture_yuv_.textures_[2]},
                                    m_frame_width, m_frame_height};
            m_fish_handle->Draw(frame);
        }
        // Only the correction can show this picture again, and it runs under
        // the render mutex alone: an expose does not redraw it.
        m_drawn_width = m_drawn_height = 0;
        m_target->Present();
        m_target->Unlock();
        return 0;
    }

    // Leaving a fisheye mode resets the shaders and the viewport, which the stage may have
    // changed.
    if (m_current_fisheye_mode != m_last_fisheye_mode) {
        shader_yuv_.reset_status_ = shader_normal_.reset_status_ = shader_rgba_.reset_status_ = true;
        glViewport(0, 0, m_frame_width, m_frame_height);
        m_viewport_frame_width = -1;
        m_last_fisheye_mode = m_current_fisheye_mode;
    }
    base_render_->SetPictureSize(picture->width, picture->height);
    // Remembered so DrawOnUILoop can redraw this picture on expose.
    m_drawn_width = picture->width;
    m_drawn_height = picture->height;
    DrawUploadedPicture();
    m_target->Present();
    m_target->Unlock();
    return 0;
}

void MacRenderImplView::DrawUploadedPicture()
{
    // One snapshot is used so the viewport and the transform agree.
    const WJRenderSnapshot state = base_render_->Snapshot();
    ApplyViewport(state, m_drawn_width, m_drawn_height);
    ApplyTransform(state, m_drawn_width, m_drawn_height);
    shader_yuv_.draw_texture(texture_yuv_);
    // The callback runs after the picture, in the same locked context, so primitives draw on top.
    // InCallback permits primitive calls only during it.
    base_render_->InvokePrimitiveCallback();
}

// ----------------------------------------------------- primitives, overlays

bool MacRenderImplView::InCallback() const
{
    return base_render_ && base_render_->InPrimitiveCallback();
}

int MacRenderImplView::SetColor(const wj_color* color)
{
    if (!color || !InCallback())
        return -1;
    // Only stored; it applies to later primitive draws.
    texture_normal_.r_ = clamp01(color->red);
    texture_normal_.g_ = clamp01(color->green);
    texture_normal_.b_ = clamp01(color->blue);
    return 0;
}

int MacRenderImplView::DrawLine(const wj_rect* rects, int count)
{
    if (!InCallback() || count < 0 || count > kMaxLines || (count > 0 && !rects))
        return -1;
    if (count == 0)
        return 0;
    wj_texture& t = texture_normal_;
    // Each wj_rect is copied as one segment's two endpoints, hence 2 × count vertices.
    std::memcpy(t.point_data_, rects, sizeof(wj_rect) * static_cast<size_t>(count));
    t.point_count_ = static_cast<int>(sizeof(wj_rect)) * count;
    t.vertex_changed_ = true;
    t.enable_blend_ = false;
    t.mode_ = GL_LINES;
    t.element_count_ = 2 * count;
    t.element_loop_count_ = 1;
    shader_normal_.draw_texture(t);
    return 0;
}

int MacRenderImplView::DrawRect(const wj_rect* rects, int count)
{
    if (!InCallback() || count < 0 || count > kMaxRects || (count > 0 && !rects))
        return -1;
    if (count == 0)
        return 0;
    wj_texture& t = texture_normal_;
    for (int i = 0; i < count; ++i) {
        const wj_rect& r = rects[i];
        // Four corners drawn as a line loop, one loop of 4 vertices per rectangle.
        const float outline[8] = {r.left, r.top, r.right, r.top, r.right, r.bottom, r.left, r.bottom};
        std::memcpy(t.point_data_ + 8 * i, outline, sizeof(outline));
    }
    t.point_count_ = static_cast<int>(8 * sizeof(float)) * count;
    t.vertex_changed_ = true;
    t.enable_blend_ = false;
    t.mode_ = GL_LINE_LOOP;
    t.element_count_ = 4;
    t.element_loop_count_ = count;
    shader_normal_.draw_texture(t);
    return 0;
}

int MacRenderImplView::DrawSolidRect(const wj_rect* rects, int count, float alpha)
{
    if (!InCallback() || count < 0 || count > kMaxRects || (count > 0 && !rects) || std::isnan(alpha))
        return -1;
    if (count == 0)
        return 0;
    wj_texture& t = texture_normal_;
    for (int i = 0; i < count; ++i) {
        const wj_rect& r = rects[i];
        // Corner order top-left, top-right, bottom-left, bottom-right fills the rectangle as a
        // triangle strip.
        const float strip[8] = {r.left, r.top, r.right, r.top, r.left, r.bottom, r.right, r.bottom};
        std::memcpy(t.point_data_ + 8 * i, strip, sizeof(strip));
    }
    t.a_ = clamp01(alpha);
    t.point_count_ = static_cast<int>(8 * sizeof(float)) * count;
    t.vertex_changed_ = true;
    // Blending only when the fill is translucent.
    t.enable_blend_ = t.a_ != 1.f;
    t.mode_ = GL_TRIANGLE_STRIP;
    t.element_count_ = 4;
    t.element_loop_count_ = count;
    shader_normal_.draw_texture(t);
    return 0;
}

int MacRenderImplView::DrawPicture(int index, const wj_rect* rect, float alpha)
{
    // Valid slots run from 1 to WJ_PICTURE_SLOTS − 1.
    if (index < 1 || index >= WJ_PICTURE_SLOTS || !rect || !InCallback() || std::isnan(alpha))
        return -1;
    alpha = clamp01(alpha);
    wj_texture& t = texture_rgba_[index];
    t.enable_blend_ = true;
    t.prepare_texture();
    const int found = base_render_->WithPicture(index, [&](const __WJ_DEC_FRAME_S__& p,
                                                           unsigned long long generation) {
        // Redraws of the same picture generation at the same alpha reuse the uploaded texture.
        if (t.texture_rgba_uploaded_ && t.uploaded_generation_ == generation && t.a_ == alpha)
            return;
        // Decoded overlays are R,G,B,A rows of y_stride bytes.
        const int row_pixels = p.y_stride / 4;
        const unsigned char* pixels = p.y;
        unsigned char* faded = nullptr;
        bool remember = true;
        // Only pictures with alpha are faded, and only in a copy, so the decoded picture is left
        // untouched.
        if (alpha != 1.f && p.alpha) {
            const size_t bytes = static_cast<size_t>(p.height) * static_cast<size_t>(p.y_stride);
            faded = static_cast<unsigned char*>(std::malloc(bytes));
            if (faded) {
                std::memcpy(faded, p.y, bytes);
                for (int r = 0; r < p.height; ++r) {
                    unsigned char* row = faded + static_cast<size_t>(r) * static_cast<size_t>(p.y_stride);
                    for (int c = 0; c < p.width; ++c)
                        row[c * 4 + 3] = static_cast<unsigned char>(row[c * 4 + 3] * alpha);
                }
                pixels = faded;
            } else {
                // The picture is uploaded unfaded. a_ = −1 never matches a clamped alpha, so the
                // next call uploads again.
                remember = false;
            }
        }
        t.upload_plane(0, GL_RGBA, p.width, p.height, row_pixels, pixels);
        std::free(faded);
        t.a_ = remember ? alpha : -1.f;
        t.texture_rgba_uploaded_ = true;
        t.uploaded_generation_ = generation;
    });
    // A non-zero result means the slot holds no picture.
    if (found != 0)
        return -1;
    // The overlay is drawn as a fan covering the rectangle, with texture coordinates spanning the
    // whole picture.
    t.set_fan(rect->left, rect->top, rect->right, rect->bottom, 0, 0, 1, 1);
    shader_rgba_.draw_texture(t);
    return 0;
}
