#include "VideoRenderWrapper.h"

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

int VideoRenderWrapper::SetPlayWnd(void* view)
{
    m_view = view;
    return 0;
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
    for (_CAPTURE_PICTURE_INFO_* r : *requests) {
        if (r && r->done)
            sl_event_set(r->done);  // nobody waits for a request that was dropped
        delete r;
    }
    requests->clear();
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
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_render && picture) {
            bool flag = false;
            m_render->Update(picture, flag, requests);
        }
    }
    ReleaseRequests(requests);
    return result;
}
