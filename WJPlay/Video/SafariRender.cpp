#include "SafariRender.h"

CSafariRender::CSafariRender(void* view, bool fisheye, WJRenderCaptureCallback capture, void* capture_user)
    : CBaseRender(view, fisheye, capture, capture_user)
{
    // The fisheye view draws plain pictures too until dewarping is in.
    if (view)
        m_impl = AppleRenderImplView::initParent(view, this);
}

CSafariRender::CSafariRender(std::unique_ptr<CGLTarget> target, WJRenderCaptureCallback capture, void* capture_user)
    : CBaseRender(nullptr, false, capture, capture_user)
{
    m_impl = AppleRenderImplView::WithTarget(std::move(target), this);
}

CSafariRender::~CSafariRender()
{
    if (m_impl)
        m_impl->Detach();
    m_impl.reset();
}

int CSafariRender::Update(__WJ_PICTURE_S__* picture, bool&, std::vector<_CAPTURE_PICTURE_INFO_*>*)
{
    if (!m_impl || !picture)
        return -1;
    return m_impl->Update(&picture->dec);
}

int CSafariRender::FishSetMode(wjFISHEYE_COMB_TYPE_E mode)
{
    return m_impl ? m_impl->FishSetMode(mode) : -1;
}

int CSafariRender::FishControl(_FISH_CONTROL_REQ_S_* request)
{
    return m_impl ? m_impl->FishControl(request) : -1;
}
