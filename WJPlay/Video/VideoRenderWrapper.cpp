#include "VideoRenderWrapper.h"

#include "SafariRender.h"
#include "shader/AppleRender.h"

#include <cstdlib>
#include <cstring>

VideoRenderWrapper::VideoRenderWrapper(int app_type) : m_app_type(app_type)
{
    std::memset(&m_callbacks, 0, sizeof(m_callbacks));
}

VideoRenderWrapper::~VideoRenderWrapper()
{
    delete m_render;
    std::free(m_bmp);
}

CBaseRender* VideoRenderWrapper::MakeRender(int app_type, void* view, bool fisheye, WJRenderCaptureCallback capture,
                                            void* capture_user)
{
    // Application type 4 selects the view that draws on the render step's
    // thread with GLSL programs (its fisheye correction runs inside it);
    // every other type draws through the UI loop's view.
    if (app_type == 4)
        return new CAppleRender(view, capture, capture_user);
    return new CSafariRender(view, fisheye, capture, capture_user);
}

int VideoRenderWrapper::SetPlayWnd(void* view)
{
    m_view = view;
    std::lock_guard<std::mutex> lock(m_mutex);
    CBaseRender* old = m_render;
    m_render = nullptr;
    if (view) {
        const bool fisheye = m_app_type != 4 && m_requested_fish_mode != WJ_FISHEYE_NONE;
        m_render = MakeRender(m_app_type, view, fisheye, m_capture_callback, m_capture_user);
        if (old)
            old->HandOverTo(*m_render, true);
    }
    delete old;
    return 0;
}

int VideoRenderWrapper::FishSetMode(wjFISHEYE_COMB_TYPE_E mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_app_type == 4 || !View()) {
        m_requested_fish_mode = mode;
        if (m_render && m_current_fish_mode != WJ_FISHEYE_NONE) {
            m_render->FishSetMode(mode);
            m_current_fish_mode = mode;
        }
        return 0;
    }
    const bool want_fisheye = mode != WJ_FISHEYE_NONE;
    if (!m_render || m_render->IsFisheye() != want_fisheye) {
        CBaseRender* next = MakeRender(m_app_type, View(), want_fisheye, m_capture_callback, m_capture_user);
        if (m_render) {
            m_render->HandOverTo(*next, false);
            delete m_render;
        }
        m_render = next;
    }
    m_requested_fish_mode = mode;
    m_render->FishSetMode(mode);
    m_current_fish_mode = mode;
    return 0;
}

int VideoRenderWrapper::FishControl(_FISH_CONTROL_REQ_S_* request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_render && m_current_fish_mode != WJ_FISHEYE_NONE)
        return m_render->FishControl(request);
    return 0;
}

void VideoRenderWrapper::SendFisheyeMessage(unsigned code)
{
    WJPlayMessageCallback callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_callbacks_mutex);
        callback = m_message_callback;
        user = m_message_user;
    }
    if (callback)
        callback(code, user);
}

void VideoRenderWrapper::FollowFisheyeFlag(const __WJ_PICTURE_S__* picture)
{
    const bool flag = (picture->head.VideoHead.VideoFlags & WJ_VIDEO_FLAG_FISHEYE) != 0;
    if (flag != m_last_fisheye_flag) {
        m_last_fisheye_flag = flag;
        SendFisheyeMessage(flag ? 34 : 35);
    }
    // The render mutex is held by the caller.
    if (!m_render)
        return;
    if (flag && m_requested_fish_mode != WJ_FISHEYE_NONE) {
        if (m_current_fish_mode != m_requested_fish_mode) {
            m_render->FishSetMode(m_requested_fish_mode);
            m_current_fish_mode = m_requested_fish_mode;
        }
    } else if (m_app_type == 4) {
        if (m_current_fish_mode != WJ_FISHEYE_NONE) {
            m_render->FishSetMode(WJ_FISHEYE_NONE);
            m_current_fish_mode = WJ_FISHEYE_NONE;
        }
    } else if (m_current_fish_mode != 0) {
        m_render->FishSetMode(0);
        m_current_fish_mode = 0;
    }
}

void VideoRenderWrapper::SetPictureCallback(WJPlayPictureCallback callback, void* user)
{
    m_picture_user = user;
    m_picture_callback = callback;
}

void VideoRenderWrapper::SetCallbacks(const WJPlayManyCallbacksParam& block)
{
    std::lock_guard<std::mutex> lock(m_callbacks_mutex);
    m_callbacks = block;
}

void VideoRenderWrapper::SetMessageCallback(WJPlayMessageCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_callbacks_mutex);
    m_message_callback = callback;
    m_message_user = user;
}

void VideoRenderWrapper::ReleaseRequests(std::vector<_CAPTURE_PICTURE_INFO_*>* requests)
{
    if (!requests)
        return;
    // Setting the event is the last touch: the waiting caller owns the record.
    for (_CAPTURE_PICTURE_INFO_* r : *requests)
        if (r && r->done)
            sl_event_set(r->done);
    requests->clear();
}

void VideoRenderWrapper::ServeRequests(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests)
{
    if (picture && requests && !requests->empty() && m_capture_callback)
        m_capture_callback(picture, requests, m_capture_user);
}

int VideoRenderWrapper::UpdatePicture(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests)
{
    WJPlayBeforeRenderCallback before;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_callbacks_mutex);
        before = m_callbacks.before_render;
        user = m_callbacks.user;
    }
    int result = 0;
    if (before) {
        const int r = before(picture, user, requests);
        if (r != 1) {
            ReleaseRequests(requests);
            return r == 0 ? 0 : -2;
        }
    }

    ServeRequests(picture, requests);
    WJPlayPictureCallback callback = m_picture_callback.load();
    if (callback && picture) {
        WJPlayPictureInfo info = {nullptr, 0, 0};
        const int length = wj_picture_to_bmp(picture, &m_bmp, &m_bmp_capacity);
        if (length > 0) {
            info.data = m_bmp;
            info.length = length;
            info.time = picture->head.Time;
        }
        callback(&info, m_picture_user.load());
    } else if (picture) {
        std::lock_guard<std::mutex> lock(m_mutex);
        FollowFisheyeFlag(picture);
        if (m_render) {
            bool flag = false;
            m_render->Update(picture, flag, requests);
        }
    }
    ReleaseRequests(requests);
    return result;
}
