#pragma once
// The GLSL view of application type 4: it draws each picture directly on the
// render step's thread, into a core 3.2 context, with GLSL 150 programs over
// three single-channel textures (Y, U, V); applies the view area and the
// proportion mode; hands the picture to the fisheye correction when a
// fisheye mode is current; and offers the drawing primitives and picture
// overlays that a caller draws from inside the primitive draw callback. The
// UI loop draws the last picture again from its textures when the window is
// exposed or resized while no new picture comes (a paused play).
#include <atomic>
#include <memory>

#include "BaseRender.h"
#include "MacFisheyeStage.h"
#include "linux/GLTarget.h"
#include "wj_shader.h"
#include "wj_texture.h"

class MacRenderImplView : public IUIDrawable, public std::enable_shared_from_this<MacRenderImplView> {
public:
    static const int kNoFisheye = 41;

    // A view in a child window of `parent` (an X window id); null when no
    // window can be made there.
    static std::shared_ptr<MacRenderImplView> initParent(void* parent, CBaseRender* render);
    // A view drawing into a given target (offscreen drawing and read-back).
    static std::shared_ptr<MacRenderImplView> WithTarget(std::unique_ptr<CGLTarget> target, CBaseRender* render);
    ~MacRenderImplView() override;

    // Render step's thread, render mutex held: draws one picture. 0, or -1
    // for a picture without planes.
    int Update(const __WJ_DEC_FRAME_S__* picture);
    // Takes the target's size (the frame also notices a changed size itself).
    void reshape();
    // UI loop, after resizes and exposes: takes the target's size and draws
    // the last picture again, as the frame drew it, with the current view
    // area, proportion and primitive draw callback. Nothing is drawn before
    // the first picture, after a picture only the fisheye correction could
    // show, or once the view was detached.
    void DrawOnUILoop() override;
    // The render goes away: nothing of it is touched after this returns.
    void Detach();
    // Releases the fisheye correction; both fisheye modes become 41.
    void clearGLContext();

    int FishSetMode(int mode);
    int FishControl(_FISH_CONTROL_REQ_S_* request);
    bool WindowInZoomStatus() const { return false; }

    // The fisheye correction's maker, process-wide; null (the default)
    // leaves every fisheye mode refused and pictures drawn plain.
    static void SetFisheyeFactory(WJMacFisheyeFactory factory);

    // Primitives and overlays: only from inside the primitive draw callback
    // of this view's frame; -1 anywhere else.
    int SetColor(const wj_color* color);
    int DrawLine(const wj_rect* rects, int count);
    int DrawRect(const wj_rect* rects, int count);
    int DrawSolidRect(const wj_rect* rects, int count, float alpha);
    int DrawHollowCircle(const wj_rect*, int) { return -1; }
    int DrawText(const char*, const wj_rect*) { return -1; }
    int DrawPicture(int index, const wj_rect* rect, float alpha);

    // Vertex store limits of one call.
    static const int kMaxLines = wj_texture::kMaxFloats / 4;
    static const int kMaxRects = wj_texture::kMaxFloats / 8;

    CGLTarget* Target() const { return m_target.get(); }

private:
    explicit MacRenderImplView(CBaseRender* render);
    void prepareOpenGL();
    void reshapeWithoutLock();
    bool InCallback() const;
    void UploadPicture(const __WJ_DEC_FRAME_S__& picture);
    void ApplyViewport(const WJRenderSnapshot& state, int width, int height);
    void ApplyTransform(const WJRenderSnapshot& state, int width, int height);
    // Draws the picture held in the Y/U/V textures and calls the primitive
    // draw callback (target locked).
    void DrawUploadedPicture();
    void ReleaseGL();

    CBaseRender* const base_render_;
    std::atomic<bool> m_detached{false};  // base_render_ is not touched once set
    std::shared_ptr<CGLTarget> m_target;
    wj_texture texture_yuv_{WJ_DRAW_YUV};
    wj_shader shader_yuv_{WJ_DRAW_YUV};
    wj_texture texture_normal_{WJ_DRAW_SOLID};
    wj_shader shader_normal_{WJ_DRAW_SOLID};
    wj_texture texture_rgba_[WJ_PICTURE_SLOTS] = {
        wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA),
        wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA),
        wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA),
        wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA),
        wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA),
        wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA), wj_texture(WJ_DRAW_RGBA)};
    wj_shader shader_rgba_{WJ_DRAW_RGBA};

    // Fisheye (render mutex).
    std::unique_ptr<IMacFisheyeStage> m_fish_handle;
    int m_last_fisheye_mode = kNoFisheye;
    int m_current_fisheye_mode = kNoFisheye;
    bool m_fish_eye_init = false;

    // Under the target's lock.
    bool m_prepared = false;
    int m_frame_width = 0;
    int m_frame_height = 0;
    int last_video_proportion_ = -1;
    int last_clip_picture_ = -1;
    int m_viewport_for_width = -1;  // sizes the viewport and transform were made for
    int m_viewport_for_height = -1;
    int m_viewport_frame_width = -1;
    int m_viewport_frame_height = -1;
    int m_transform_for_width = -1;
    int m_transform_for_height = -1;
    bool init_over_ = false;
    int m_drawn_width = 0;  // the picture in the Y/U/V textures a redraw shows; 0 when none
    int m_drawn_height = 0;
};
