#pragma once
// The OpenGL view of a player window: on the render step's thread it
// converts each picture to 24-bit RGB and asks the UI loop to redraw; in the
// UI loop's pass (on the loop thread or one of its draw threads) it uploads
// the picture as a texture, draws it with the legacy fixed-function pipeline
// into the target rectangle, calls the draw callback and lays the on-screen
// texts over the picture.
//
// Locks: the view's own lock guards the render pointer and the mark of a
// draw in progress, and is held briefly (the render step takes it under the
// render mutex); the target's
// lock serialises the drawing state and the GL context. No application code
// runs under the view's lock. The drawing state (texture, text fields,
// rectangles) is touched by one draw at a time: a pass draws a view once,
// and passes follow each other.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BaseRender.h"
#include "linux/GLTarget.h"

class AppleRenderImplView : public IUIDrawable, public std::enable_shared_from_this<AppleRenderImplView> {
public:
    // A view in a child window of `parent` (an X window id); null when no
    // window can be made there.
    static std::shared_ptr<AppleRenderImplView> initParent(void* parent, CBaseRender* render);
    // A view drawing into a given target (offscreen drawing and read-back).
    static std::shared_ptr<AppleRenderImplView> WithTarget(std::unique_ptr<CGLTarget> target, CBaseRender* render);
    ~AppleRenderImplView() override;

    // Worker thread: takes a picture. 0, or -1 when it cannot be taken.
    int Update(const __WJ_DEC_FRAME_S__* picture);
    // Draws the current picture (what the UI loop does after an Update).
    void DrawPicture(bool main_thread = true);
    void DrawOnUILoop() override;
    // The render goes away: nothing of it is touched after this returns, and
    // no draw callback of it runs any more (a draw under way is waited for,
    // unless the caller is that draw's own callback).
    void Detach();

    int FishSetMode(wjFISHEYE_COMB_TYPE_E) { return -1; }
    int FishControl(_FISH_CONTROL_REQ_S_*) { return -1; }

    CGLTarget* Target() const { return m_target.get(); }

private:
    AppleRenderImplView() = default;
    bool Init_(int width, int height, int y_stride);
    // The size the picture is converted at: the target rectangle when it is
    // smaller than the picture and nothing is zoomed, else the picture's.
    void ConvertSize(int width, int height, int* out_w, int* out_h);
    void UnInit_();
    bool InitOpenGL_();
    void reshape(int pic_w, int pic_h);
    void setViewPort(int pic_w, int pic_h);
    void DrawQuad(int left, int top);
    void DrawUserCallback(const WJRenderSnapshot& state, int left, int top);
    void DrawText(const WJRenderSnapshot& state);
    void removeAllOsd();

    struct TextField {
        bool shown = false;
        std::string key;  // what the texture was made from
        unsigned texture = 0;
        int width = 0;
        int height = 0;
    };

    bool m_bIsInitialized = false;
    bool m_bHasFrameRecevied = false;
    std::mutex m_view_mutex;
    std::condition_variable m_view_cv;     // a draw ended
    CBaseRender* m_pBaseRender = nullptr;  // under m_view_mutex
    bool m_bDrawing = false;               // under m_view_mutex: a draw uses the render's settings
    std::thread::id m_drawThread;          // under m_view_mutex: who draws
    std::shared_ptr<CGLTarget> m_target;
    unsigned m_nTexture = 0;
    int m_nTextureWidth = 0;
    int m_nTextureHeight = 0;
    int m_nPicWidth = 0;
    int m_nPicHeight = 0;
    int m_nPixelsWidth = 0;   // size of the converted picture in m_pPixels
    int m_nPixelsHeight = 0;
    size_t m_nPixelsBytes = 0;
    uint8_t* m_pPixels = nullptr;
    uint8_t* m_pPixelsTemp = nullptr;
    size_t m_nPixelsTempBytes = 0;
    std::mutex m_Mutex;  // the pixels and the picture size
    WJRect m_curBounds;
    WJRect m_rectRawPic;
    WJRect m_rectAdjustPic;
    TextField m_texts[WJ_OSD_COUNT];
};
