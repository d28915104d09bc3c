#pragma once
// Pictures of a record file at requested times: no decode task and no render
// step; a task of its own seeks, decodes one picture per request and hands
// it to the capture callback.
#include <deque>

#include "NetStreamPlay.h"
#include "PlayFileSource.h"

class CLocalFileThumbnail : public CNetStreamPlay {
public:
    CLocalFileThumbnail();
    ~CLocalFileThumbnail() override;

    int OpenPlayFile(const char* path, const char* aux) override;
    int OpenPlayFileList(const char* entries, unsigned long count) override;
    int OpenPlayFileList(const WJPlayNewOpenPlayFileListExParam* param) override;
    int OpenPlayFileList(const WJPlayNewOpenPlayFileListExParamV1* param) override;
    int ClosePlayFile() override;
    int StartPlay() override;
    int StopPlay() override;
    int SetCurPlayedTime(unsigned long long time) override;
    int SetCurPlayedTimeEx(unsigned long long time) override;

    static long ReadFrameWorkItem(void* self);

private:
    void ReadFrame();
    void Serve(unsigned long long time, unsigned long long& last_time);

    CPlayFileSource m_source;
    sl_event m_wake;  // auto-reset
    sl_event m_exit;  // manual-reset: set while no task runs
    std::mutex m_request_mutex;
    std::deque<unsigned long long> m_requests;
};
