#pragma once
// The video output of one play instance. It receives each picture from the
// render step and hands it to a native OpenGL view, and keeps what is drawn
// over or around the picture: 36 on-screen texts, a draw callback, a
// primitive draw callback, 23 picture overlays, the view area used for
// zooming and the proportion mode.
//
// The owner calls the settings under its render mutex; the view reads them
// from its own thread through Snapshot(), so the render keeps them under a
// lock of its own too.
#include <atomic>
#include <mutex>
#include <vector>

#include "CaptureTypes.h"
#include "WJPlay.h"

#define WJ_OSD_COUNT 36
#define WJ_PICTURE_SLOTS 24  // slots 1..23 hold overlays; 0 is never used

struct WJRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const WJRect& o) const
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const WJRect& o) const { return !(*this == o); }
};

typedef void (*WJRenderCaptureCallback)(__WJ_PICTURE_S__* picture, std::vector<_CAPTURE_PICTURE_INFO_*>* requests,
                                        void* user);

// What a view needs of its render for one draw.
struct WJRenderSnapshot {
    __osd_info_t texts[WJ_OSD_COUNT];
    bool present[WJ_OSD_COUNT];
    WJPlayDrawCallback draw_callback = nullptr;
    void* draw_user = nullptr;
    WJPlaySdkwrapperDrawCallback primitive_callback = nullptr;
    void* primitive_user = nullptr;
    bool view_area_active = false;
    int view_area_counter = 0;
    int view_area[4] = {0, 0, 0, 0};  // left, right, top, bottom margins
    int proportion = 0;
};

// Told by a render when its view wants the picture on show again; called on
// the view's thread, under the view's own lock.
class IRedrawListener {
public:
    virtual void RedrawWanted() = 0;

protected:
    ~IRedrawListener() = default;
};

class CBaseRender {
public:
    CBaseRender(void* view, bool fisheye, WJRenderCaptureCallback capture, void* capture_user);
    virtual ~CBaseRender();
    CBaseRender(const CBaseRender&) = delete;
    CBaseRender& operator=(const CBaseRender&) = delete;

    virtual int Update(__WJ_PICTURE_S__* picture, bool& flag, std::vector<_CAPTURE_PICTURE_INFO_*>* requests);
    virtual int FishSetMode(wjFISHEYE_COMB_TYPE_E mode);
    virtual int FishControl(_FISH_CONTROL_REQ_S_* request);
    virtual int SetColor(const wj_color* color);
    virtual int DrawLine(const wj_rect* rects, int count);
    virtual int DrawRect(const wj_rect* rects, int count);
    virtual int DrawSolidRect(const wj_rect* rects, int count, float alpha);
    virtual int DrawHollowCircle(const wj_rect* rects, int count);
    virtual int DrawText(const char* text, const wj_rect* rect);
    virtual int UploadPictureFromMemory(const char* data, int length);
    virtual int DeletePicture(int index);
    virtual int DrawPicture(int index, const wj_rect* rect, float alpha);
    virtual void Reserved() {}
    virtual bool WindowInZoomStatus() { return false; }

    int SetOsdString(int position, const __osd_info_t& item);
    int RemoveOsdstring(int position);
    int GetAllOsdstring(__osd_info_t* items, bool* present);
    int RegisterDrawFun(WJPlayDrawCallback callback, void* user, void* view);
    int AdjustViewArea(int a, int b, int c, int d);
    int SetRenderEffect(int effect);
    int RenderActualProportion(int mode);
    bool NeedOSDOrCallback();
    void SetOSDAndInvokeCallback(void* context, WJRect& rect);
    // Calls the primitive draw callback with (null, its user) when one is
    // set. While it runs, this render is the one drawing on this thread: the
    // drawing primitives are taken only then.
    void InvokePrimitiveCallback();
    // The render whose primitive draw callback runs on this thread, or null.
    static CBaseRender* DrawingOnThisThread();
    bool InPrimitiveCallback() const { return DrawingOnThisThread() == this; }
    // Calls f(picture, generation) with the decoded picture of slot `index`
    // (8-bit R,G,B,A rows) under the render's lock; the generation changes
    // whenever the slot is filled or emptied. 0, or -1 for another index or
    // a slot without a decoded picture.
    template <class F>
    int WithPicture(int index, F&& f)
    {
        if (index < 1 || index >= WJ_PICTURE_SLOTS)
            return -1;
        std::lock_guard<std::mutex> lock(m_state_mutex);
        const __WJ_DEC_FRAME_S__* p = m_slots[index].picture;
        if (!p || !p->y || p->width <= 0 || p->height <= 0 || p->y_stride / 4 < p->width)
            return -1;
        f(*p, m_slots[index].generation);
        return 0;
    }
    void RegisterBeforeRenderCallback(WJPlayRenderBeforeCallback callback, void* user);
    void RegisterSdkwrapperDrawCallback(WJPlaySdkwrapperDrawCallback callback, void* user);
    void SetZoomCallback(const WJPlayZoomCallbackParam& param);

    // The picture rectangle (the part of the picture shown, after the view
    // area's margins) and the target rectangle in the view (after the
    // proportion mode's pads).
    void GetPicRectAndBltRect(WJRect& pic, WJRect& blt, const WJRect& view);
    static void PicRectAndBltRect(int width, int height, const WJRenderSnapshot& s, WJRect& pic, WJRect& blt,
                                  const WJRect& view);

    WJRenderSnapshot Snapshot();

    // Encodes and delivers one snapshot of R,G,B pixels (width * 3 bytes per
    // row): modes 1 and 2 as PNG in memory to the callback, mode 3 as a file
    // (JPEG 2000 for format 2, else PNG). False for other modes or failures.
    static bool SaveImageWithoutLock(const __WJ_DEC_FRAME_S__* picture, const _CAPTURE_CALLBACK_PARAM_& request,
                                     unsigned char* rgb);

    // Moves the texts, callbacks, proportion and picture slots (and, when
    // asked, the view area) to a render that replaces this one.
    void HandOverTo(CBaseRender& next, bool with_view_area);

    void* View() const { return m_view; }
    bool IsFisheye() const { return m_fisheye; }
    int PictureWidth() const { return m_picture_width.load(); }
    int PictureHeight() const { return m_picture_height.load(); }
    void SetPictureSize(int width, int height)
    {
        m_picture_width = width;
        m_picture_height = height;
    }
    // The picture on show must be handed to the view again (a setting it
    // draws changed, or the view's size); set for a new render. Taking it
    // clears it.
    void MarkRedraw()
    {
        m_redraw = true;
        if (IRedrawListener* listener = m_redraw_listener.load())
            listener->RedrawWanted();
    }
    // Told when the view asks for the picture again (its size changed).
    void SetRedrawListener(IRedrawListener* listener) { m_redraw_listener = listener; }
    bool NeedsRedraw() const { return m_redraw.load(); }
    bool TakeRedraw() { return m_redraw.exchange(false); }
    WJRenderCaptureCallback CaptureCallback() const { return m_capture; }
    void* CaptureUser() const { return m_capture_user; }

protected:
    struct PictureSlot {
        char* bytes = nullptr;
        int length = 0;
        __WJ_DEC_FRAME_S__* picture = nullptr;
        unsigned long long generation = 0;
    };
    static void FreeSlot(PictureSlot& slot);

    std::mutex m_state_mutex;
    void* m_view;
    std::atomic<int> m_picture_width{0};
    std::atomic<int> m_picture_height{0};
    std::atomic<bool> m_redraw{true};
    std::atomic<IRedrawListener*> m_redraw_listener{nullptr};
    bool m_present[WJ_OSD_COUNT];
    __osd_info_t m_texts[WJ_OSD_COUNT];
    WJPlayDrawCallback m_draw_callback = nullptr;
    void* m_draw_user = nullptr;
    bool m_view_area_active = false;
    int m_view_area_counter = 0;
    int m_view_area[4] = {0, 0, 0, 0};
    int m_proportion = 0;
    bool m_proportion_set = false;
    int m_render_effect = 0;
    bool m_fisheye;
    bool m_second_flag = false;
    WJPlayRenderBeforeCallback m_before_callback = nullptr;
    void* m_before_user = nullptr;
    WJPlaySdkwrapperDrawCallback m_primitive_callback = nullptr;
    void* m_primitive_user = nullptr;
    WJPlayZoomCallbackParam m_zoom = {nullptr, nullptr};
    PictureSlot m_slots[WJ_PICTURE_SLOTS];
    unsigned long long m_slot_generation = 0;  // under m_state_mutex
    WJRenderCaptureCallback m_capture;
    void* m_capture_user;
};
