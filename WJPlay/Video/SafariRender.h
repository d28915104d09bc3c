#pragma once
// The render of every player window: pictures converted to RGB on the
// render step's thread and drawn by its view on the UI loop. A render made
// for fisheye correction owns the fisheye view instead, which draws on the
// render step's thread and dewarps once a fisheye type is set.
#include <memory>

#include "AppleRenderImplView.h"
#include "BaseRender.h"
#include "fisheye/FishEyeAppleRenderImplView.h"

class CSafariRender : public CBaseRender {
public:
    CSafariRender(void* view, bool fisheye, WJRenderCaptureCallback capture, void* capture_user);
    // For drawing into a given target (offscreen).
    CSafariRender(std::unique_ptr<CGLTarget> target, WJRenderCaptureCallback capture, void* capture_user);
    // The same for either view; a fisheye view wants a core-profile target.
    CSafariRender(std::unique_ptr<CGLTarget> target, bool fisheye, WJRenderCaptureCallback capture,
                  void* capture_user);
    ~CSafariRender() override;

    int Update(__WJ_PICTURE_S__* picture, bool& flag, std::vector<_CAPTURE_PICTURE_INFO_*>* requests) override;
    int FishSetMode(wjFISHEYE_COMB_TYPE_E mode) override;
    int FishControl(_FISH_CONTROL_REQ_S_* request) override;
    bool WindowInZoomStatus() override { return false; }

    AppleRenderImplView* ImplView() const { return m_impl.get(); }
    FishEyeAppleRenderImplView* FishView() const { return m_fish.get(); }

private:
    std::shared_ptr<AppleRenderImplView> m_impl;
    std::shared_ptr<FishEyeAppleRenderImplView> m_fish;
};
