/*
 * Owns the current render of one play instance and routes each picture through it: snapshot
 * requests are served, a before-render hook may stop the picture, and the picture then goes either
 * as an image to the picture callback or to the render. Every path of UpdatePicture ends by
 * setting the request events. m_mutex guards the render and the fisheye modes, m_callbacks_mutex
 * the callback block and message callback, m_wake_mutex the wake function. Renders are made
 * without m_mutex held, swapped in under it with their settings handed over, and deleted after it
 * is released.
 */
#include "VideoRenderWrapper.h"

#include "SafariRender.h"
#include "WJBmpImagePool.h"
#include "shader/AppleRender.h"

#include <cstdlib>
#include <cstring>

VideoRenderWrapper::VideoRenderWrapper(int app_type) : m_app_type(app_type)
{
    // Zeroing leaves before_render and its user null until SetCallbacks.
    std::memset(&m_callbacks, 0, sizeof(m_callbacks));
}

VideoRenderWrapper::~VideoRenderWrapper()
{
    delete m_render;  // nothing else holds the wrapper now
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

void VideoRenderWrapper::SetWake(void (*wake)(void*), void* owner)
{
    std::lock_guard<std::mutex> lock(m_wake_mutex);
    m_wake = wake;
    m_wake_owner = owner;
}

// Called by the render as its redraw listener and after a swap here; the wake mutex keeps the
// function and its owner paired against a concurrent SetWake.
void VideoRenderWrapper::RedrawWanted()
{
    std::lock_guard<std::mutex> lock(m_wake_mutex);
    if (m_wake)
        m_wake(m_wake_owner);
}

// The caller holds m_mutex and deletes the returned render after releasing it; the new render
// reports redraw requests to this wrapper.
CBaseRender* VideoRenderWrapper::SwapRenderWithoutLock(CBaseRender* next)
{
    CBaseRender* old = m_render;
    m_render = next;
    if (next)
        next->SetRedrawListener(this);
    PublishPictureSizeWithoutLock();
    return old;
}

void VideoRenderWrapper::PublishPictureSizeWithoutLock()
{
    // The top bit marks a render, width goes in bits 32 and up and height in the low 32: 1920 by
    // 1080 gives 0x8000078000000438. No render gives 0, which PictureSize reads as no size.
    unsigned long long v = 0;
    if (m_render)
        v = (1ull << 63) | (static_cast<unsigned long long>(static_cast<uint32_t>(m_render->PictureWidth())) << 32) |
            static_cast<uint32_t>(m_render->PictureHeight());
    m_picture_size = v;
}

bool VideoRenderWrapper::PictureSize(int* width, int* height) const
{
    const unsigned long long v = m_picture_size.load();
    if (!(v >> 63))
        return false;
    if (width)
        *width = static_cast<int>((v >> 32) & 0x7fffffffu);
    if (height)
        *height = static_cast<int>(v & 0xffffffffu);
    return true;
}

int VideoRenderWrapper::SetPlayWnd(void* view)
{
    m_view = view;
    bool fisheye;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Application type 4 never gets a separate fisheye render; its view corrects inside.
        fisheye = m_app_type != 4 && m_requested_fish_mode != WJ_FISHEYE_NONE;
    }
    // The new render and its view are made before the render mutex is taken.
    CBaseRender* next = view ? MakeRender(m_app_type, view, fisheye, m_capture_callback, m_capture_user) : nullptr;
    CBaseRender* old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Texts, callbacks, slots and the view area move to the new render before the swap, so the
        // new view draws what the old one did.
        if (m_render && next)
            m_render->HandOverTo(*next, true);
        old = SwapRenderWithoutLock(next);
    }
    delete old;
    if (next)
        RedrawWanted();  // the new view shows the picture on show
    return 0;
}

int VideoRenderWrapper::FishSetMode(wjFISHEYE_COMB_TYPE_E mode)
{
    const bool want_fisheye = mode != WJ_FISHEYE_NONE;
    CBaseRender* made = nullptr;  // a render of the wanted kind, made unlocked
    // When the current render is of the wrong kind, one is made outside the mutex and the loop
    // checks again, since the view may have changed meanwhile. Example: mode NONE with a fisheye
    // render makes a plain render on the first pass and swaps it in on the second.
    for (;;) {
        CBaseRender* unused = nullptr;  // destroyed outside the mutex
        bool done = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Here the mode is only recorded unless fisheye is already on; otherwise
            // FollowFisheyeFlag applies it when a picture flagged fisheye arrives.
            if (m_app_type == 4 || !View()) {
                m_requested_fish_mode = mode;
                if (m_render && m_current_fish_mode != WJ_FISHEYE_NONE) {
                    m_render->FishSetMode(mode);
                    m_current_fish_mode = mode;
                }
                unused = made;
            } else if (m_render && m_render->IsFisheye() == want_fisheye) {
                m_requested_fish_mode = mode;
                m_render->FishSetMode(mode);
                m_current_fish_mode = mode;
                unused = made;
            } else if (made && made->View() == View()) {
                if (m_render)
                    m_render->HandOverTo(*made, false);
                unused = SwapRenderWithoutLock(made);
                m_requested_fish_mode = mode;
                m_render->FishSetMode(mode);
                m_current_fish_mode = mode;
            } else {
                unused = made;  // none yet, or made for a view since replaced
                done = false;
            }
        }
        delete unused;
        if (done) {
            RedrawWanted();
            return 0;
        }
        made = MakeRender(m_app_type, View(), want_fisheye, m_capture_callback, m_capture_user);
    }
}

int VideoRenderWrapper::FishControl(_FISH_CONTROL_REQ_S_* request)
{
    // Requests are ignored, answering 0, while no fisheye mode is in effect.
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
        // The callback is copied under the lock and called outside it, so a handler that calls
        // SetMessageCallback or SetCallbacks does not lock the non-recursive mutex twice.
        std::lock_guard<std::mutex> lock(m_callbacks_mutex);
        callback = m_message_callback;
        user = m_message_user;
    }
    if (callback)
        callback(code, user);
}

void VideoRenderWrapper::FollowFisheyeFlag(const __WJ_PICTURE_S__* picture)
{
    // The render mutex is held by the caller; the messages went out before.
    const bool flag = (picture->head.VideoHead.VideoFlags & WJ_VIDEO_FLAG_FISHEYE) != 0;
    if (!m_render)
        return;
    // A fisheye picture with a requested mode gets that mode; otherwise type 4 goes to NONE and
    // other types to 0, each set only when it differs.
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
    // The user is stored before the callback, so UpdatePicture, which loads the callback first,
    // never pairs a new callback with an old user.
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
    // The capture callback runs only with a picture and at least one waiting request.
    if (picture && requests && !requests->empty() && m_capture_callback)
        m_capture_callback(picture, requests, m_capture_user);
}

bool VideoRenderWrapper::TakesImagesAhead()
{
    // True only with a picture callback set and no before-render hook, the one case where an image
    // made ahead is used as it is.
    if (!m_picture_callback.load())
        return false;
    std::lock_guard<std::mutex> lock(m_callbacks_mutex);
    return !m_callbacks.before_render;
}

bool VideoRenderWrapper::NeedsRedraw()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_render && m_render->NeedsRedraw();
}

int VideoRenderWrapper::UpdatePicture(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests,
                                      bool fresh)
{
    WJPlayPictureCallback callback = m_picture_callback.load();
    // For a picture shown again, the render is updated only when it has a pending redraw and no
    // picture callback takes the pictures.
    if (!fresh) {
        // The picture on show again: snapshots, and the view when it asks.
        ServeRequests(picture, requests);
        if (picture) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_render && m_render->TakeRedraw() && !callback) {
                bool flag = false;
                m_render->Update(picture, flag, requests);
                PublishPictureSizeWithoutLock();
            }
        }
        ReleaseRequests(requests);
        return 0;
    }

    WJPlayBeforeRenderCallback before;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_callbacks_mutex);
        before = m_callbacks.before_render;
        user = m_callbacks.user;
    }
    // The picture's image of the pool: made on the decoding worker, or set
    // aside for it (not yet made). One made ahead is made again when the
    // application may change the picture first.
    CWJBmpImage* ahead = picture ? wj_picture_take_image(picture) : nullptr;
    bool made = ahead && ahead->Length() > 0;
    if (before) {
        // With a hook, the image is filled again after the hook has run.
        made = false;
        const int r = before(picture, user, requests);
        // 1 goes on; 0 drops the picture and returns 0, any other value drops it and returns -2,
        // in both cases giving the image back and setting the events.
        if (r != 1) {
            CWJBmpImagePool::GiveBack(ahead);
            ReleaseRequests(requests);
            return r == 0 ? 0 : -2;
        }
    }

    ServeRequests(picture, requests);
    if (callback && picture) {
        WJPlayPictureInfo info = {nullptr, 0, 0};
        const CWJBmpImage* image = nullptr;
        if (ahead) {
            if (made || ahead->Fill(picture) > 0)
                image = ahead;
        } else if (m_bmp.Fill(picture) > 0) {
            image = &m_bmp;
        }
        if (image) {
            info.data = image->Data();
            info.length = image->Length();
            info.time = picture->head.Time;
        }
        // The callback is called even when no image could be made, then with null data and zero
        // length and time.
        callback(&info, m_picture_user.load());
        CWJBmpImagePool::GiveBack(ahead);
        // The wrapper's own image is emptied after each call, so its data holds only during the
        // callback.
        m_bmp.Release();
    } else if (picture) {
        CWJBmpImagePool::GiveBack(ahead);
        // Messages 34 and 35 go out before the render mutex is taken: their
        // handler may set a fisheye mode.
        const bool flag = (picture->head.VideoHead.VideoFlags & WJ_VIDEO_FLAG_FISHEYE) != 0;
        // Sent only when the flag changes: 34 on becoming fisheye, 35 on leaving it.
        if (flag != m_last_fisheye_flag) {
            m_last_fisheye_flag = flag;
            SendFisheyeMessage(flag ? 34 : 35);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        FollowFisheyeFlag(picture);
        if (m_render) {
            // The pending redraw is cleared, as this fresh picture is handed to the view anyway.
            m_render->TakeRedraw();
            bool update_flag = false;
            m_render->Update(picture, update_flag, requests);
            PublishPictureSizeWithoutLock();
        }
    }
    ReleaseRequests(requests);
    return 0;
}
