#pragma once
// The OpenGL view of a render made for fisheye correction: a core 3.2
// context in a child window of the caller's window (or an offscreen target).
// Each picture is uploaded as three single-channel textures and drawn on the
// render step's thread, dewarped by the correction object once a fisheye
// type is set, else as it is; the UI loop redraws the last picture on expose.
#include <memory>

#include "BaseRender.h"
#include "FishTypes.h"
#include "PictureColour.h"
#include "linux/GLTarget.h"

class FishEyeAppleRenderImplView : public IUIDrawable, public std::enable_shared_from_this<FishEyeAppleRenderImplView> {
public:
    // A view in a child window of `parent` (an X window id); null when none can be made.
    static std::shared_ptr<FishEyeAppleRenderImplView> initParent(void* parent, CBaseRender* render);
    // A view drawing into a given target (made with the core profile).
    static std::shared_ptr<FishEyeAppleRenderImplView> WithTarget(std::unique_ptr<CGLTarget> target,
                                                                  CBaseRender* render);
    ~FishEyeAppleRenderImplView() override;

    // Render step's thread: draws the picture. 0, or -1 when it cannot.
    int Update(const __WJ_DEC_FRAME_S__* picture);
    // UI loop: draws the last picture again.
    void DrawOnUILoop() override;
    int drawFrame(const __WJ_DEC_FRAME_S__* picture);
    // Creates the correction on first use; the type applies from the next picture. 0, -1 without a context.
    int FishSetMode(wjFISHEYE_COMB_TYPE_E mode);
    // 1 when the request was taken, 0 when not, -1 without a correction.
    int FishControl(_FISH_CONTROL_REQ_S_* request);
    // The render goes away: nothing of it is touched after this returns.
    void Detach();

    CGLTarget* Target() const { return m_pContext.get(); }
    void* FishHandle() const { return m_pFishEyeHandle; }

private:
    FishEyeAppleRenderImplView() = default;
    bool InitOpenGL_();
    bool setupProgram();
    void setupTextures();
    void setupVertices();
    void reshape();
    bool Init_(int width, int height);
    void drawPlane(int plane, const uint8_t* data, int width, int height, int stride);
    void UnInit_();

    bool m_bIsInitialized = false;
    bool m_bHasFrameRecevied = false;
    CBaseRender* m_pBaseRender = nullptr;
    std::shared_ptr<CGLTarget> m_pContext;
    unsigned m_nProgram = 0;
    unsigned m_nTextureYUV[3] = {0, 0, 0};
    int m_nPosition = -1;
    int m_nTexcoord = -1;
    int m_YSampler = -1;
    int m_USampler = -1;
    int m_VSampler = -1;
    int m_YuvMatrix = -1;
    int m_YuvOffset = -1;
    // The last picture's conversion, and the one set on the program (0 none).
    WJYuvToRgb m_colour = wj_yuv_to_rgb(WJ_MATRIX_BT601, WJ_RANGE_LIMITED);
    int m_nColourKeySet = 0;
    unsigned char m_u8Matrix = WJ_MATRIX_BT601;
    unsigned char m_u8Range = WJ_RANGE_LIMITED;
    unsigned VAO = 0;
    unsigned VBO = 0;
    int m_nPicWidth = 0;
    int m_nPicHeight = 0;
    void* m_pFishEyeHandle = nullptr;
    int m_preFishEyeType = 41;
    int m_curFishEyeType = 41;
    wjIMAGE_S m_stFishImgIn;
    wjFISH_OUT_INFO_S m_stFishOutInfo;
    float m_fWidth = 0;
    float m_fHeight = 0;
};
