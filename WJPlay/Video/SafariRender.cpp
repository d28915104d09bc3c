/*
 * Forwards pictures and fisheye settings to one of two views made with the render: the fisheye
 * view or the plain one, built on a native view or on an offscreen target. Each call goes to the
 * fisheye view when there is one, else to the plain view, and returns -1 when neither exists.
 */
#include "SafariRender.h"

CSafariRender::CSafariRender(void* view, bool fisheye, WJRenderCaptureCallback capture, void* capture_user)
    : CBaseRender(view, fisheye, capture, capture_user)
{
    // Without a native view neither view is made, so every forwarded call returns -1.
    if (!view)
        return;
    if (fisheye)
        m_fish = FishEyeAppleRenderImplView::initParent(view, this);
    else
        m_impl = AppleRenderImplView::initParent(view, this);
}

CSafariRender::CSafariRender(std::unique_ptr<CGLTarget> target, WJRenderCaptureCallback capture, void* capture_user)
    : CSafariRender(std::move(target), false, capture, capture_user)
{
}

CSafariRender::CSafariRender(std::unique_ptr<CGLTarget> target, bool fisheye, WJRenderCaptureCallback capture,
                             void* capture_user)
    : CBaseRender(nullptr, fisheye, capture, capture_user)
{
    if (fisheye)
        m_fish = FishEyeAppleRenderImplView::WithTarget(std::move(target), this);
    else
        m_impl = AppleRenderImplView::WithTarget(std::move(target), this);
}

CSafariRender::~CSafariRender()
{
    // Each view was given this render when made; it is detached before this render drops its
    // shared reference.
    if (m_impl)
        m_impl->Detach();
    m_impl.reset();
    if (m_fish)
        m_fish->Detach();
    m_fish.reset();
}

// Only the decoded frame goes on; the flag and the snapshot requests are not used here.
int CSafariRender::Update(__WJ_PICTURE_S__* picture, bool&, std::vector<_CAPTURE_PICTURE_INFO_*>*)
{
    if (!picture)
        return -1;
    if (m_fish)
        return m_fish->Update(&picture->dec);
    return m_impl ? m_impl->Update(&picture->dec) : -1;
}

int CSafariRender::FishSetMode(wjFISHEYE_COMB_TYPE_E mode)
{
    if (m_fish)
        return m_fish->FishSetMode(mode);
    return m_impl ? m_impl->FishSetMode(mode) : -1;
}

int CSafariRender::FishControl(_FISH_CONTROL_REQ_S_* request)
{
    if (m_fish)
        return m_fish->FishControl(request);
    return m_impl ? m_impl->FishControl(request) : -1;
}
