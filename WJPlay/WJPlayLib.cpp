// The play library's exported interface: each handle function makes one
// call on the play instance its handle points to.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "BaseRecordFile.h"
#include "DecodePlay.h"
#include "DualTalk.h"
#include "FFmpegDecoderBase.h"
#include "LocalFilePlay.h"
#include "LocalFileThumbnail.h"
#include "NetFilePlay.h"
#include "PlayGlobals.h"
#include "PlayFileSource.h"
#include "SyncPlay.h"
#include "SysMMTimerMngr.h"
#include "UILoop.h"
#include "WJPlay.h"
#include "wj_extra_data.h"
#include "shader/wj_png.h"
#include "fisheye/FishMacStage.h"

namespace {

// Opened by WJPlayInitLog in append mode. While it is non-null, later WJPlayInitLog calls return
// at once. WJPlayDeinitPlayLib closes it and sets it back to null, so a new log can be opened
// after the library is started again.
FILE* gWJPlayLogFile = nullptr;
// Holds at most 259 characters and always ends in a NUL. WJPlayInitLog fills it and
// WJPlayInitPlayLib empties it.
char g_wjplay_log_file_directory[260] = {0};
// WJPlayRegisterPlayInfo copies the caller's strings into these, so the caller's pointers need not
// outlive that call.
std::string g_audio_model1_file, g_audio_model2_file, g_audio_model_key;

// The handle crosses the C interface as void*. WJPlayCreatePlayInstance returns the CPlayInstance*
// base pointer, not a derived one, so this static_cast gets back the same address that was handed
// out.
inline CPlayInstance* P(void* play) { return static_cast<CPlayInstance*>(play); }

}  // namespace

// A null handle gives `fail`; otherwise the instance's operation.
#define WJ_CALL(play, fail, call) ((play) ? P(play)->call : (fail))

extern "C" {

// ------------------------------------------------------------------ library

int WJPlayInitPlayLib(int app_type, int draw_type, const char* folder)
{
    // Both values are stored in statics, and a second call overwrites them.
    g_AppType = app_type;
    CNetStreamPlay::s_nDrawType = draw_type;
    // Each of the three loaders gets the same folder.
    CFFmpegDecoderBase::LoadDll(folder);
    wj_png::load_dll(folder);
    ffmpeg_load::LoadDll(folder);
    // The GLSL view dewarps fisheye pictures through the fisheye correction.
    WJFishRegisterMacStage();
    // This empties any directory set by an earlier WJPlayInitLog, so call WJPlayInitLog after this
    // function to keep its directory. A log file it opened stays open.
    g_wjplay_log_file_directory[0] = '\0';
    // The loaders' results are not read, so the result is always 0.
    return 0;
}

int WJPlayDeinitPlayLib(void)
{
    wj_png::unload_dll();
    CSysMMTimerSingleton::destroy();
    CFFmpegDecoderBase::UnLoadDll();
    ffmpeg_load::UnLoadDll();
    CUILoop::Shutdown();
    // The log file is closed here, after everything else is released. Its pointer is reset, so
    // WJPlayInitLog can open a file again after a later WJPlayInitPlayLib.
    if (gWJPlayLogFile) {
        std::fclose(gWJPlayLogFile);
        gWJPlayLogFile = nullptr;
    }
    return 0;
}

void WJPlayInitLog(const WJPlayInitLogParam* param)
{
    // Only the first call that opens a file has any effect. Once a file is open, a later call
    // changes neither the file nor the directory.
    if (!param || gWJPlayLogFile)
        return;
    // The fixed 256-byte path is copied into a local buffer and its last byte forced to NUL. An
    // unterminated field is then cut to 255 characters instead of being read past its end.
    char path[sizeof(param->path)];
    std::memcpy(path, param->path, sizeof(path));
    path[sizeof(path) - 1] = '\0';
    // An empty path opens nothing, and a failed fopen also leaves the pointer null. Either way a
    // later call may try again.
    if (path[0])
        gWJPlayLogFile = std::fopen(path, "a");
    // strncpy does not terminate when the source fills the limit, so the last byte is set by hand.
    // A directory of 300 characters keeps its first 259.
    if (param->directory) {
        std::strncpy(g_wjplay_log_file_directory, param->directory, sizeof(g_wjplay_log_file_directory) - 1);
        g_wjplay_log_file_directory[sizeof(g_wjplay_log_file_directory) - 1] = '\0';
    }
}

int WJPlayGetSDKVesion(char* buffer)
{
    // The buffer must hold all 24 bytes: memcpy copies the text together with its terminator.
    if (!buffer)
        return -1;
    static const char version[] = "1.UV_VERSION_MINOR.2.48";
    // This ties the copied length to the 24 bytes the header promises. Any change to the text's
    // length stops the build.
    static_assert(sizeof(version) == 24, "24 bytes with the terminator");
    std::memcpy(buffer, version, sizeof(version));
    return 0;
}

void WJPlayRegisterPlayInfo(const WJPlayRegisterPlayInfoParam* param)
{
    // All three strings are required. If any is null, all three stored values stay as they were,
    // so they are never partly replaced.
    if (!param || !param->model1_file || !param->model2_file || !param->model_key)
        return;
    g_audio_model1_file = param->model1_file;
    g_audio_model2_file = param->model2_file;
    g_audio_model_key = param->model_key;
}

int WJPlaySetMaxHardwareDecodeNumber(int number)
{
    // The value goes straight to the decoder base class, and so does its result.
    return CFFmpegDecoderBase::SetMaxHardwareDecodeNumber(number);
}

int WJPlayClearFlag(int bits)
{
    // Only bit 0 resets the shortage flag; other bits are not tested. For example, bits = 2 leaves
    // s_lack_resource as it is.
    if (bits & 1)
        CNetStreamPlay::s_lack_resource = 0;
    // The lock guards only s_has_send_to_app. It is cleared on every call, whatever the bits,
    // which lets message 21 be sent again.
    std::lock_guard<std::mutex> lock(CNetStreamPlay::s_mutex_has_send_to_app);
    CNetStreamPlay::s_has_send_to_app = 0;
    return 0;
}

int WJPlayGetFileInfo(WJPlayGetFileInfoParam* param)
{
    return CLocalFilePlay::GetFileInfo(param);
}

int WJPlayGetFileInfoOfPath(const char* path, WJPlayGetFileInfoParam* param)
{
    // This overload takes the path separately, so a path longer than the parameter's 256-byte
    // field can be used.
    return CLocalFilePlay::GetFileInfo(path, param);
}

void* WJPlayCreatePlayInstance(unsigned type)
{
    // p is declared as the base type, so the void* returned is the CPlayInstance* address that P()
    // expects.
    CPlayInstance* p = nullptr;
    // Type 5, types above 7 and failed allocations all give null. nothrow new returns null instead
    // of throwing.
    switch (type) {
    case 0:
        p = new (std::nothrow) CLocalFilePlay();
        break;
    case 1:
        p = new (std::nothrow) CNetFilePlay();
        break;
    case 2:
        p = new (std::nothrow) CNetStreamPlay();
        break;
    case 3:
        p = new (std::nothrow) CDualTalk();
        break;
    case 4:
        p = new (std::nothrow) CSyncPlay();
        break;
    case 6:
        p = new (std::nothrow) CDecodePlay();
        break;
    case 7:
        p = new (std::nothrow) CLocalFileThumbnail();
        break;
    default:
        break;
    }
    return p;
}

void* WJPlayCreatePlayInstanceEx(int type)
{
    // A negative int becomes a large unsigned value (-1 becomes UINT_MAX), which reaches the
    // default case and gives null.
    return WJPlayCreatePlayInstance(static_cast<unsigned>(type));
}

int WJPlayDestroyPlayInstance(void* play)
{
    // Deleting null does nothing, so a null handle also returns 0.
    delete P(play);
    return 0;
}

void* WJPlayCreateRecordFile(const char* path)
{
    // WJPlayInputRecordFile and WJPlayDestroyRecordFile treat the returned handle as a
    // CBaseRecordFile*.
    return CPlayFileSource::OpenRecordFile(path, false, nullptr, true, nullptr, nullptr);
}

int WJPlayInputRecordFile(void* file, __WJ_FRAME_S__* frame, int length)
{
    // Only a length of exactly zero is refused here; any other length goes on to
    // write_standard_frame.
    if (!file || !frame || length == 0)
        return -1;
    // Any non-zero result of the write becomes -1.
    return write_standard_frame(static_cast<CBaseRecordFile*>(file), frame, length) == 0 ? 0 : -1;
}

int WJPlayDestroyRecordFile(void* file)
{
    CBaseRecordFile* f = static_cast<CBaseRecordFile*>(file);
    // The file is closed before it is deleted. A null handle skips both steps and still returns 0.
    if (f)
        f->Close();
    delete f;
    return 0;
}

// ------------------------------------------------------------ play control

int WJPlayStartPlay(void* play) { return WJ_CALL(play, -1, StartPlay()); }
int WJPlayStopPlay(void* play) { return WJ_CALL(play, -1, StopPlay()); }
// The plain form always passes 0 as the mode's value; the Ex form below passes the caller's value.
int WJPlaySetPlayMode(void* play, int mode) { return WJ_CALL(play, -1, SetPlayMode(mode, 0)); }
int WJPlaySetPlayModeEx(void* play, int mode, int value) { return WJ_CALL(play, -1, SetPlayMode(mode, value)); }
int WJPlayGetPlayMode(void* play) { return WJ_CALL(play, -1, GetPlayMode()); }
// The failure value is 0ull to match the return type. A null handle therefore reads the same as a
// played time of 0, which WJPlayGetPlayedState can tell apart.
unsigned long long WJPlayGetCurPlayedTime(void* play) { return WJ_CALL(play, 0ull, GetCurPlayedTime()); }
int WJPlaySetCurPlayedTime(void* play, unsigned long long time) { return WJ_CALL(play, -1, SetCurPlayedTime(time)); }
int WJPlaySetCurPlayedTimeEX(void* play, unsigned long long time)
{
    return WJ_CALL(play, -1, SetCurPlayedTimeEx(time));
}
int WJPlayClearFrameBuffer(void* play) { return WJ_CALL(play, -1, ClearFrameBuffer()); }
int WJPlayClearTime(void* play) { return WJ_CALL(play, -1, ClearTime()); }
void WJPlayClearFlagEx(void* play, int flag)
{
    // The function returns void, so a null handle is simply ignored.
    if (play)
        P(play)->ClearFlag(flag);
}
// A null handle gives 0 here, not -1.
int WJPlayWindowInZoomStatus(void* play) { return WJ_CALL(play, 0, WindowInZoomStatus()); }
int WJPlayInputNetFrame(void* play, __WJ_FRAME_S__* frame, int length)
{
    return WJ_CALL(play, -1, InputNetFrame(frame, length));
}
int WJPlaySetNetPlayBufNum(void* play, int frames) { return WJ_CALL(play, -1, SetNetPlayBufNum(frames)); }
int WJPlayGetNetPlayBufNum(void* play) { return WJ_CALL(play, -1, GetNetPlayBufNum()); }
int WJPlaySetCushionRange(void* play, signed char enable, int milliseconds)
{
    return WJ_CALL(play, -1, SetCushionRange(enable, milliseconds));
}

// ------------------------------------------------------------------ files

int WJPlayOpenPlayFile(void* play, const char* path) { return WJ_CALL(play, -1, OpenPlayFile(path, nullptr)); }
int WJPlayOpenPlayFileListEx(void* play, const WJPlayFileListEntry* entries, unsigned long count)
{
    // The entry array goes to the char-pointer overload of OpenPlayFileList together with its
    // count. The two functions below reach the overloads that take the newer parameter structs.
    return WJ_CALL(play, -1, OpenPlayFileList(reinterpret_cast<const char*>(entries), count));
}
int WJPlayNewOpenPlayFileListEx(void* play, const WJPlayNewOpenPlayFileListExParam* param)
{
    return WJ_CALL(play, -1, OpenPlayFileList(param));
}
int WJPlayNewOpenPlayFileListExV1(void* play, const WJPlayNewOpenPlayFileListExParamV1* param)
{
    return WJ_CALL(play, -1, OpenPlayFileList(param));
}
int WJPlayClosePlayFile(void* play) { return WJ_CALL(play, -1, ClosePlayFile()); }
int WJPlayGetPlayFileTimeRange(void* play, unsigned long long* begin, unsigned long long* end)
{
    if (!play)
        return -1;
    // Local values let the member write through references even when the caller passes null
    // pointers. Each output is written only when its pointer is non-null. They are written even
    // when r reports failure, with 0 if the member did not set them.
    unsigned long long b = 0, e = 0;
    const int r = P(play)->GetPlayFileTimeRange(b, e);
    if (begin)
        *begin = b;
    if (end)
        *end = e;
    return r;
}
// A null handle gives 0, the same as a file with no key frames.
int WJPlayGetKeyFrameCount(void* play) { return WJ_CALL(play, 0, GetKeyFrameCount()); }
int WJPlaySeekByKeyFrameIndex(void* play, int index) { return WJ_CALL(play, -1, SeekByKeyFrameIndex(index)); }
int WJPlayGetPosImage(void* play, unsigned long long time, IMAGE_INFO* info)
{
    return WJ_CALL(play, -1, GetPosImage(time, nullptr, info));
}
int WJPlayCreatePicbylocalFile(void* play, const WJFILE_INFOEx* info)
{
    return WJ_CALL(play, -1, CreatePicbylocalFile(const_cast<WJFILE_INFOEx*>(info)));
}
int WJPlayConvertFileStart(void* play, const char* source, const char* destination, void* user,
                           WJPlayConvertProgressCallback callback)
{
    return WJ_CALL(play, -1, PlayConvertFileStart(source, destination, user, callback));
}
int WJPlayConvertFileStop(void* play) { return WJ_CALL(play, -1, PlayConvertFileStop()); }
int WJPlay264ToAviStart(void* play, const char* source, const char* destination, void* user,
                        WJPlayConvertProgressCallback callback)
{
    // The old 264-to-AVI names call the same conversion members as WJPlayConvertFileStart and
    // WJPlayConvertFileStop.
    return WJ_CALL(play, -1, PlayConvertFileStart(source, destination, user, callback));
}
int WJPlay264ToAviStop(void* play) { return WJ_CALL(play, -1, PlayConvertFileStop()); }

// -------------------------------------------------------------- callbacks

int WJPlaySetCallbackMessage(void* play, void* window, unsigned message, void* user)
{
    return WJ_CALL(play, -1, SetCallbackMessage(window, message, user));
}
int WJPlaySetCallbackMessageEx(void* play, WJPlayMessageCallback callback, void* user)
{
    return WJ_CALL(play, -1, SetCallbackMessageEx(callback, user));
}
int WJPlaySetCrossDayCallbackMessageEx(void* play, WJPlayMessageCallback callback, void* user)
{
    return WJ_CALL(play, -1, SetCrossDayCallbackMessageEx(callback, user));
}
int WJPlayRegisterBeforeRenderCallback(void* play, WJPlayRenderBeforeCallback callback, void* user)
{
    return WJ_CALL(play, -1, RegisterBeforeRenderCallback(callback, user));
}
int WJPlayRegisterPictureCallback(void* play, const PictureCallbackParam* param)
{
    return WJ_CALL(play, -1, RegisterPictureCallback(param));
}
int WJPlayRegisterManyCallbacks(void* play, const WJPlayManyCallbacksParam* param)
{
    return WJ_CALL(play, -1, RegisterManyCallbacks(param));
}
int WJPlaySetCapturePictureCallback(void* play, int format, WJPlayCapturePictureCallback callback, void* user)
{
    // The format moves from the second argument to the last in the member call.
    return WJ_CALL(play, -1, SetCapturePictureCallback(callback, user, format));
}
void WJPlaySetZoomCallback(void* play, const WJPlayZoomCallbackParam* param)
{
    // A null handle or a null parameter is ignored without a result.
    if (play && param)
        P(play)->SetZoomCallback(param);
}

// ------------------------------------------------------------------- view

int WJPlaySetPlayWnd(void* play, void* view) { return WJ_CALL(play, -1, SetPlayWnd(view)); }
int WJPlaySetPlayWndEx(void* play, void* view, const WJPlayPlayWndParam* param)
{
    return WJ_CALL(play, -1, SetPlayWndEx(view, param));
}
int WJPlayGetPlayPicSize(void* play, int* width, int* height)
{
    return WJ_CALL(play, -1, GetPlayPicSize(width, height));
}
int WJPlayAdjustViewArea(void* play, int left, int right, int top, int bottom)
{
    return WJ_CALL(play, -1, AdjustViewArea(left, right, top, bottom));
}
void WJPlayRenderActualProportion(void* play, int mode)
{
    if (play)
        P(play)->RenderActualProportion(mode);
}
int WJPlayRegisterDrawFun(void* play, WJPlayDrawCallback callback, void* user)
{
    // Without a view argument, a null view is passed. The _s form below passes the caller's view.
    return WJ_CALL(play, -1, RegisterDrawFun(callback, user, nullptr));
}
int WJPlayRegisterDrawFun_s(void* play, WJPlayDrawCallback callback, void* user, void* view)
{
    return WJ_CALL(play, -1, RegisterDrawFun(callback, user, view));
}
int WJPlaySetOsdString(void* play, int position, const __osd_info_t* item)
{
    // The item is passed on by reference, so a null item must be refused here rather than by the
    // member.
    if (!play || !item)
        return -1;
    return P(play)->SetOsdString(position, *item);
}
int WJPlayRemoveOsdstring(void* play, int position) { return WJ_CALL(play, -1, RemoveOsdstring(position)); }
int WJPlayGetAllOsdstring(void* play, __osd_info_t* items, bool* present)
{
    return WJ_CALL(play, -1, GetAllOsdstring(items, present));
}
int WJPlayRegisterSdkwrapperDrawCallback(void* play, WJPlaySdkwrapperDrawCallback callback, void* user)
{
    return WJ_CALL(play, -1, RegisterSdkwrapperDrawCallback(callback, user));
}
int WJPlayFishSetMode(void* play, wjFISHEYE_COMB_TYPE_E mode)
{
    // Combination types are 0..40, and 41 for none; anything else would make a
    // fisheye render that no type can use.
    if (mode < 0 || mode > WJ_FISHEYE_NONE)
        return -1;
    return WJ_CALL(play, -1, FishSetMode(mode));
}
int WJPlayFishControl(void* play, _FISH_CONTROL_REQ_S_* request)
{
    // A null request gives -1 before the handle is looked at.
    return request ? WJ_CALL(play, -1, FishControl(request)) : -1;
}
int WJPlaySetColor(void* play, const wj_color* color) { return WJ_CALL(play, -1, SetColor(color)); }
int WJPlayDrawLine(void* play, const wj_rect* rects, int count) { return WJ_CALL(play, -1, DrawLine(rects, count)); }
int WJPlayDrawRect(void* play, const wj_rect* rects, int count) { return WJ_CALL(play, -1, DrawRect(rects, count)); }
int WJPlayDrawSolidRect(void* play, const wj_rect* rects, int count, float alpha)
{
    return WJ_CALL(play, -1, DrawSolidRect(rects, count, alpha));
}
int WJPlayDrawHollowCircle(void* play, const wj_rect* rects, int count)
{
    return WJ_CALL(play, -1, DrawHollowCircle(rects, count));
}
int WJPlayDrawText(void* play, const char* text, const wj_rect* rect) { return WJ_CALL(play, -1, DrawText(text, rect)); }
int WJPlayUploadPictureFromMemory(void* play, const char* data, int length)
{
    return WJ_CALL(play, -1, UploadPictureFromMemory(data, length));
}
int WJPlayDeletePicture(void* play, int index) { return WJ_CALL(play, -1, DeletePicture(index)); }
int WJPlayDrawPicture(void* play, int index, const wj_rect* rect, float alpha)
{
    return WJ_CALL(play, -1, DrawPicture(index, rect, alpha));
}

// ------------------------------------------------------------------ sound

int WJPlayOpenSound(void* play) { return WJ_CALL(play, -1, OpenSound()); }
int WJPlayCloseSound(void* play) { return WJ_CALL(play, -1, CloseSound()); }
int WJPlaySetPlayVolume_s(void* play, int volume) { return WJ_CALL(play, -1, SetPlayVolume(volume)); }
int WJPlayGetPlayVolume_s(void* play) { return WJ_CALL(play, -1, GetPlayVolume()); }
int WJPlaySetMute_s(void* play, bool mute) { return WJ_CALL(play, -1, SetMute(mute != 0)); }
int WJPlayGetMute_s(void* play) { return WJ_CALL(play, 0, GetMute()); }

// ------------------------------------------------- snapshots and recording

int WJPlayCapturePicture(void* play, const char* path) { return WJ_CALL(play, -1, CapturePicture(path)); }
int WJPlayCapturePictureToBuf(void* play, WJPlayCaptureBufCallback callback, void* user, int format)
{
    return WJ_CALL(play, -1, CapturePictureBuf(callback, user, format));
}
int WJPlayCapturePictureEx(void* play, const _CapturePictureParamEx_* param)
{
    return WJ_CALL(play, -1, CapturePictureEx(param));
}
int WJPlayStartlocalrecord(void* play, const char* path, int type, int mode)
{
    if (!play)
        return -1;
    // The structure is zeroed first, so picture_path, the reserved fields and second are null or
    // 0. Only path, type and mode are filled in, and the call then takes the same path as
    // WJPlayStartlocalrecordFile.
    WJFILE_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.record_path = path;
    info.record_type = type;
    info.record_mode = mode;
    return P(play)->StartlocalrecordFile(&info);
}
int WJPlayStartlocalrecordFile(void* play, WJFILE_INFO* info) { return WJ_CALL(play, -1, StartlocalrecordFile(info)); }
int WJPlayStartlocalrecordFileEx(void* play, WJFILE_INFO_EX* info)
{
    return WJ_CALL(play, -1, StartlocalrecordFileEx(info));
}
int WJPlayStoplocalrecord(void* play, unsigned long long* begin, unsigned long long* end)
{
    if (!play)
        return -1;
    // This follows the same pattern as WJPlayGetPlayFileTimeRange: optional outputs, each written
    // only when non-null, and the member's result returned.
    unsigned long long b = 0, e = 0;
    const int r = P(play)->StopLocalRecord(b, e);
    if (begin)
        *begin = b;
    if (end)
        *end = e;
    return r;
}
int WJPlaySwitchRecordFile(void* play, const char* path, int value)
{
    return WJ_CALL(play, -1, SwitchRecordFile(path, value));
}
int WJPlayLocalRecordRunning(void* play) { return WJ_CALL(play, -1, LocalRecordRunning()); }
int WJPlayGetPlayedState(void* play, unsigned long long* time, int tell)
{
    // Any non-zero tell becomes true; for example, tell = 5 asks for message 36 just as 1 does.
    return WJ_CALL(play, -1, GetPlayedState(time, tell != 0));
}
int WJPlayGetFrameRate(void* play) { return WJ_CALL(play, -1, GetFrameRate()); }
int WJPlayGetBitRate(void* play) { return WJ_CALL(play, -1, GetBitRate()); }
int WJPlayGetFrameInfo(void* play, WJPlayFrameInfo* info) { return WJ_CALL(play, -1, GetFrameInfo(info)); }
int WJPlayGetNetFrameInfo(void* play, WJPlayFrameInfo* info) { return WJ_CALL(play, -1, GetNetFrameInfo(info)); }

// ------------------------------------------------- groups and two-way talk

int WJPlayAddSyncPlayInstance(void* group, void* member)
{
    // The member handle travels as an unsigned long, the type AddSyncPlayInstance takes. Only the
    // group handle is checked for null here.
    return WJ_CALL(group, -1, AddSyncPlayInstance(reinterpret_cast<unsigned long>(member)));
}
int WJPlayDelSyncPlayInstance(void* group, void* member)
{
    return WJ_CALL(group, -1, DelSyncPlayInstance(reinterpret_cast<unsigned long>(member)));
}
int WJPlayStartDualTalk(void* play, const void* config)
{
    if (!play)
        return -1;
    // The full configuration is zeroed, and only the first four fields (16 bytes: sample rate,
    // bits, encoding, no_playback) come from the caller. external_source, the AEC selection and
    // the further fields stay 0. A null config starts the talk with every field 0.
    AudioTalkConfig_Ex full;
    std::memset(&full, 0, sizeof(full));
    if (config)
        std::memcpy(&full, config, 4 * sizeof(uint32_t));
    return P(play)->StartDualTalk(&full);
}
// Unlike the form above, the caller's structure is passed as it is, null included.
int WJPlayStartDualTalk_V1(void* play, AudioTalkConfig_Ex* config) { return WJ_CALL(play, -1, StartDualTalk(config)); }
int WJPlayStopDualTalk(void* play) { return WJ_CALL(play, -1, StopDualTalk()); }
int WJPlaySendDualTalkData(void* play, const char* data, int length)
{
    return WJ_CALL(play, -1, SendDualTalkData(data, length));
}
int WJPlayRegisterSetDualCallback(void* play, WJPlayTalkDataCallback callback, void* user)
{
    return WJ_CALL(play, -1, RegisterSetDualCallback(callback, user));
}
int WJPlayRegisterSetAudioDbCallback(void* play, WJPlayAudioDbCallback callback, void* user)
{
    // Unlike the other registration functions, a null callback or a null user is refused here.
    if (!play || !callback || !user)
        return -1;
    return P(play)->RegisterSetAudioDbCallback(callback, user);
}

// ------------------------------------------------------- kept for callers

int WJPlayDelPlayWnd(void*) { return -1; }
int WJPlayHardwareStretch(void*, int) { return -1; }
int WJPlaySetPlayVolume(void*, int) { return -1; }
int WJPlayGetPlayVolume(void*) { return -1; }
int WJPlaySetMute(void*, int) { return -1; }
int WJPlaySetPlayVolume_bysoft(void*, int) { return -1; }
int WJPlayRegisterDecCallback(void*, void*, void*) { return -1; }
int WJPlayImageCallback(void*, const void*, const void*) { return -1; }
int WJPlaySetRenderEffect(void*, int) { return -1; }
int WJPlayGetAudioCaptureInfo(void*, void*) { return -1; }
int WJPlaySetHardWareDecode(void*, int) { return -1; }
int WJPlayFishGetChnNums(void*) { return -1; }
long long WJPlayRefreshImage(void*) { return -1; }
// These three return 0, and WJPlayNSynchroRePaint returns 1. A caller that reads 0 as success sees
// success from them although nothing is done.
int WJPlayGetMute(void*) { return 0; }
int WJPlayRePaint(void*) { return 0; }
int WJShowWaterMark(void*) { return 0; }
int WJPlayNSynchroRePaint(void*) { return 1; }
void WJUseWaterMarkDecorder(void*, int) {}
void WJPlaySetRenderStatus(void*, int) {}
int WJPlaySetPlayPicSize(void*, int, int) { return -1; }
int WJPlayGetPlayWnd(void*) { return -1; }
int WJPlayOpenPlayFileList(void*, const void*) { return -1; }
int WJPlayGetImageiBpp(void*) { return -1; }
int WJPlayGetTotalFrames(void*) { return -1; }
int WJPlayGetListFrameNum(void*) { return -1; }
int WJPlaySetMicPlayVolume(int) { return -1; }
int WJPlayGetMicPlayVolume(void) { return -1; }
int WJPlaySetMicMute(int) { return -1; }
int WJPlayGetMicMute(void) { return -1; }
int WJPlayCapturePictureBuf(void*, void*, int) { return -1; }
int WJPlayCapturePictureCallUser(void*, void*, void*) { return -1; }
// There is no error state to report; every call gives -1.
int WJPlayGetLastError(void) { return -1; }
int WJPlayGetCurrentFrameNo(void*) { return -1; }

}  // extern "C"
