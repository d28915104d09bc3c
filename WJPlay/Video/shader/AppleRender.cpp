#include "AppleRender.h"

CAppleRender::CAppleRender(void* view, WJRenderCaptureCallback capture, void* capture_user)
    : CBaseRender(view, false, capture, capture_user)
{
    if (view)
        m_impl = MacRenderImplView::initParent(view, this);
}

CAppleRender::CAppleRender(std::unique_ptr<CGLTarget> target, WJRenderCaptureCallback capture, void* capture_user)
    : CBaseRender(nullptr, false, capture, capture_user)
{
    m_impl = MacRenderImplView::WithTarget(std::move(target), this);
}

// The view's GL objects go with it, under its context; its child window is
// destroyed on the UI loop. The UI loop may still hold the view for a redraw:
// it is detached first, so it never calls back into this render.
CAppleRender::~CAppleRender()
{
    if (m_impl)
        m_impl->Detach();
}

int CAppleRender::Update(__WJ_PICTURE_S__* picture, bool&, std::vector<_CAPTURE_PICTURE_INFO_*>*)
{
    if (!m_impl || !picture)
        return -1;
    return m_impl->Update(&picture->dec);
}

int CAppleRender::FishSetMode(wjFISHEYE_COMB_TYPE_E mode)
{
    return m_impl ? m_impl->FishSetMode(static_cast<int>(mode)) : -1;
}

int CAppleRender::FishControl(_FISH_CONTROL_REQ_S_* request)
{
    return m_impl ? m_impl->FishControl(request) : -1;
}

int CAppleRender::SetColor(const wj_color* color)
{
    return m_impl ? m_impl->SetColor(color) : -1;
}

int CAppleRender::DrawLine(const wj_rect* rects, int count)
{
    return m_impl ? m_impl->DrawLine(rects, count) : -1;
}

int CAppleRender::DrawRect(const wj_rect* rects, int count)
{
    return m_impl ? m_impl->DrawRect(rects, count) : -1;
}

int CAppleRender::DrawSolidRect(const wj_rect* rects, int count, float alpha)
{
    return m_impl ? m_impl->DrawSolidRect(rects, count, alpha) : -1;
}

int CAppleRender::DrawHollowCircle(const wj_rect* rects, int count)
{
    return m_impl ? m_impl->DrawHollowCircle(rects, count) : -1;
}

int CAppleRender::DrawText(const char* text, const wj_rect* rect)
{
    return m_impl ? m_impl->DrawText(text, rect) : -1;
}

int CAppleRender::DrawPicture(int index, const wj_rect* rect, float alpha)
{
    return m_impl ? m_impl->DrawPicture(index, rect, alpha) : -1;
}
