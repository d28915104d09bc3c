/*
 * Serves picture requests for a record file on a pool task of its own. SetCurPlayedTime queues a
 * time and wakes the task, which takes the queued times in order; for each one Serve seeks the
 * file, reads the next video frame, decodes the first shown picture from it and hands that picture
 * to the capture callback. StartPlay starts the task and StopPlay ends it: it clears m_playing,
 * wakes the task and waits on the manual-reset exit event that the task sets as its last act.
 * Every open and close calls StopPlay before it touches the source, so the source does not change
 * while the task reads it.
 */
#include "LocalFileThumbnail.h"

#include <cstring>

#include "LocalFilePlay.h"
#include "sl_task.h"

CLocalFileThumbnail::CLocalFileThumbnail()
{
    m_kind = WJ_KIND_THUMBNAIL;
    sl_event_init(&m_wake, false, false);
    // Manual-reset and created set: while no task runs, a wait on it returns at once.
    sl_event_init(&m_exit, true, true);
}

CLocalFileThumbnail::~CLocalFileThumbnail()
{
    StopPlay();
    sl_event_destroy(&m_wake);
    sl_event_destroy(&m_exit);
}

int CLocalFileThumbnail::OpenPlayFile(const char* path, const char* aux)
{
    StopPlay();
    return m_source.OpenSingle(path, aux);
}

int CLocalFileThumbnail::OpenPlayFileList(const char* entries, unsigned long count)
{
    StopPlay();
    return m_source.OpenList(reinterpret_cast<const WJPlayFileListEntry*>(entries), count);
}

int CLocalFileThumbnail::OpenPlayFileList(const WJPlayNewOpenPlayFileListExParam* param)
{
    StopPlay();
    return m_source.OpenList(param);
}

int CLocalFileThumbnail::OpenPlayFileList(const WJPlayNewOpenPlayFileListExParamV1* param)
{
    StopPlay();
    return m_source.OpenList(param);
}

int CLocalFileThumbnail::ClosePlayFile()
{
    StopPlay();
    m_source.ClosePlayFile();
    return 0;
}

int CLocalFileThumbnail::StartPlay()
{
    if (m_playing)
        return 0;
    m_playing = true;
    // Reset before the task is added, so a later StopPlay waits for this task's own set and not
    // for an old one.
    sl_event_reset(&m_exit);
    if (sl_task_add(&CLocalFileThumbnail::ReadFrameWorkItem, this) != 0) {
        // No task: nobody may wait for one.
        m_playing = false;
        sl_event_set(&m_exit);
        return -1;
    }
    return 0;
}

int CLocalFileThumbnail::StopPlay()
{
    if (!m_playing)
        return 0;
    m_playing = false;
    sl_event_set(&m_wake);
    sl_event_wait(&m_exit, SL_EVENT_INFINITE);  // set by the task as its last act
    return 0;
}

int CLocalFileThumbnail::SetCurPlayedTime(unsigned long long time)
{
    {
        std::lock_guard<std::mutex> lock(m_request_mutex);
        // Times may be queued while stopped; they stay queued and are served once a task runs and
        // is woken.
        m_requests.push_back(time);
    }
    // The wake is auto-reset, so several requests made before the task wakes give one wake; the
    // task then empties the whole queue in one pass.
    sl_event_set(&m_wake);
    return 0;
}

int CLocalFileThumbnail::SetCurPlayedTimeEx(unsigned long long time)
{
    return SetCurPlayedTime(time);
}

long CLocalFileThumbnail::ReadFrameWorkItem(void* self)
{
    if (self)
        static_cast<CLocalFileThumbnail*>(self)->ReadFrame();
    return 0;
}

void CLocalFileThumbnail::Serve(unsigned long long time, unsigned long long& last_time)
{
    CBaseRecordFile* file = m_source.File();
    CRecordFrameBuffer& buffer = m_source.Buffer();
    WJPlayCapturePictureCallback callback = m_capture_callback.load();
    // If the seek fails or no video frame follows, the request produces no picture and last_time
    // keeps its value.
    if (!file || file->SeekByTime(time) != 0 || !CLocalFilePlay::ReadVideoFrame(file, buffer))
        return;
    // Two times that seek to the same video frame give one picture. For example, requests at 1000
    // and 1010 that both land on the frame at 1000: the second request is passed over.
    if (buffer.Frame()->Time == last_time)
        return;  // the same picture again
    last_time = buffer.Frame()->Time;
    __WJ_DEC_FRAME_S__ dec = {};
    if (CLocalFilePlay::DecodeShownPicture(file, buffer, m_decoder, &dec, nullptr) == 0 && callback) {
        // The callback receives the time asked for, not the frame's.
        _CAPTURE_CALLBACK_PARAM_ request = {2, reinterpret_cast<void*>(callback), m_capture_user.load(),
                                            m_capture_format.load(), time};
        SaveImageWithoutLock(&dec, request);
    }
}

void CLocalFileThumbnail::ReadFrame()
{
    // None produced yet: a file of another writer has a picture at 0.
    unsigned long long last_time = ~0ull;
    while (m_playing) {
        sl_event_wait(&m_wake, SL_EVENT_INFINITE);
        if (!m_playing)
            break;
        for (;;) {
            unsigned long long t;
            {
                std::lock_guard<std::mutex> lock(m_request_mutex);
                // The request mutex is held only while a time is taken from the queue, and Serve
                // runs without it, so callers can go on queuing while a picture decodes.
                if (m_requests.empty())
                    break;
                t = m_requests.front();
                m_requests.pop_front();
            }
            Serve(t, last_time);
            // Checked between requests, so a stop waits for at most one Serve and not for the
            // whole queue.
            if (!m_playing)
                break;
        }
    }
    // Nothing of the instance may be touched after this call, because StopPlay returns and the
    // destructor may run.
    sl_event_set(&m_exit);
}
