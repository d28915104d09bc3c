#pragma once
// The render of every player window: pictures converted to RGB on the
// render step's thread and drawn by its view on the UI loop.
#include <memory>

#include "AppleRenderImplView.h"
#include "BaseRender.h"

class CSafariRender : public CBaseRender {
public:
    CSafariRender(void* view, bool fisheye, WJRenderCaptureCallback capture, void* capture_user);
    // For drawing into a given target (offscreen).
    CSafariRender(std::unique_ptr<CGLTarget> target, WJRenderCaptureCallback capture, void* capture_user);
    ~CSafariRender() override;

    int Update(__WJ_PICTURE_S__* picture, bool& flag, std::vector<_CAPTURE_PICTURE_INFO_*>* requests) override;
    int FishSetMode(wjFISHEYE_COMB_TYPE_E mode) override;
    int FishControl(_FISH_CONTROL_REQ_S_* request) override;
    bool WindowInZoomStatus() override { return false; }

    AppleRenderImplView* ImplView() const { return m_impl.get(); }

private:
    std::shared_ptr<AppleRenderImplView> m_impl;
};
