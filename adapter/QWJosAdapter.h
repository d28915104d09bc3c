#ifndef QWJOSADAPTER_H
#define QWJOSADAPTER_H
// The adapter's interface: one operation per exported function, reached
// through the handle's adapter object.
#include "QWJAdapter.h"

class QWJosAdapter {
public:
    virtual ~QWJosAdapter() = default;

    // Local recording and snapshots of a play.
    virtual int LocalCapture(QWJNetDevCaptureParam* param, unsigned long port) = 0;
    virtual int Startlocalrecord(unsigned long port, WJLocalRecordParam* param) = 0;
    virtual int StartlocalrecordEx(unsigned long port, WJLocalRecordParamEx* param) = 0;
    virtual int Stoplocalrecord(unsigned long port, unsigned long long& begin, unsigned long long& end) = 0;
    virtual int SwitchRecordFile(unsigned long port, WJLocalRecordParam* param) = 0;

    // Play controls.
    virtual unsigned long long GetCurPlayedTime(unsigned long port) = 0;
    virtual int SetPlayMode(unsigned long port, int mode, int value) = 0;
    virtual int GetPlayMode(unsigned long port) = 0;
    virtual int PlayRePaint(unsigned long port) = 0;
    virtual int PlayNSynchroRePaint(unsigned long port) = 0;
    virtual int PlayRegisterDrawFun(unsigned long port, WJPlayDrawCallback callback, void* user, QWidget* widget) = 0;
    virtual int PlayOpenSound(unsigned long port) = 0;
    virtual int PlayCloseSound(unsigned long port) = 0;
    virtual int SetPlayVolume(unsigned long port, int volume) = 0;
    virtual int GetPlayVolume(unsigned long port) = 0;
    virtual int PlaySetMute(unsigned long port, int mute) = 0;
    virtual int PlayGetMute(unsigned long port) = 0;
    virtual int SetMicPlayVolume(int volume) = 0;
    virtual int GetMicPlayVolume() = 0;
    virtual int SetMicMute(int mute) = 0;
    virtual int GetMicMute() = 0;

    // Local play.
    virtual _WJ_PREVIEW_* StartLocalPlayHandle(PlayPreviewParam* display, QWJLocalRecordPlayParam* request) = 0;
    virtual _WJ_PREVIEW_* StartLocalFileListPlay(PlayPreviewParam* display,
                                                 QWJLocalRecordPlayFileListParam* request) = 0;
    virtual int GetPlayTimeRange(unsigned long port, unsigned long long& begin, unsigned long long& end) = 0;
    virtual int SetPlayTimePos(unsigned long port, unsigned long long time) = 0;
    virtual int SetPlayTimePosEx(unsigned long port, unsigned long long time) = 0;
    virtual void StopLocalPlayHandle(_WJ_PREVIEW_* record) = 0;

    // The picture.
    virtual int SetViewArea(unsigned long port, const tagMYRECT& rect, int view_width, int view_height) = 0;
    virtual int GetImageInfo(unsigned long port, int& width, int& height, int& bits) = 0;
    virtual int GetPosImageData(unsigned long, unsigned long long, QWJImageBufferCallback, void*) { return 0; }
    virtual int VideoDisplayscale(unsigned long port, int mode) = 0;
    virtual int SetOsdString(unsigned long port, int position, const __osd_info_t& item) = 0;
    virtual int RemoveOsdstring(unsigned long port, int position) = 0;
    virtual void GetFileInfo(WJPlayGetFileInfoParam* param) = 0;
    virtual void changeRenderProportion(unsigned long port, int mode) = 0;
};

#endif
