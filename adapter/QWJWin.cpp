/*
 * Implements the adapter's play-library side: starting and releasing the libraries, playback of
 * local files and file lists, play control, view area and pictures, snapshots and local recording.
 * A play instance reaches the caller as an integer port, and P turns it back into the pointer for
 * every later call. Each ...OfPath variant takes a path of any length that replaces the request's
 * fixed field, and each plain variant passes null so the field is used. RequestPath copies that
 * field into a NUL-terminated text. Playback records are calloc'ed by StartLocal and freed by
 * StopLocalPlayHandle after the instance is destroyed.
 */
#include "QWJWin.h"

#include <QDebug>
#include <QWidget>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "AdapterLog.h"
#include "QWJAdapterCallbacks.h"
#include "WJNet.h"

// A device snapshot hands the network library the adapter's request as it
// stands.
static_assert(offsetof(QWJNetDevCaptureParam, channel) == offsetof(WJNetCaptureParam, channel) &&
                  offsetof(QWJNetDevCaptureParam, path) == offsetof(WJNetCaptureParam, path) &&
                  offsetof(QWJNetDevCaptureParam, option1) == offsetof(WJNetCaptureParam, value_words) &&
                  offsetof(QWJNetDevCaptureParam, unused) == offsetof(WJNetCaptureParam, reserved) &&
                  sizeof(QWJNetDevCaptureParam) == sizeof(WJNetCaptureParam) && sizeof(WJNetCaptureParam) == 288,
              "the adapter's snapshot request is the network library's");

namespace {

// StartLocal stores the instance pointer in request->port; this turns such a port back into the
// pointer.
inline void* P(unsigned long port) { return reinterpret_cast<void*>(port); }

// The native window that shows a widget's video.
inline void* NativeView(QWidget* widget) { return reinterpret_cast<void*>(static_cast<uintptr_t>(widget->winId())); }

// A fixed text field of the caller as one NUL-terminated text (a full field
// is still one text).
template <size_t N>
struct FieldText {
    explicit FieldText(const char (&field)[N])
    {
        // All N bytes are copied and a terminator is put at N, so a field filled to its end
        // without a NUL still gives a terminated text; e.g. char[4] "abcd" becomes "abcd\0".
        std::memcpy(text, field, N);
        text[N] = '\0';
    }
    char text[N + 1];
};

// The path of a request: the one given beside it, else its field's.
template <size_t N>
struct RequestPath {
    // field_text is declared before text, so it is built first and text may point into it; text is
    // then valid only while this object lives.
    RequestPath(const char (&field)[N], const char* given) : field_text(field), text(given ? given : field_text.text)
    {
    }
    FieldText<N> field_text;
    const char* text;
};

}  // namespace

// ------------------------------------------------------------------ libraries

int QWJWin::InitLib()
{
    // The network library starts first; when it fails, the play library is not started and 1 is
    // returned.
    if (!WJNetInit())
        return 1;
    return WJPlayInitPlayLib(0, 0, nullptr) == 0 ? 0 : 1;
}

void QWJWin::ReleaseLib()
{
    WJNetRelease();
    WJPlayDeinitPlayLib();
}

// ----------------------------------------------------------------- local play

void QWJWin::AskPictureCallbacks(void* play, void* view, int flags, void* context, QObject* receiver)
{
    // The play engine takes no picture callbacks; asked as the interface has it.
    struct {
        ImageHandle* (*size)(int, int, void*);
        void (*ready)(void*, unsigned, const char*, void*);
        int flags;
        void* context;
        QObject* receiver;
    } pictures = {ImageSizeCallback, ImageEvent, flags, context, receiver};
    WJPlayImageCallback(play, &pictures, view);
}

template <typename Request, typename Open>
_WJ_PREVIEW_* QWJWin::StartLocal(PlayPreviewParam* display, Request* request, Open open)
{
    // calloc zeroes every field, so whatever is not set below (all but play when there is no
    // widget) stays null or 0.
    _WJ_PREVIEW_* record = static_cast<_WJ_PREVIEW_*>(std::calloc(1, sizeof(_WJ_PREVIEW_)));
    if (!record)
        return nullptr;
    void* play = WJPlayCreatePlayInstance(0);
    // open gets the new instance and returns 0 on success; on any failure both the instance and
    // the record are released and null is returned.
    if (!play || open(play) != 0) {
        if (play)
            WJPlayDestroyPlayInstance(play);
        std::free(record);
        return nullptr;
    }
    record->play = play;
    // Without a widget the file is opened but not shown, started or tied to messages or sync.
    if (display->widget) {
        void* view = NativeView(display->widget);
        WJPlaySetPlayWnd(play, view);
        record->context = request->context;
        record->receiver = request->receiver;
        record->flags = display->flags;
        record->adapter = nullptr;
        // The engine's messages carry the record as user data, so the record must outlive the
        // instance; StopLocalPlayHandle destroys the instance before freeing the record.
        WJPlaySetCallbackMessageEx(play, playbackInfo, record);
        AskPictureCallbacks(play, view, display->flags, request->context, request->receiver);
        if (display->flags & QWJ_PLAY_START)
            WJPlayStartPlay(play);
        // Joins a sync group only when both the flag and a sync play are given.
        if ((display->flags & QWJ_PLAY_JOIN_SYNC) && display->sync_play)
            WJPlayAddSyncPlayInstance(display->sync_play, play);
    }
    request->port = reinterpret_cast<uintptr_t>(play);
    return record;
}

_WJ_PREVIEW_* QWJWin::StartLocalPlayHandle(PlayPreviewParam* display, QWJLocalRecordPlayParam* request)
{
    return StartLocalPlayHandleOfPath(display, request, nullptr);
}

_WJ_PREVIEW_* QWJWin::StartLocalPlayHandleOfPath(PlayPreviewParam* display, QWJLocalRecordPlayParam* request,
                                                 const char* given)
{
    const RequestPath<sizeof(request->path)> path(request->path, given);
    // The lambda captures path by reference; it is safe because StartLocal calls it before this
    // function returns.
    return StartLocal(display, request, [&](void* play) { return WJPlayOpenPlayFile(play, path.text); });
}

_WJ_PREVIEW_* QWJWin::StartLocalFileListPlay(PlayPreviewParam* display, QWJLocalRecordPlayFileListParam* request)
{
    // A missing or empty list (count 0 or less) returns null before any record or instance is
    // made.
    if (!request->entries || request->count <= 0)
        return nullptr;
    return StartLocal(display, request, [&](void* play) {
        return WJPlayOpenPlayFileListEx(play, request->entries, static_cast<unsigned long>(request->count));
    });
}

int QWJWin::GetPlayTimeRange(unsigned long port, unsigned long long& begin, unsigned long long& end)
{
    return WJPlayGetPlayFileTimeRange(P(port), &begin, &end);
}

int QWJWin::SetPlayTimePos(unsigned long port, unsigned long long time)
{
    return WJPlaySetCurPlayedTime(P(port), time);
}

int QWJWin::SetPlayTimePosEx(unsigned long port, unsigned long long time)
{
    return WJPlaySetCurPlayedTimeEX(P(port), time);
}

void QWJWin::StopLocalPlayHandle(_WJ_PREVIEW_* record)
{
    if (!record)
        return;
    if (record->play) {
        // The play's tasks have ended once StopPlay returns: no message can
        // reach the record after this.
        if (record->flags & QWJ_PLAY_START)
            WJPlayStopPlay(record->play);
        WJPlayClosePlayFile(record->play);
        WJPlayDestroyPlayInstance(record->play);
    }
    std::free(record);
}

// -------------------------------------------------------------- play control

unsigned long long QWJWin::GetCurPlayedTime(unsigned long port) { return WJPlayGetCurPlayedTime(P(port)); }

int QWJWin::SetPlayMode(unsigned long port, int mode, int value)
{
    qCDebug(lcAdapter) << "nIFrameInterval" << value;
    return WJPlaySetPlayModeEx(P(port), mode, 0);
}

int QWJWin::GetPlayMode(unsigned long port) { return WJPlayGetPlayMode(P(port)); }
// The result is cut to its low byte read as signed, so on the usual platforms 0xFF gives -1.
int QWJWin::PlayRePaint(unsigned long port) { return static_cast<signed char>(WJPlayRePaint(P(port))); }
int QWJWin::PlayNSynchroRePaint(unsigned long port) { return static_cast<signed char>(WJPlayNSynchroRePaint(P(port))); }

int QWJWin::PlayRegisterDrawFun(unsigned long port, WJPlayDrawCallback callback, void* user, QWidget* widget)
{
    if (!widget)
        return 1;
    return WJPlayRegisterDrawFun_s(P(port), callback, user, NativeView(widget));
}

int QWJWin::PlayOpenSound(unsigned long port) { return WJPlayOpenSound(P(port)); }
int QWJWin::PlayCloseSound(unsigned long port) { return WJPlayCloseSound(P(port)); }
int QWJWin::SetPlayVolume(unsigned long port, int volume) { return WJPlaySetPlayVolume_s(P(port), volume); }
int QWJWin::GetPlayVolume(unsigned long port) { return WJPlayGetPlayVolume_s(P(port)); }
int QWJWin::PlaySetMute(unsigned long port, int mute)
{
    // Only the low byte of mute counts: 256 gives false, while 1 or -1 gives true.
    return WJPlaySetMute_s(P(port), static_cast<signed char>(mute) != 0);
}
int QWJWin::PlayGetMute(unsigned long port) { return static_cast<signed char>(WJPlayGetMute_s(P(port))); }

// The play engine has no microphone volume or mute: nothing to set or report.
int QWJWin::SetMicPlayVolume(int volume) { return WJPlaySetMicPlayVolume(volume) == 0 ? 0 : 1; }
int QWJWin::GetMicPlayVolume()
{
    const int volume = WJPlayGetMicPlayVolume();
    // A negative report (none to give) becomes 0.
    return volume < 0 ? 0 : volume;
}
int QWJWin::SetMicMute(int mute) { return WJPlaySetMicMute(static_cast<signed char>(mute)) == 0 ? 0 : 1; }
int QWJWin::GetMicMute()
{
    const int mute = WJPlayGetMicMute();
    // As with the volume, a negative report becomes 0.
    return mute < 0 ? 0 : mute;
}

// ------------------------------------------------------------------- picture

void QWJWin::ViewAreaMargins(const tagMYRECT& r, int view_width, int view_height, int picture_width,
                             int picture_height, int margins[4])
{
    // Each margin is the part of the view outside rect, scaled to picture pixels and truncated.
    // With a view of 800x600, a picture of 1920x1080 and rect left 200, right 600, top 150, bottom
    // 450, the margins are 200/800*1920=480, (1-600/800)*1920=480, 150/600*1080=270 and
    // (1-450/600)*1080=270.
    const double vw = view_width, vh = view_height, pw = picture_width, ph = picture_height;
    margins[0] = static_cast<int>(r.left / vw * pw);
    margins[1] = static_cast<int>((1 - r.right / vw) * pw);
    margins[2] = static_cast<int>(r.top / vh * ph);
    margins[3] = static_cast<int>((1 - r.bottom / vh) * ph);
}

int QWJWin::SetViewArea(unsigned long port, const tagMYRECT& rect, int view_width, int view_height)
{
    // With a zero view size, rect's fields are passed unchanged in the margins' places, and
    // ViewAreaMargins is never reached with a zero divisor.
    if (view_width == 0 || view_height == 0)
        return WJPlayAdjustViewArea(P(port), rect.left, rect.right, rect.top, rect.bottom);
    int picture_width = 0, picture_height = 0;
    WJPlayGetPlayPicSize(P(port), &picture_width, &picture_height);
    // With no picture size yet, there is nothing to scale by: 1 is returned and nothing is
    // adjusted.
    if (picture_width == 0 || picture_height == 0)
        return 1;
    int m[4];
    ViewAreaMargins(rect, view_width, view_height, picture_width, picture_height, m);
    return WJPlayAdjustViewArea(P(port), m[0], m[1], m[2], m[3]);
}

int QWJWin::GetImageInfo(unsigned long port, int& width, int& height, int& bits)
{
    const int result = WJPlayGetPlayPicSize(P(port), &width, &height);
    if (result == 0) {
        const int bpp = WJPlayGetImageiBpp(P(port));
        if (bpp > 0)  // the play engine has none to report: left as it was
            bits = bpp;
    }
    return result;
}

int QWJWin::GetPosImageData(unsigned long port, unsigned long long time, QWJImageBufferCallback callback, void* user)
{
    IMAGE_INFO info;
    // Zeroed first, so any field of IMAGE_INFO not set below is 0 for the play library.
    std::memset(&info, 0, sizeof(info));
    info.image_callback = callback;
    info.ready_callback = nullptr;
    info.value = 0;
    info.user = user;
    return WJPlayGetPosImage(P(port), time, &info);
}

int QWJWin::VideoDisplayscale(unsigned long port, int mode)
{
    WJPlayRenderActualProportion(P(port), mode);
    // The engine's result is not read; this always reports 0.
    return 0;
}

void QWJWin::changeRenderProportion(unsigned long port, int mode) { WJPlayRenderActualProportion(P(port), mode); }

int QWJWin::SetOsdString(unsigned long port, int position, const __osd_info_t& item)
{
    return WJPlaySetOsdString(P(port), position, &item);
}

int QWJWin::RemoveOsdstring(unsigned long port, int position) { return WJPlayRemoveOsdstring(P(port), position); }

// -------------------------------------------------- snapshots and recording

int QWJWin::LocalCapture(QWJNetDevCaptureParam* param, unsigned long port)
{
    return LocalCaptureOfPath(param, port, nullptr);
}

int QWJWin::LocalCaptureOfPath(QWJNetDevCaptureParam* param, unsigned long port, const char* given)
{
    const RequestPath<sizeof(param->path)> path(param->path, given);
    return WJPlayCapturePicture(P(port), path.text);
}

int QWJWin::Startlocalrecord(unsigned long port, WJLocalRecordParam* param)
{
    return StartlocalrecordOfPath(port, param, nullptr);
}

int QWJWin::StartlocalrecordOfPath(unsigned long port, WJLocalRecordParam* param, const char* given)
{
    const RequestPath<sizeof(param->path)> path(param->path, given);
    // The fourth argument is always 0 here.
    return WJPlayStartlocalrecord(P(port), path.text, param->type, 0);
}

int QWJWin::StartlocalrecordEx(unsigned long port, WJLocalRecordParamEx* param)
{
    return StartlocalrecordExOfPaths(port, param, nullptr, nullptr);
}

int QWJWin::StartlocalrecordExOfPaths(unsigned long port, WJLocalRecordParamEx* param, const char* given_record,
                                      const char* given_snapshot)
{
    const RequestPath<sizeof(param->record_path)> record_path(param->record_path, given_record);
    const RequestPath<sizeof(param->snapshot_path)> snapshot_path(param->snapshot_path, given_snapshot);
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.record_path = record_path.text;
    // An empty snapshot path (first byte NUL) is passed as null, so no snapshot is asked for.
    info.picture_path = snapshot_path.text[0] ? snapshot_path.text : nullptr;
    info.record_type = param->type;
    info.second = param->value;
    info.record_mode = 0;  // the frames already queued are recorded first
    return WJPlayStartlocalrecordFile(P(port), &info);
}

int QWJWin::CreatePicbylocalFile(WJLocalRecordParamEx* param)
{
    return CreatePicbylocalFileOfPaths(param, nullptr, nullptr);
}

int QWJWin::CreatePicbylocalFileOfPaths(WJLocalRecordParamEx* param, const char* given_record,
                                        const char* given_snapshot)
{
    void* play = WJPlayCreatePlayInstance(0);
    if (!play)
        return 1;
    const RequestPath<sizeof(param->record_path)> record_path(param->record_path, given_record);
    const RequestPath<sizeof(param->snapshot_path)> snapshot_path(param->snapshot_path, given_snapshot);
    // Unlike StartlocalrecordExOfPaths, the snapshot text is passed even when it is empty.
    const WJFILE_INFOEx info = {record_path.text, snapshot_path.text};
    const int result = WJPlayCreatePicbylocalFile(play, &info);
    // The temporary instance is destroyed whatever the result, so nothing outlives the call.
    WJPlayDestroyPlayInstance(play);
    return result;
}

int QWJWin::Stoplocalrecord(unsigned long port, unsigned long long& begin, unsigned long long& end)
{
    return WJPlayStoplocalrecord(P(port), &begin, &end);
}

int QWJWin::SwitchRecordFile(unsigned long port, WJLocalRecordParam* param)
{
    return SwitchRecordFileOfPath(port, param, nullptr);
}

int QWJWin::SwitchRecordFileOfPath(unsigned long port, WJLocalRecordParam* param, const char* given)
{
    const RequestPath<sizeof(param->path)> path(param->path, given);
    return WJPlaySwitchRecordFile(P(port), path.text, param->type);
}

// Only an exact 1 counts as running; any other value, errors included, gives 0.
int QWJWin::LocalRecordRunning(unsigned long port) { return WJPlayLocalRecordRunning(P(port)) == 1 ? 1 : 0; }

int QWJWin::GetPlayedState(unsigned long port, unsigned long long* time, int tell)
{
    const int state = WJPlayGetPlayedState(P(port), time, tell);
    // States outside 0..2 are reported as 0; e.g. -1 gives 0.
    return state >= 0 && state <= 2 ? state : 0;
}

void QWJWin::GetFileInfo(WJPlayGetFileInfoParam* param)
{
    const int result = WJPlayGetFileInfo(param);
    // The result is only logged; the caller reads what the play library wrote into param.
    qCDebug(lcAdapter) << "WJPlayGetFileInfo = " << result;
}

void QWJWin::GetFileInfoOfPath(const char* path, WJPlayGetFileInfoParam* param)
{
    const int result = WJPlayGetFileInfoOfPath(path, param);
    qCDebug(lcAdapter) << "WJPlayGetFileInfoOfPath = " << result;
}
