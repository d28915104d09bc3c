/*
 * Declares the common base of play instances: a kind tag and one virtual per library operation. A
 * derived instance overrides what it supports, and calls to the rest reach these defaults. Most
 * defaults return -1. GetCurPlayedTime, Reserved3, Reserved4, WindowInZoomStatus, GetKeyFrameCount
 * and LocalRecordRunning return 0, and Reserved1 and Reserved5 do nothing. GetPlayedState builds
 * on GetCurPlayedTime, so an instance that only reports a played time still fills in the time. The
 * kind stays WJ_KIND_NONE until a derived class sets it.
 */
#pragma once
// The base of every play instance; a play-library handle points to one. Each
// operation of the library's interface is a virtual operation here whose base
// version fails (-1), answers 0 or does nothing.
#include "WJPlay.h"

// Kinds of play instance.
enum : int {
    // The values are not consecutive: 3 to 5 are skipped. Kind() hands them out as plain ints, so
    // the numbers themselves matter, not just the names.
    WJ_KIND_NONE = -1,
    WJ_KIND_LOCAL_FILE = 0,
    WJ_KIND_NET_FILE = 1,
    WJ_KIND_NET_STREAM = 2,
    WJ_KIND_DECODE_ONLY = 6,
    WJ_KIND_THUMBNAIL = 7,
};

// Copying is deleted, so each instance stays at the single address a handle holds.
class CPlayInstance {
public:
    CPlayInstance() = default;
    virtual ~CPlayInstance() = default;
    CPlayInstance(const CPlayInstance&) = delete;
    CPlayInstance& operator=(const CPlayInstance&) = delete;

    // Reads the protected tag: WJ_KIND_NONE unless a derived class has set its own kind.
    int Kind() const { return m_kind; }

    virtual int SetNetPlayBufNum(int) { return -1; }
    virtual int SetPlayWnd(void*) { return -1; }
    virtual int StartPlay() { return -1; }
    virtual int StopPlay() { return -1; }
    virtual int InputNetFrame(__WJ_FRAME_S__*, int) { return -1; }
    virtual int SetCushionRange(signed char, int) { return -1; }
    virtual int SetCallbackMessage(void*, unsigned, void*) { return -1; }
    virtual int SetCallbackMessageEx(WJPlayMessageCallback, void*) { return -1; }
    virtual int SetCrossDayCallbackMessageEx(WJPlayMessageCallback, void*) { return -1; }
    virtual int SetPlayMode(int, int) { return -1; }
    virtual int GetPlayMode() { return -1; }
    virtual int GetPlayPicSize(int*, int*) { return -1; }
    virtual int CapturePicture(const char*) { return -1; }
    virtual int CapturePictureBuf(WJPlayCaptureBufCallback, void*, int) { return -1; }
    virtual int CapturePictureEx(const _CapturePictureParamEx_*) { return -1; }
    // The only default that is a time. It answers 0, and the default GetPlayedState passes that
    // value on.
    virtual unsigned long long GetCurPlayedTime() { return 0; }
    virtual int SetCurPlayedTime(unsigned long long) { return -1; }
    virtual int SetCurPlayedTimeEx(unsigned long long) { return -1; }
    virtual void Reserved1() {}
    virtual int OpenSound() { return -1; }
    virtual int CloseSound() { return -1; }
    virtual int SetPlayVolume(int) { return -1; }
    virtual int GetPlayVolume() { return -1; }
    virtual int SetMute(bool) { return -1; }
    virtual int GetMute() { return -1; }
    virtual int OpenPlayFile(const char*, const char*) { return -1; }
    // One overload per list request form: a char pointer with a count, the Ex parameter, and the
    // V1 parameter.
    virtual int OpenPlayFileList(const char*, unsigned long) { return -1; }
    virtual int OpenPlayFileList(const WJPlayNewOpenPlayFileListExParam*) { return -1; }
    virtual int OpenPlayFileList(const WJPlayNewOpenPlayFileListExParamV1*) { return -1; }
    virtual int ClosePlayFile() { return -1; }
    virtual int GetPlayFileTimeRange(unsigned long long&, unsigned long long&) { return -1; }
    virtual int StartDualTalk(AudioTalkConfig_Ex*) { return -1; }
    virtual int StopDualTalk() { return -1; }
    virtual int RegisterSetDualCallback(WJPlayTalkDataCallback, void*) { return -1; }
    virtual int SendDualTalkData(const char*, int) { return -1; }
    virtual int AddSyncPlayInstance(unsigned long) { return -1; }
    virtual int DelSyncPlayInstance(unsigned long) { return -1; }
    virtual int SetOsdString(int, const __osd_info_t&) { return -1; }
    virtual int RemoveOsdstring(int) { return -1; }
    virtual int GetAllOsdstring(__osd_info_t*, bool*) { return -1; }
    virtual int RegisterDrawFun(WJPlayDrawCallback, void*, void*) { return -1; }
    virtual int AdjustViewArea(int, int, int, int) { return -1; }
    virtual int Reserved2() { return -1; }
    virtual int RenderActualProportion(int) { return -1; }
    // Unlike Reserved2, these two answer 0 rather than the -1 failure.
    virtual int Reserved3() { return 0; }
    virtual int Reserved4() { return 0; }
    virtual int StartlocalrecordFile(WJFILE_INFO*) { return -1; }
    virtual int StartlocalrecordFileEx(WJFILE_INFO_EX*) { return -1; }
    virtual int CreatePicbylocalFile(WJFILE_INFOEx*) { return -1; }
    virtual int StopLocalRecord(unsigned long long&, unsigned long long&) { return -1; }
    virtual int SwitchRecordFile(const char*, int) { return -1; }
    virtual int GetPosImage(unsigned long long, const char*, IMAGE_INFO*) { return -1; }
    virtual int PlayConvertFileStart(const char*, const char*, void*, WJPlayConvertProgressCallback) { return -1; }
    virtual int PlayConvertFileStop() { return -1; }
    virtual int SetCapturePictureCallback(WJPlayCapturePictureCallback, void*, int) { return -1; }
    virtual int GetFrameRate() { return -1; }
    virtual int GetBitRate() { return -1; }
    virtual int FishSetMode(wjFISHEYE_COMB_TYPE_E) { return -1; }
    virtual int FishControl(_FISH_CONTROL_REQ_S_*) { return -1; }
    virtual int ClearFrameBuffer() { return -1; }
    virtual int ClearTime() { return -1; }
    virtual int ClearFlag(_WJPLAY_FLAG_) { return -1; }
    virtual int RegisterBeforeRenderCallback(WJPlayRenderBeforeCallback, void*) { return -1; }
    // These two answer 0 rather than -1, so a caller cannot tell an instance without support from
    // one that reports zero.
    virtual int WindowInZoomStatus() { return 0; }
    virtual int GetKeyFrameCount() { return 0; }
    virtual int SeekByKeyFrameIndex(int) { return -1; }
    virtual int RegisterSdkwrapperDrawCallback(WJPlaySdkwrapperDrawCallback, void*) { return -1; }
    virtual int UploadPictureFromMemory(const char*, int) { return -1; }
    virtual int DeletePicture(int) { return -1; }
    virtual int SetColor(const wj_color*) { return -1; }
    virtual int DrawLine(const wj_rect*, int) { return -1; }
    virtual int DrawRect(const wj_rect*, int) { return -1; }
    virtual int DrawSolidRect(const wj_rect*, int, float) { return -1; }
    virtual int DrawHollowCircle(const wj_rect*, int) { return -1; }
    virtual int DrawText(const char*, const wj_rect*) { return -1; }
    virtual int DrawPicture(int, const wj_rect*, float) { return -1; }
    virtual int RegisterPictureCallback(const PictureCallbackParam*) { return -1; }
    virtual int SetZoomCallback(const WJPlayZoomCallbackParam*) { return -1; }
    virtual int RegisterSetAudioDbCallback(WJPlayAudioDbCallback, void*) { return -1; }
    virtual int GetFrameInfo(WJPlayFrameInfo*) { return -1; }
    virtual int GetNetFrameInfo(WJPlayFrameInfo*) { return -1; }
    virtual int RegisterManyCallbacks(const WJPlayManyCallbacksParam*) { return -1; }
    virtual int SetPlayWndEx(void*, const WJPlayPlayWndParam*) { return -1; }
    virtual int GetNetPlayBufNum() { return -1; }
    // Returns nothing and does nothing, like Reserved1.
    virtual void Reserved5(int) {}
    // 1 while a local recording runs and takes frames, 0 otherwise (none
    // started, stopped, or ended by the instance where its file took no more).
    virtual int LocalRecordRunning() { return 0; }
    // 2 while a picture of the play is on show, 1 while it has a played
    // time but no picture of it on show, 0 before it has one (the played
    // time in *time, when given, either way); tell: an answer below 2 asks
    // for message 36 once the next picture comes on show.
    virtual int GetPlayedState(unsigned long long* time, bool /*tell*/)
    {
        // Without a pointer the played time is not read at all.
        if (time)
            *time = GetCurPlayedTime();
        // Always 0 here, even when an override of GetCurPlayedTime gives a nonzero time. tell is
        // ignored, so the default never asks for message 36.
        return 0;
    }

protected:
    // Protected so that only derived classes write it; Kind() is its only reader here.
    int m_kind = WJ_KIND_NONE;
};
