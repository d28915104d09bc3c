#ifndef QWJWIN_H
#define QWJWIN_H
// The adapter object behind every handle: plays through the play library.
#include "QWJosAdapter.h"

class QWJWin : public QWJosAdapter {
public:
    QWJWin() = default;
    ~QWJWin() override = default;
    QWJWin(const QWJWin&) = delete;
    QWJWin& operator=(const QWJWin&) = delete;

    // Starts the network library, then the play library: 0, or 1 when either
    // failed (the caller tries again later).
    static int InitLib();
    // Releases the network library, then the play library.
    static void ReleaseLib();

    // Saves the picture at the begin of the request's record file to its
    // snapshot path, through a play instance of its own: 0, the play
    // library's error, or 1 when no play instance can be made.
    static int CreatePicbylocalFile(WJLocalRecordParamEx* param);

    // The margins (left, right, top, bottom) in picture pixels that show the
    // part `rect` of a view of view_width x view_height pixels.
    static void ViewAreaMargins(const tagMYRECT& rect, int view_width, int view_height, int picture_width,
                                int picture_height, int margins[4]);

    int LocalCapture(QWJNetDevCaptureParam* param, unsigned long port) override;
    int Startlocalrecord(unsigned long port, WJLocalRecordParam* param) override;
    int StartlocalrecordEx(unsigned long port, WJLocalRecordParamEx* param) override;
    int Stoplocalrecord(unsigned long port, unsigned long long& begin, unsigned long long& end) override;
    int SwitchRecordFile(unsigned long port, WJLocalRecordParam* param) override;

    unsigned long long GetCurPlayedTime(unsigned long port) override;
    int SetPlayMode(unsigned long port, int mode, int value) override;
    int GetPlayMode(unsigned long port) override;
    int PlayRePaint(unsigned long port) override;
    int PlayNSynchroRePaint(unsigned long port) override;
    int PlayRegisterDrawFun(unsigned long port, WJPlayDrawCallback callback, void* user, QWidget* widget) override;
    int PlayOpenSound(unsigned long port) override;
    int PlayCloseSound(unsigned long port) override;
    int SetPlayVolume(unsigned long port, int volume) override;
    int GetPlayVolume(unsigned long port) override;
    int PlaySetMute(unsigned long port, int mute) override;
    int PlayGetMute(unsigned long port) override;
    int SetMicPlayVolume(int volume) override;
    int GetMicPlayVolume() override;
    int SetMicMute(int mute) override;
    int GetMicMute() override;

    _WJ_PREVIEW_* StartLocalPlayHandle(PlayPreviewParam* display, QWJLocalRecordPlayParam* request) override;
    _WJ_PREVIEW_* StartLocalFileListPlay(PlayPreviewParam* display, QWJLocalRecordPlayFileListParam* request) override;
    int GetPlayTimeRange(unsigned long port, unsigned long long& begin, unsigned long long& end) override;
    int SetPlayTimePos(unsigned long port, unsigned long long time) override;
    int SetPlayTimePosEx(unsigned long port, unsigned long long time) override;
    void StopLocalPlayHandle(_WJ_PREVIEW_* record) override;

    int SetViewArea(unsigned long port, const tagMYRECT& rect, int view_width, int view_height) override;
    int GetImageInfo(unsigned long port, int& width, int& height, int& bits) override;
    int GetPosImageData(unsigned long port, unsigned long long time, QWJImageBufferCallback callback,
                        void* user) override;
    int VideoDisplayscale(unsigned long port, int mode) override;
    int SetOsdString(unsigned long port, int position, const __osd_info_t& item) override;
    int RemoveOsdstring(unsigned long port, int position) override;
    void GetFileInfo(WJPlayGetFileInfoParam* param) override;
    void changeRenderProportion(unsigned long port, int mode) override;

private:
    // A play instance with its file (or list) open, shown and started as
    // `display` asks; null when it cannot be opened.
    template <typename Request, typename Open>
    _WJ_PREVIEW_* StartLocal(PlayPreviewParam* display, Request* request, Open open);
};

#endif
