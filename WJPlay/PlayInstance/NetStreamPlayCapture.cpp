// CNetStreamPlay: snapshots of the picture on screen, and the pictures a
// capture callback receives instead of the view.

#include <cstdlib>
#include <cstring>

#include "BaseRender.h"
#include "NetStreamPlay.h"
#include "WJSnapshotFile.h"
#include "WJTiming.h"

// Turns a decoded picture into image bytes and hands them to a buffer callback (request mode 1), a
// picture callback (mode 2) or a file path (mode 3). SaveCurrentPicture copies the picture on
// screen under the picture mutex. SaveImageWithoutLock then picks the output format: formats 0, 3
// and 4 are built here by process_yuv_to_picture and deliver, and the rest go to CBaseRender as
// RGB. CapturePictureEx queues a request in m_capture_requests, wakes the renderer and waits for
// inter_capture_callback_fun to fill in its result, falling back to CapturePicture.
int CNetStreamPlay::FormatOfPath(const char* path)
{
    if (!path)
        return 2;
    // Only the text after the last '/' is searched for a dot, so "shots/x.png" gives ext "png" and
    // 1, while "a.b/file" has no extension and gives 2.
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    if (!dot)
        return 2;
    const char* ext = dot + 1;
    // Matching is exact and case-sensitive, so "BMP" or "jpg" falls through to 2.
    if (std::strcmp(ext, "bmp") == 0)
        return 0;
    if (std::strcmp(ext, "png") == 0)
        return 1;
    if (std::strcmp(ext, "rgb24") == 0)
        return 3;
    if (std::strcmp(ext, "yuv420") == 0)
        return 4;
    return 2;
}

namespace {

// Returns false for a null target or an unknown mode. For callbacks it returns true once the
// callback is called, whatever the callback does; for mode 3 it returns the result of writing the
// file.
bool deliver(const _CAPTURE_CALLBACK_PARAM_& request, const uint8_t* data, size_t length)
{
    switch (request.mode) {
    case 1:
        if (!request.target)
            return false;
        reinterpret_cast<WJPlayCaptureBufCallback>(request.target)(const_cast<uint8_t*>(data),
                                                                   static_cast<unsigned>(length), request.format,
                                                                   request.user);
        return true;
    case 2:
        if (!request.target)
            return false;
        // Mode 2 passes request.value, which callers set to the picture's timestamp, rather than
        // the format.
        reinterpret_cast<WJPlayCapturePictureCallback>(request.target)(const_cast<uint8_t*>(data),
                                                                       static_cast<int>(length), request.value,
                                                                       request.user);
        return true;
    case 3:
        return request.target && wj_write_snapshot(static_cast<const char*>(request.target), data, length);
    default:
        return false;
    }
}

}  // namespace

// Format 4 delivers the raw planes. Every other format builds a BMP in one buffer: a
// WJ_BMP_HEAD_LEN header followed by w*h*3 BGR bytes. For a 4x2 picture that is 24 pixel bytes,
// and format 3 delivers only those 24 bytes without the header.
bool CNetStreamPlay::process_yuv_to_picture(const __WJ_DEC_FRAME_S__* pic, _CAPTURE_CALLBACK_PARAM_& request,
                                            int format)
{
    WJI420Layout l;
    if (!pic || !pic->y || !wj_i420_layout(pic->width, pic->height, &l))
        return false;
    const int w = pic->width, h = pic->height;
    if (format == 4) {
        // The planes as stored: Y rows, then U and V rows of the chroma height.
        if (!pic->u || !pic->v)
            return false;
        // Whole stride rows are copied, padding included, so whoever reads this buffer must know
        // y_stride and uv_stride.
        const size_t y_bytes = static_cast<size_t>(pic->y_stride) * h;
        const size_t c_bytes = static_cast<size_t>(pic->uv_stride) * l.chroma_height;
        std::vector<uint8_t> planes(y_bytes + 2 * c_bytes);
        std::memcpy(planes.data(), pic->y, y_bytes);
        std::memcpy(planes.data() + y_bytes, pic->u, c_bytes);
        std::memcpy(planes.data() + y_bytes + c_bytes, pic->v, c_bytes);
        return deliver(request, planes.data(), planes.size());
    }
    const size_t pixels = static_cast<size_t>(w) * h * 3;
    std::vector<uint8_t> bmp;
    bmp.resize(pixels + WJ_BMP_HEAD_LEN);
    uint8_t* rgb = bmp.data() + WJ_BMP_HEAD_LEN;
    if (pic->u) {
        if (wj_picture_to_rgb(*pic, WJ_RGB_BGR24, rgb, w * 3) != 0)
            return false;
    } else {
        // With no chroma planes, w*3 bytes are copied from each Y row in bottom-up order, which
        // matches the BMP row order.
        for (int y = 0; y < h; ++y)
            std::memcpy(rgb + static_cast<size_t>(y) * w * 3, pic->y + static_cast<size_t>(h - 1 - y) * pic->y_stride,
                        static_cast<size_t>(w) * 3);
    }
    wj_write_bmp_head(bmp.data(), w, h);
    if (format == 3)
        return deliver(request, rgb, pixels);
    return deliver(request, bmp.data(), bmp.size());
}

bool CNetStreamPlay::SaveImageWithoutLock(const __WJ_DEC_FRAME_S__* pic, _CAPTURE_CALLBACK_PARAM_& request)
{
    if (!pic || !pic->y || pic->width <= 0 || pic->height <= 0)
        return false;
    // For a file, the format taken from the extension replaces whatever format the request
    // carried.
    if (request.mode == 3)
        request.format = FormatOfPath(static_cast<const char*>(request.target));
    // Any other format, such as 1 or 2, is passed to CBaseRender. The buffer holds w*h*4 bytes,
    // but only w*3 bytes per row are filled.
    if (request.format == 0 || request.format == 3 || request.format == 4)
        return process_yuv_to_picture(pic, request, request.format);
    WJI420Layout l;
    if (!wj_i420_layout(pic->width, pic->height, &l))
        return false;
    const int w = pic->width, h = pic->height;
    // PNG and JPEG 2000 take R, G, B in that byte order.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 4);
    if (pic->u) {
        if (wj_picture_to_rgb(*pic, WJ_RGB_RGB24, rgb.data(), w * 3) != 0)
            return false;
    } else {
        for (int y = 0; y < h; ++y)
            std::memcpy(rgb.data() + static_cast<size_t>(y) * w * 3,
                        pic->y + static_cast<size_t>(h - 1 - y) * pic->y_stride, static_cast<size_t>(w) * 3);
    }
    return CBaseRender::SaveImageWithoutLock(pic, request, rgb.data());
}

namespace {

// A copy of the picture on screen, made under the picture mutex.
__WJ_PICTURE_S__* copy_current(std::mutex& mutex, __WJ_PICTURE_S__* const& current,
                               __WJ_PICTURE_S__* const& background)
{
    std::lock_guard<std::mutex> lock(mutex);
    // When current is the background, no decoded picture is on screen. Because the copy is taken
    // under the lock, the render thread may replace m_current as soon as the lock is released.
    if (!current || current == background)
        return nullptr;
    return wj_picture_from_decoded(current->head, current->dec);
}

}  // namespace

int CNetStreamPlay::SaveCurrentPicture(_CAPTURE_CALLBACK_PARAM_ request)
{
    // A snapshot needs both an active instance and at least one decoded picture; the flag is read
    // under m_state_mutex.
    if (!m_playing)
        return -1;
    {
        std::lock_guard<std::mutex> lock(m_state_mutex);
        if (!m_first_picture_decoded)
            return -1;
    }
    __WJ_PICTURE_S__* copy = copy_current(m_picture_mutex, m_current, m_background);
    if (!copy)
        return -1;
    // The timestamp travels in value so that a mode 2 callback receives it.
    request.value = copy->head.Time;
    const bool ok = SaveImageWithoutLock(&copy->dec, request);
    // The copy is freed whether or not the save succeeded.
    WJFreePicture(copy);
    return ok ? 0 : -1;
}

int CNetStreamPlay::CapturePicture(const char* path)
{
    // The fields are mode, target, user, format and value; format 0 is overwritten by the one
    // taken from the path.
    return path ? SaveCurrentPicture({3, const_cast<char*>(path), nullptr, 0, 0}) : -1;
}

int CNetStreamPlay::CapturePictureBuf(WJPlayCaptureBufCallback callback, void* user, int format)
{
    return callback ? SaveCurrentPicture({1, reinterpret_cast<void*>(callback), user, format, 0}) : -1;
}

int CNetStreamPlay::CapturePictureEx(const _CapturePictureParamEx_* param)
{
    // Paths of 256 or more characters are rejected before the strcpy at the copy below.
    if (!param || !param->path || std::strlen(param->path) >= 256)
        return -1;
    _CAPTURE_PICTURE_INFO_* request = new (std::nothrow) _CAPTURE_PICTURE_INFO_();
    sl_event* done = new (std::nothrow) sl_event;
    if (!request || !done) {
        delete request;
        delete done;
        return -1;
    }
    std::strcpy(request->path, param->path);
    request->result = -1;
    sl_event_init(done, false, false);
    request->done = done;
    {
        std::lock_guard<std::mutex> lock(m_capture_mutex);
        m_capture_requests.push_back(request);
    }
    WakeRender();  // a paused or ended instance has no render step under way
    // The wait is bounded by capture_wait_ms, and only a return of 1 counts as signaled.
    bool served = sl_event_wait(done, wj_timing().capture_wait_ms) == 1;
    if (!served) {
        bool withdrawn = false;
        {
            std::lock_guard<std::mutex> lock(m_capture_mutex);
            // If the request is still queued, no render step has taken it, so removing it here
            // makes deleting it safe. If it is already gone, a render step is using it, and
            // freeing it now would free memory that step still writes to.
            for (auto it = m_capture_requests.begin(); it != m_capture_requests.end(); ++it)
                if (*it == request) {
                    m_capture_requests.erase(it);
                    withdrawn = true;
                    break;
                }
        }
        // A render step holds it: it sets the event shortly.
        if (!withdrawn)
            served = sl_event_wait(done, SL_EVENT_INFINITE) == 1;
    }
    // On any failure or timeout, the result comes from a direct snapshot of the current screen
    // instead.
    const int result = served && request->result == 0 ? 0 : CapturePicture(param->path);
    sl_event_destroy(done);
    delete done;
    delete request;
    return result;
}

int CNetStreamPlay::SetCapturePictureCallback(WJPlayCapturePictureCallback callback, void* user, int format)
{
    // The three fields are written without a lock, with the callback stored last.
    m_capture_user = user;
    m_capture_format = format;
    m_capture_callback = callback;
    return 0;
}

void CNetStreamPlay::inter_capture_callback_function(__WJ_PICTURE_S__* picture,
                                                     std::vector<_CAPTURE_PICTURE_INFO_*>* requests, void* user)
{
    // user must be the CNetStreamPlay instance; a null user does nothing.
    if (user)
        static_cast<CNetStreamPlay*>(user)->inter_capture_callback_fun(picture, requests);
}

void CNetStreamPlay::inter_capture_callback_fun(__WJ_PICTURE_S__* picture,
                                                std::vector<_CAPTURE_PICTURE_INFO_*>* requests)
{
    if (!picture || !requests)
        return;
    for (_CAPTURE_PICTURE_INFO_* r : *requests) {
        if (!r)
            continue;
        // Each queued request is saved as a file, with the format taken from its extension. The 0
        // or -1 stored in result is what CapturePictureEx reads after its wait.
        _CAPTURE_CALLBACK_PARAM_ request = {3, r->path, nullptr, 0, picture->head.Time};
        r->result = SaveImageWithoutLock(&picture->dec, request) ? 0 : -1;
    }
}
