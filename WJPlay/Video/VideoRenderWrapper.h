#pragma once
// The render part of a play instance: the bound view, the render made for
// it, the render mutex, and the callbacks that see each picture before or
// instead of the view (the before-render callback, the picture callback
// with its BMP image).
//
// Locks, in order: the owner's state mutex is never held here; the render
// mutex guards the render and the fisheye modes; a view takes its own lock
// after it. The wake mutex guards the owner's wake-up and is held while it
// runs (it takes the owner's state mutex): from a view under its own lock,
// or after the render mutex. Renders are made and destroyed outside the
// render mutex (a view waits for the UI loop, whose draw callback may call
// back into the owner), and messages 34 and 35 go out before the render
// mutex is taken.
#include <atomic>
#include <mutex>
#include <vector>

#include "BaseRender.h"
#include "WJBmpImage.h"

class VideoRenderWrapper : private IRedrawListener {
public:
    explicit VideoRenderWrapper(int app_type);
    ~VideoRenderWrapper();
    VideoRenderWrapper(const VideoRenderWrapper&) = delete;
    VideoRenderWrapper& operator=(const VideoRenderWrapper&) = delete;

    std::mutex& RenderMutex() { return m_mutex; }
    // The render; call with the render mutex held.
    CBaseRender* Render() const { return m_render; }
    void* View() const { return m_view.load(); }
    int AppType() const { return m_app_type; }

    // Binds a view (null unbinds): a new render is made for it and takes
    // over the old render's texts, callbacks, zoom and overlays; the old
    // render, its context and child window are released.
    int SetPlayWnd(void* view);

    // Fisheye modes (41: no correction).
    int FishSetMode(wjFISHEYE_COMB_TYPE_E mode);
    int FishControl(_FISH_CONTROL_REQ_S_* request);
    int CurrentFishMode() const { return m_current_fish_mode; }

    // The snapshot callback every render is given.
    void SetCaptureCallback(WJRenderCaptureCallback callback, void* user)
    {
        m_capture_callback = callback;
        m_capture_user = user;
    }

    // Makes the render for a view by application type and fisheye mode.
    static CBaseRender* MakeRender(int app_type, void* view, bool fisheye, WJRenderCaptureCallback capture,
                                   void* capture_user);

    void SetPictureCallback(WJPlayPictureCallback callback, void* user);
    bool HasPictureCallback() const { return m_picture_callback.load() != nullptr; }
    // A view or a picture callback sees the pictures.
    bool HasOutput() const { return View() || HasPictureCallback(); }

    // The owner's wake-up, run when the view wants the picture on show again
    // (a new render, a new view size). Cleared before the owner goes: once
    // this returns with null, no wake-up runs any more.
    void SetWake(void (*wake)(void* owner), void* owner);

    void SetCallbacks(const WJPlayManyCallbacksParam& block);
    void SetMessageCallback(WJPlayMessageCallback callback, void* user);

    // Hands a picture (and the pending snapshot requests, which it frees) to
    // the callbacks or the render. 0, or -2 for a failed update.
    // fresh: a picture not handed on before; otherwise the requests are
    // served and the render gets the picture only when its view needs it
    // again (the picture callback never sees it twice).
    int UpdatePicture(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests, bool fresh = true);
    // Whether the picture callback's image of a picture may be made ahead,
    // on the decoding worker (wj_picture_attach_image): pictures go to the
    // picture callback and no application callback may change them first.
    bool TakesImagesAhead();
    // Whether pictures go to the picture callback (their images are then
    // made ahead or set aside for them, see CWJBmpImagePool).
    bool HandsImages() const { return m_picture_callback.load() != nullptr; }
    // The view needs the picture on show again (a setting changed, a new
    // render, a new view size).
    bool NeedsRedraw();
    // The size of the last picture the render showed, without the render
    // mutex (a draw callback may ask for it); false without a render.
    bool PictureSize(int* width, int* height) const;

    // Sets the done events of snapshot requests (their waiters own them).
    static void ReleaseRequests(std::vector<_CAPTURE_PICTURE_INFO_*>* requests);

private:
    void RedrawWanted() override;
    // Stores a render (render mutex held); the one it replaces is returned
    // for destruction outside the mutex.
    CBaseRender* SwapRenderWithoutLock(CBaseRender* next);
    void PublishPictureSizeWithoutLock();
    // Snapshot requests waiting for this picture are saved from it.
    void ServeRequests(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests);
    // Follows the fisheye flag of the pictures: messages 34 and 35, and the
    // render's mode.
    void FollowFisheyeFlag(const __WJ_PICTURE_S__* picture);
    void SendFisheyeMessage(unsigned code);

    const int m_app_type;
    std::atomic<void*> m_view{nullptr};
    std::mutex m_mutex;
    CBaseRender* m_render = nullptr;
    // Bit 63: a render exists; then width << 32 | height (render mutex to write).
    std::atomic<unsigned long long> m_picture_size{0};
    std::atomic<WJPlayPictureCallback> m_picture_callback{nullptr};
    std::atomic<void*> m_picture_user{nullptr};
    // The image of a picture that came without one (no image of the pool
    // was free): made by the render step and let go after the callback.
    CWJBmpImage m_bmp;
    std::mutex m_callbacks_mutex;
    WJPlayManyCallbacksParam m_callbacks;
    WJPlayMessageCallback m_message_callback = nullptr;
    void* m_message_user = nullptr;
    int m_requested_fish_mode = WJ_FISHEYE_NONE;  // under the render mutex
    int m_current_fish_mode = WJ_FISHEYE_NONE;
    bool m_last_fisheye_flag = false;  // render step only
    WJRenderCaptureCallback m_capture_callback = nullptr;
    void* m_capture_user = nullptr;
    std::mutex m_wake_mutex;
    void (*m_wake)(void*) = nullptr;  // under m_wake_mutex
    void* m_wake_owner = nullptr;
};
