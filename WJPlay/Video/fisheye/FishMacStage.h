#pragma once
// The fisheye correction as the GLSL view's fisheye stage: the view uploads
// the picture's planes into its own textures and hands their names over;
// the correction samples exactly those.
#include <memory>

#include "../shader/MacFisheyeStage.h"

class CFishMacStage : public IMacFisheyeStage {
public:
    CFishMacStage();
    ~CFishMacStage() override;
    int Init(int mode) override;
    int SetMode(int mode) override;
    int Draw(const WJFisheyeFrame& frame) override;
    int Control(_FISH_CONTROL_REQ_S_* request) override;
    bool Valid() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

// The GLSL view's factory: a stage with a new correction object, null when none can be made.
std::unique_ptr<IMacFisheyeStage> WJFishMakeMacStage();
// Hands the factory to the GLSL view (once; later calls do nothing).
void WJFishRegisterMacStage();
