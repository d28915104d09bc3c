#pragma once
// The render of application type 4: its GLSL view draws every picture on the
// render step's thread and offers drawing primitives and picture overlays.
#include <memory>

#include "BaseRender.h"
#include "MacRenderImplView.h"

class CAppleRender : public CBaseRender {
public:
    CAppleRender(void* view, WJRenderCaptureCallback capture, void* capture_user);
    // For drawing into a given target (offscreen).
    CAppleRender(std::unique_ptr<CGLTarget> target, WJRenderCaptureCallback capture, void* capture_user);
    ~CAppleRender() override;

    int Update(__WJ_PICTURE_S__* picture, bool& flag, std::vector<_CAPTURE_PICTURE_INFO_*>* requests) override;
    int FishSetMode(wjFISHEYE_COMB_TYPE_E mode) override;
    int FishControl(_FISH_CONTROL_REQ_S_* request) override;
    int SetColor(const wj_color* color) override;
    int DrawLine(const wj_rect* rects, int count) override;
    int DrawRect(const wj_rect* rects, int count) override;
    int DrawSolidRect(const wj_rect* rects, int count, float alpha) override;
    int DrawHollowCircle(const wj_rect* rects, int count) override;
    int DrawText(const char* text, const wj_rect* rect) override;
    int DrawPicture(int index, const wj_rect* rect, float alpha) override;
    bool WindowInZoomStatus() override { return m_impl ? m_impl->WindowInZoomStatus() : false; }

    MacRenderImplView* ImplView() const { return m_impl.get(); }

private:
    std::shared_ptr<MacRenderImplView> m_impl;
};
