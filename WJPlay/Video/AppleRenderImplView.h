#pragma once
// The OpenGL view of a player window: on the render step's thread it copies
// each picture's planes (scaled down to the view when the view shows it
// smaller) and asks the UI loop to redraw; in the UI loop's pass, on the loop
// thread, it uploads the Y, U and V planes as
// textures, draws them into the target rectangle with a small program that
// turns them into RGB with the picture's matrix and range (in the legacy
// profile, whose fixed-function state the draw callback and the texts keep
// using), calls the draw callback and lays the on-screen texts over the
// picture. Where the GL has no such program the draw converts on the CPU.
//
// Locks: the view's own lock guards the render pointer and the mark of a
// draw in progress, and is held briefly (the render step takes it under the
// render mutex); m_Mutex guards the planes on show (m_front and what
// describes them) and is held for a swap or an upload; the target's lock
// serialises the drawing state and the GL context. No application code runs
// under the view's lock. The drawing state (textures, program, text fields,
// rectangles) is touched by one draw at a time: a pass draws a view once,
// and passes follow each other. The planes being filled (m_back) belong to
// the render step, whose updates of one view never overlap (the render
// mutex).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // The size of the planes the last draw uploaded (diagnostics).
    void UploadedSize(int* width, int* height);
    // Whether the last draw turned the planes into RGB with the GL program
    // (else on the CPU).
    bool DrewWithProgram() const { return m_program != 0; }
    // Tests: views set up from now on draw without the program, as on a GL
    // that has none.
    static void AllowProgramForTests(bool allowed);
    // Benchmarks: views keep every picture at its own size from now on, as
    // the UI loop once uploaded them (the anchor of the scaled upload).
    static void KeepPictureSizeForTests(bool keep);

private:
    AppleRenderImplView() = default;
    bool Init_(int width, int height);
    // The part of the picture the planes keep (the part shown, its edges
    // made even, or the whole picture) and the size they keep it at: on
    // each side, the view's pixels across it when fewer than the part's,
    // else the part's own. A view never gets more pixels to upload than it
    // shows, on either side.
    void ConvertSize(int width, int height, WJRect* region, int* out_w, int* out_h);
    void UnInit_();
    bool InitOpenGL_();
    void reshape(const WJRect& region);
    // The projection that shows m_rectAdjustPic of the picture with planes
    // holding `region` of it.
    void setViewPort(const WJRect& region);
    // Uploads the planes on show when they changed (m_Mutex held).
    void UploadPlanes();
    void DrawQuad(int left, int top, bool magnified);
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

    // Packed I420 planes of a picture and how to read them.
    struct Planes {
        uint8_t* data = nullptr;
        size_t bytes = 0;
        __WJ_DEC_FRAME_S__ desc = {};  // planes in data; matrix resolved
        WJRect region;                 // the part of the picture they hold
    };

    bool m_bIsInitialized = false;
    bool m_bHasFrameRecevied = false;
    std::mutex m_view_mutex;
    std::condition_variable m_view_cv;     // a draw ended
    CBaseRender* m_pBaseRender = nullptr;  // under m_view_mutex
    bool m_bDrawing = false;               // under m_view_mutex: a draw uses the render's settings
    std::thread::id m_drawThread;          // under m_view_mutex: who draws
    std::shared_ptr<CGLTarget> m_target;
    unsigned m_nTextures[3] = {0, 0, 0};  // Y, U and V; the RGB picture in [0] without a program
    int m_nTextureWidth = 0;
    int m_nTextureHeight = 0;
    WJRect m_textureRegion;  // the part of the picture on the textures
    unsigned m_program = 0;
    int m_colourKey = -1;  // the conversion last set on the program
    int m_chromaFilter = 0;
    std::vector<uint8_t> m_rgb;  // the CPU conversion, without a program
    int m_nPicWidth = 0;
    int m_nPicHeight = 0;
    Planes m_back;   // filled by the render step
    Planes m_front;  // on show (m_Mutex)
    bool m_bFrontFresh = false;  // m_front not uploaded yet (m_Mutex)
    std::mutex m_Mutex;  // m_front, its mark and the picture size
    WJRect m_curBounds;
    WJRect m_rectRawPic;
    WJRect m_rectAdjustPic;
    TextField m_texts[WJ_OSD_COUNT];
};
