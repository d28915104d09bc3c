// CNetStreamPlay: the view and everything handed on to its render.
#include "NetStreamPlay.h"

int CNetStreamPlay::SetPlayWnd(void* view)
{
    m_decoder.SetView(view);
    return m_render.SetPlayWnd(view);
}

int CNetStreamPlay::SetPlayWndEx(void* view, const WJPlayPlayWndParam* param)
{
    if (param)
        m_decoder.SetDecoderFlag(param->software_decode == 0);
    return SetPlayWnd(view);
}

int CNetStreamPlay::GetPlayPicSize(int* width, int* height)
{
    // Without the render mutex: the draw callback asks for it while the
    // render step may hold that mutex and wait for the view.
    m_render.PictureSize(width, height);
    return 0;
}

// Settings kept by the render: under the render mutex, nothing without one;
// from inside the primitive draw callback, where the render step holds the
// mutex already, directly. The render step is woken, so that a paused
// instance hands the picture on show to its view again.
#define WJ_WITH_RENDER(call)                                          \
    do {                                                              \
        if (CBaseRender* drawing = DrawingRender()) {                 \
            drawing->call;                                            \
        } else {                                                      \
            std::lock_guard<std::mutex> lock(m_render.RenderMutex()); \
            if (CBaseRender* r = m_render.Render())                   \
                r->call;                                              \
        }                                                             \
        WakeRender();                                                 \
    } while (0)

int CNetStreamPlay::SetOsdString(int position, const __osd_info_t& item)
{
    WJ_WITH_RENDER(SetOsdString(position, item));
    return 0;
}

int CNetStreamPlay::RemoveOsdstring(int position)
{
    WJ_WITH_RENDER(RemoveOsdstring(position));
    return 0;
}

int CNetStreamPlay::GetAllOsdstring(__osd_info_t* items, bool* present)
{
    if (CBaseRender* drawing = DrawingRender())
        return drawing->GetAllOsdstring(items, present), 0;
    std::lock_guard<std::mutex> lock(m_render.RenderMutex());
    if (CBaseRender* r = m_render.Render())
        r->GetAllOsdstring(items, present);
    return 0;
}

int CNetStreamPlay::RegisterDrawFun(WJPlayDrawCallback callback, void* user, void*)
{
    WJ_WITH_RENDER(RegisterDrawFun(callback, user, nullptr));
    return 0;
}

int CNetStreamPlay::AdjustViewArea(int a, int b, int c, int d)
{
    WJ_WITH_RENDER(AdjustViewArea(a, b, c, d));
    return 0;
}

int CNetStreamPlay::RenderActualProportion(int mode)
{
    WJ_WITH_RENDER(RenderActualProportion(mode));
    return 0;
}

int CNetStreamPlay::RegisterBeforeRenderCallback(WJPlayRenderBeforeCallback callback, void* user)
{
    WJ_WITH_RENDER(RegisterBeforeRenderCallback(callback, user));
    return 0;
}

int CNetStreamPlay::SetZoomCallback(const WJPlayZoomCallbackParam* param)
{
    if (param)
        WJ_WITH_RENDER(SetZoomCallback(*param));
    return 0;
}

void CNetStreamPlay::Reserved5(int)
{
    WJ_WITH_RENDER(Reserved());
}

#undef WJ_WITH_RENDER

int CNetStreamPlay::RegisterSdkwrapperDrawCallback(WJPlaySdkwrapperDrawCallback callback, void* user)
{
    {
        std::lock_guard<std::mutex> lock(m_render.RenderMutex());
        CBaseRender* r = m_render.Render();
        if (!r)
            return -1;
        r->RegisterSdkwrapperDrawCallback(callback, user);
    }
    WakeRender();
    return 0;
}

CBaseRender* CNetStreamPlay::DrawingRender()
{
    // Every render of this instance was given the instance as its capture user.
    CBaseRender* r = CBaseRender::DrawingOnThisThread();
    return r && r->CaptureUser() == static_cast<void*>(this) ? r : nullptr;
}

// Picture slots: under the render mutex, or, from inside the primitive draw
// callback, where the render step holds it already, directly.
int CNetStreamPlay::UploadPictureFromMemory(const char* data, int length)
{
    int result;
    if (CBaseRender* drawing = DrawingRender()) {
        result = drawing->UploadPictureFromMemory(data, length);
    } else {
        std::lock_guard<std::mutex> lock(m_render.RenderMutex());
        CBaseRender* r = m_render.Render();
        result = r ? r->UploadPictureFromMemory(data, length) : -1;
    }
    WakeRender();
    return result;
}

int CNetStreamPlay::DeletePicture(int index)
{
    int result;
    if (CBaseRender* drawing = DrawingRender()) {
        result = drawing->DeletePicture(index);
    } else {
        std::lock_guard<std::mutex> lock(m_render.RenderMutex());
        CBaseRender* r = m_render.Render();
        result = r ? r->DeletePicture(index) : -1;
    }
    WakeRender();
    return result;
}

// Drawing primitives: only from inside the primitive draw callback, on the
// render step that holds the render mutex and a current context; refused
// anywhere else.
int CNetStreamPlay::SetColor(const wj_color* color)
{
    CBaseRender* r = DrawingRender();
    return r ? r->SetColor(color) : -1;
}

int CNetStreamPlay::DrawLine(const wj_rect* rects, int count)
{
    CBaseRender* r = DrawingRender();
    return r ? r->DrawLine(rects, count) : -1;
}

int CNetStreamPlay::DrawRect(const wj_rect* rects, int count)
{
    CBaseRender* r = DrawingRender();
    return r ? r->DrawRect(rects, count) : -1;
}

int CNetStreamPlay::DrawSolidRect(const wj_rect* rects, int count, float alpha)
{
    CBaseRender* r = DrawingRender();
    return r ? r->DrawSolidRect(rects, count, alpha) : -1;
}

int CNetStreamPlay::DrawHollowCircle(const wj_rect* rects, int count)
{
    CBaseRender* r = DrawingRender();
    return r ? r->DrawHollowCircle(rects, count) : -1;
}

int CNetStreamPlay::DrawText(const char* text, const wj_rect* rect)
{
    CBaseRender* r = DrawingRender();
    return r ? r->DrawText(text, rect) : -1;
}

int CNetStreamPlay::DrawPicture(int index, const wj_rect* rect, float alpha)
{
    CBaseRender* r = DrawingRender();
    return r ? r->DrawPicture(index, rect, alpha) : -1;
}

int CNetStreamPlay::FishSetMode(wjFISHEYE_COMB_TYPE_E mode)
{
    return m_render.FishSetMode(mode);
}

int CNetStreamPlay::FishControl(_FISH_CONTROL_REQ_S_* request)
{
    return m_render.FishControl(request);
}
