/*
 * Holds one render's shared settings (on-screen texts, draw callbacks, view area, proportion mode
 * and uploaded picture slots) under m_state_mutex, so application threads and the view's draw can
 * both reach them. Setters that change what is shown set m_redraw. The view reads everything in
 * one locking through Snapshot, and PicRectAndBltRect turns a snapshot into the part of the
 * picture shown and the rectangle it is fitted into. HandOverTo moves this state to a successor
 * render with both mutexes held. SaveImageWithoutLock encodes an RGB picture as PNG for a
 * callback, or writes it to a file.
 */
#include "BaseRender.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "ImageEncoder.h"
#include "shader/wj_png.h"

namespace {
// The render whose primitive callback is running on this thread, null outside one;
// DrawingOnThisThread reports it to code called from inside that callback.
thread_local CBaseRender* t_drawing_render = nullptr;
}  // namespace

CBaseRender::CBaseRender(void* view, bool fisheye, WJRenderCaptureCallback capture, void* capture_user)
    : m_view(view), m_fisheye(fisheye), m_capture(capture), m_capture_user(capture_user)
{
    // Every present flag starts false and every text field starts zeroed, so nothing is drawn
    // until SetOsdString fills a position.
    std::memset(m_present, 0, sizeof(m_present));
    std::memset(m_texts, 0, sizeof(m_texts));
}

CBaseRender::~CBaseRender()
{
    // Slots are used from 1 upward, the same range UploadPictureFromMemory and DeletePicture use,
    // so slot 0 is skipped.
    for (int i = 1; i < WJ_PICTURE_SLOTS; ++i)
        CBaseRender::DeletePicture(i);
}

int CBaseRender::Update(__WJ_PICTURE_S__*, bool&, std::vector<_CAPTURE_PICTURE_INFO_*>*) { return -1; }
int CBaseRender::FishSetMode(wjFISHEYE_COMB_TYPE_E) { return -1; }
int CBaseRender::FishControl(_FISH_CONTROL_REQ_S_*) { return -1; }
int CBaseRender::SetColor(const wj_color*) { return -1; }
int CBaseRender::DrawLine(const wj_rect*, int) { return -1; }
int CBaseRender::DrawRect(const wj_rect*, int) { return -1; }
int CBaseRender::DrawSolidRect(const wj_rect*, int, float) { return -1; }
int CBaseRender::DrawHollowCircle(const wj_rect*, int) { return -1; }
int CBaseRender::DrawText(const char*, const wj_rect*) { return -1; }
int CBaseRender::DrawPicture(int, const wj_rect*, float) { return -1; }

// ------------------------------------------------------------ on-screen texts

int CBaseRender::SetOsdString(int position, const __osd_info_t& item)
{
    // An out-of-range position returns -1 before the lock is taken and changes nothing.
    if (position < 0 || position >= WJ_OSD_COUNT)
        return -1;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_redraw = true;  // the view shows it at its next draw
    m_texts[position] = item;
    // Whatever the caller passed, the texts end inside their arrays.
    m_texts[position].font_name[sizeof(item.font_name) - 1] = '\0';
    m_texts[position].text[sizeof(item.text) - 1] = '\0';
    m_present[position] = true;
    return 0;
}

int CBaseRender::RemoveOsdstring(int position)
{
    if (position < 0 || position >= WJ_OSD_COUNT)
        return -1;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_redraw = true;  // the view shows it at its next draw
    m_present[position] = false;
    return 0;
}

// Either pointer may be null. All WJ_OSD_COUNT entries are copied, including those not present,
// under one lock so the texts and flags agree.
int CBaseRender::GetAllOsdstring(__osd_info_t* items, bool* present)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    if (items)
        std::memcpy(items, m_texts, sizeof(m_texts));
    if (present)
        std::memcpy(present, m_present, sizeof(m_present));
    return 0;
}

// ---------------------------------------------------------------- callbacks

int CBaseRender::RegisterDrawFun(WJPlayDrawCallback callback, void* user, void* view)
{
    // A null view is accepted for any render; a view other than this render's own is refused with
    // -1.
    if (view && view != m_view)
        return -1;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_redraw = true;  // the view shows it at its next draw
    m_draw_callback = callback;
    // Clearing the callback also clears its user pointer.
    m_draw_user = callback ? user : nullptr;
    return 0;
}

void CBaseRender::RegisterBeforeRenderCallback(WJPlayRenderBeforeCallback callback, void* user)
{
    // Unlike the other setters, this one does not mark a redraw.
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_before_callback = callback;
    m_before_user = user;
}

void CBaseRender::RegisterSdkwrapperDrawCallback(WJPlaySdkwrapperDrawCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_redraw = true;  // the view shows it at its next draw
    m_primitive_callback = callback;
    m_primitive_user = user;
}

void CBaseRender::SetZoomCallback(const WJPlayZoomCallbackParam& param)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_zoom = param;
}

bool CBaseRender::NeedOSDOrCallback()
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    // True when either callback is set or any text position is present.
    if (m_draw_callback || m_primitive_callback)
        return true;
    for (bool p : m_present)
        if (p)
            return true;
    return false;
}

CBaseRender* CBaseRender::DrawingOnThisThread()
{
    return t_drawing_render;
}

void CBaseRender::InvokePrimitiveCallback()
{
    WJPlaySdkwrapperDrawCallback callback;
    void* user;
    {
        // The callback and its user are copied under the lock and called outside it, so a callback
        // that calls a setter here (each takes this non-recursive mutex) does not deadlock.
        std::lock_guard<std::mutex> lock(m_state_mutex);
        callback = m_primitive_callback;
        user = m_primitive_user;
    }
    if (!callback)
        return;
    // The previous mark is restored afterwards, so a nested call for another render leaves the
    // outer render marked again.
    CBaseRender* outer = t_drawing_render;
    t_drawing_render = this;
    callback(nullptr, user);
    t_drawing_render = outer;
}

void CBaseRender::SetOSDAndInvokeCallback(void* context, WJRect& rect)
{
    // The primitive callback runs first; the draw callback then uses a fresh snapshot. For
    // example, rect left 10, top 20, right 650, bottom 500 is passed as 640 by 480 at (10, 20).
    InvokePrimitiveCallback();
    WJRenderSnapshot s = Snapshot();
    if (s.draw_callback)
        s.draw_callback(context, static_cast<unsigned>(rect.right - rect.left),
                        static_cast<unsigned>(rect.bottom - rect.top), s.draw_user, static_cast<unsigned>(rect.left),
                        static_cast<unsigned>(rect.top));
}

// ------------------------------------------------- view area and proportion

int CBaseRender::AdjustViewArea(int a, int b, int c, int d)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_redraw = true;  // the view shows it at its next draw
    m_view_area[0] = a;  // left
    m_view_area[1] = b;  // right
    m_view_area[2] = c;  // top
    m_view_area[3] = d;  // bottom
    // The area counts as active only when its size differs from the picture's; for a 1920x1080
    // picture, 0, 1920, 0, 1080 is inactive.
    m_view_area_active = (b - a) != m_picture_width.load() || (d - c) != m_picture_height.load();
    // The counter changes on every call, even when the values repeat.
    ++m_view_area_counter;
    return 0;
}

int CBaseRender::SetRenderEffect(int effect)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_render_effect = effect;
    return 0;
}

int CBaseRender::RenderActualProportion(int mode)
{
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_redraw = true;  // the view shows it at its next draw
    m_proportion = mode;
    m_proportion_set = true;
    return 0;
}

WJRenderSnapshot CBaseRender::Snapshot()
{
    // A draw gets every field it needs from one locking. The slots and the before callback are not
    // part of it.
    WJRenderSnapshot s;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    std::memcpy(s.texts, m_texts, sizeof(m_texts));
    std::memcpy(s.present, m_present, sizeof(m_present));
    s.draw_callback = m_draw_callback;
    s.draw_user = m_draw_user;
    s.primitive_callback = m_primitive_callback;
    s.primitive_user = m_primitive_user;
    s.view_area_active = m_view_area_active;
    s.view_area_counter = m_view_area_counter;
    std::memcpy(s.view_area, m_view_area, sizeof(m_view_area));
    s.proportion = m_proportion;
    return s;
}

void CBaseRender::GetPicRectAndBltRect(WJRect& pic, WJRect& blt, const WJRect& view)
{
    PicRectAndBltRect(m_picture_width.load(), m_picture_height.load(), Snapshot(), pic, blt, view);
}

void CBaseRender::PicRectAndBltRect(int width, int height, const WJRenderSnapshot& s, WJRect& pic, WJRect& blt,
                                    const WJRect& view)
{
    // The view area's four values are trimmed from the matching edges, each only when positive and
    // leaving something. With width 1920 and left 100, right 200: pic.left is 100, sw 1820, then
    // pic.right is 1720 and sw 1620.
    pic = WJRect{0, 0, width, height};
    long long sw = width, sh = height;
    if (s.view_area_active) {
        const int l = s.view_area[0], r = s.view_area[1], t = s.view_area[2], b = s.view_area[3];
        if (l > 0 && l < width) {
            pic.left = l;
            sw = width - l;
        }
        if (r > 0 && sw - r > 0) {
            pic.right = width - r;
            sw -= r;
        }
        if (t > 0 && t < height) {
            pic.top = t;
            sh = height - t;
        }
        if (b > 0 && sh - b > 0) {
            pic.bottom = height - b;
            sh -= b;
        }
    }
    blt = view;
    const long long vw = view.Width(), vh = view.Height();
    // An empty view leaves blt equal to the view.
    if (vw <= 0 || vh <= 0)
        return;  // nothing to fit into
    long long along_w = 0, along_h = 0;  // the fitted size: a width or a height
    // Mode 1 keeps the shown part's own aspect, 2 fits 4:3 and 3 fits 16:9; any other mode fills
    // the view. With sw 1620, sh 1080 and an 800x800 view, mode 1 gives along_h = 1080*800/1620 =
    // 533. The products are long long so large sizes cannot overflow int.
    switch (s.proportion) {
    case 1:
        if (sw <= 0 || sh <= 0)
            return;  // no picture yet
        if (sw * vh > sh * vw)
            along_h = sh * vw / sw;
        else
            along_w = sw * vh / sh;
        break;
    case 2:
        if (vh * 4 > vw * 3)
            along_h = vw * 3 / 4;
        else
            along_w = vh * 4 / 3;
        break;
    case 3:
        if (vh * 16 > vw * 9)
            along_h = vw * 9 / 16;
        else
            along_w = vh * 16 / 9;
        break;
    default:
        return;
    }
    // The padding is cut from both sides, so an odd difference leaves one extra pixel. In the
    // example, pad is 267/2 = 133 and the height is 800 - 266 = 534.
    if (along_h) {
        const int pad = static_cast<int>((vh - along_h) / 2);
        blt.top = view.top + pad;
        blt.bottom = view.bottom - pad;
    } else {
        const int pad = static_cast<int>((vw - along_w) / 2);
        blt.left = view.left + pad;
        blt.right = view.right - pad;
    }
}

// ----------------------------------------------------------- picture slots

void CBaseRender::FreeSlot(PictureSlot& slot)
{
    // The bytes came from new[] and the picture is released with free. The reset leaves the slot
    // reading as empty.
    delete[] slot.bytes;
    std::free(slot.picture);
    slot = PictureSlot();
}

int CBaseRender::UploadPictureFromMemory(const char* data, int length)
{
    if (!data || length <= 0)
        return -1;
    // Copied and decoded before the slot is looked for: a large picture
    // never holds up the view, which reads the slots every frame.
    char* bytes = new (std::nothrow) char[static_cast<size_t>(length)];
    if (!bytes)
        return -1;
    std::memcpy(bytes, data, static_cast<size_t>(length));
    __WJ_DEC_FRAME_S__* picture = wj_png::read_from_memory(bytes, length, sizeof(__WJ_DEC_FRAME_S__));
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_redraw = true;  // the view shows it at its next draw
    // The first slot without bytes is taken, from 1 upward. Each upload raises the generation so a
    // reader can tell that the slots changed.
    for (int i = 1; i < WJ_PICTURE_SLOTS; ++i) {
        PictureSlot& slot = m_slots[i];
        if (slot.bytes)
            continue;
        slot.bytes = bytes;
        slot.length = length;
        slot.picture = picture;  // null when it could not be decoded: the slot is taken all the same
        slot.generation = ++m_slot_generation;
        return i;
    }
    // With every slot full, both the copy and the decoded picture are released and -1 is returned.
    delete[] bytes;
    std::free(picture);
    return -1;
}

int CBaseRender::DeletePicture(int index)
{
    // An index out of range is answered with 0, not an error. Deleting an empty slot still raises
    // the generation.
    if (index < 1 || index >= WJ_PICTURE_SLOTS)
        return 0;
    std::lock_guard<std::mutex> lock(m_state_mutex);
    m_redraw = true;  // the view shows it at its next draw
    FreeSlot(m_slots[index]);
    m_slots[index].generation = ++m_slot_generation;
    return 0;
}

void CBaseRender::HandOverTo(CBaseRender& next, bool with_view_area)
{
    // std::lock takes both mutexes without deadlock, even if two renders hand over to each other
    // at once.
    std::lock(m_state_mutex, next.m_state_mutex);
    std::lock_guard<std::mutex> a(m_state_mutex, std::adopt_lock);
    std::lock_guard<std::mutex> b(next.m_state_mutex, std::adopt_lock);
    std::memcpy(next.m_present, m_present, sizeof(m_present));
    std::memcpy(next.m_texts, m_texts, sizeof(m_texts));
    next.m_draw_callback = m_draw_callback;
    next.m_draw_user = m_draw_user;
    next.m_before_callback = m_before_callback;
    next.m_before_user = m_before_user;
    next.m_proportion = m_proportion;
    next.m_primitive_callback = m_primitive_callback;
    next.m_primitive_user = m_primitive_user;
    // Each slot moves, slot 0 included. The successor's old contents are freed and this render's
    // slots are emptied, so every buffer keeps a single owner.
    for (int i = 0; i < WJ_PICTURE_SLOTS; ++i) {
        FreeSlot(next.m_slots[i]);
        next.m_slots[i] = m_slots[i];
        m_slots[i] = PictureSlot();
    }
    // The successor's generation never goes backwards, so generations it hands out stay newer than
    // any taken over.
    if (next.m_slot_generation < m_slot_generation)
        next.m_slot_generation = m_slot_generation;
    if (with_view_area) {
        next.m_view_area_active = m_view_area_active;
        // The successor's counter is one past this render's, so it differs from the count this
        // render last had.
        next.m_view_area_counter = m_view_area_counter + 1;
        std::memcpy(next.m_view_area, m_view_area, sizeof(m_view_area));
        next.m_zoom = m_zoom;
    }
}

// ----------------------------------------------------------------- snapshots

bool CBaseRender::SaveImageWithoutLock(const __WJ_DEC_FRAME_S__* picture, const _CAPTURE_CALLBACK_PARAM_& request,
                                       unsigned char* rgb)
{
    // rgb is read as width x height packed 3-byte pixels with a stride of width*3.
    if (!picture || !rgb || picture->width <= 0 || picture->height <= 0)
        return false;
    const int w = picture->width, h = picture->height;
    switch (request.mode) {
    // Modes 1 and 2 encode the PNG in memory and call request.target. Mode 1 receives an unsigned
    // size and request.format; mode 2 receives an int size and request.value.
    case 1:
    case 2: {
        std::vector<uint8_t> png;
        if (!wj_png_encode_memory(rgb, w, h, w * 3, png) || !request.target)
            return false;
        if (request.mode == 1) {
            WJPlayCaptureBufCallback cb = reinterpret_cast<WJPlayCaptureBufCallback>(request.target);
            cb(png.data(), static_cast<unsigned>(png.size()), request.format, request.user);
        } else {
            WJPlayCapturePictureCallback cb = reinterpret_cast<WJPlayCapturePictureCallback>(request.target);
            cb(png.data(), static_cast<int>(png.size()), request.value, request.user);
        }
        return true;
    }
    case 3: {
        const char* path = static_cast<const char*>(request.target);
        if (!path)
            return false;
        // Mode 3 treats target as a file path: format 2 writes JPEG 2000, and anything else writes
        // PNG.
        return request.format == 2 ? wj_jp2_write_file(path, rgb, w, h, w * 3)
                                   : wj_png_write_file(path, rgb, w, h, w * 3);
    }
    default:
        return false;
    }
}
