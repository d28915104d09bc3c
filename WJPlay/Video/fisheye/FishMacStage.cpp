/*
 * Wraps one correction handle from fishEyeCreate as the GLSL view's fisheye stage. Init and
 * SetMode pass the mode on, Draw describes the view's textures and viewport to fishEyeCorrect, and
 * Control forwards UI requests; each returns 0 on success and -1 otherwise. The factory yields a
 * stage only when a handle was made, and registration hands that factory to the view a single
 * time.
 */
#include "FishMacStage.h"

#include <cstring>
#include <mutex>

#include "../shader/MacRenderImplView.h"
#include "FishEyeApi.h"

CFishMacStage::CFishMacStage() : m_handle(fishEyeCreate()) {}

CFishMacStage::~CFishMacStage()
{
    // The view releases its stage with its context current; without one the
    // GL objects go with the context.
    fishEyeRealese(&m_handle);
}

int CFishMacStage::Init(int mode)
{
    wjFISH_INTRIC_PARA_S intrinsic = {{1.0f, 1.0f, 1.0f, 0.0f}, 0};
    return fishEyeInit(m_handle, &intrinsic, mode) ? 0 : -1;
}

int CFishMacStage::SetMode(int mode) { return fishEyeSetMode(m_handle, mode) ? 0 : -1; }

int CFishMacStage::Draw(const WJFisheyeFrame& frame)
{
    wjIMAGE_S in;
    // Zeroing leaves every field not set below at 0, including the sizes when the frame has no
    // picture.
    std::memset(&in, 0, sizeof(in));
    for (int k = 0; k < 3; ++k)
        in.u32Texture[k] = frame.textures[k];
    if (frame.picture) {
        in.s32Width[0] = frame.picture->width;
        in.s32Height[0] = frame.picture->height;
        in.u8Matrix = wj_picture_matrix(*frame.picture);
        in.u8Range = frame.picture->range;
    }
    wjFISH_RENDER_RANGE_S range = {0, 0, frame.view_width, frame.view_height};
    return fishEyeCorrect(m_handle, &in, nullptr, &range) ? 0 : -1;
}

int CFishMacStage::Control(_FISH_CONTROL_REQ_S_* request)
{
    // A null request returns -1 without reaching the correction.
    return request && fishEyeUIControl(m_handle, *request) ? 0 : -1;
}

std::unique_ptr<IMacFisheyeStage> WJFishMakeMacStage()
{
    std::unique_ptr<CFishMacStage> stage(new CFishMacStage());
    if (!stage->Valid())
        return nullptr;
    return stage;
}

void WJFishRegisterMacStage()
{
    static std::once_flag once;
    std::call_once(once, [] { MacRenderImplView::SetFisheyeFactory(&WJFishMakeMacStage); });
}
