#pragma once
// Plays recorded files: one file, or a list that plays as one recording. A
// reader task feeds the instance's own input queue from the open file until
// the queue refuses; the decode side calls it back when the queue drained.
//
// Locks: the source mutex guards the open file, its path and the list; it
// comes before the state mutex and is never held across a stop (the stop
// waits for the reader, which takes it). The reader task reads under it and
// the queries (time range, key frames, picture at a time) ask under it, so
// none of them sees a file the reader is closing at the end of an entry.
// The clip mutex guards the clip of a local recording (its own reader of the
// file and where it is); it is taken before the state mutex and never
// together with the source mutex. The recording calls come from the caller's
// thread, the clip's catching up also from the reader task.
//
// A local recording of a file play records what was seen: the file's frames
// from the key frame at or before the picture on show when it starts to the
// picture on show when it stops, read from the file by a reader of its own
// (the frames the play reads ahead of the picture on show are not it). A
// seek ends the clip's part before it, at the picture on show; a seek
// forward goes on from the key frame at or before the first picture shown
// at the new place (what it skipped is left out, one file), a seek back
// goes on once the play passes the last picture recorded.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NetStreamPlay.h"
#include "PlayFileSource.h"

class CLocalFilePlay : public CNetStreamPlay {
public:
    CLocalFilePlay();
    ~CLocalFilePlay() override;

    int OpenPlayFile(const char* path, const char* aux) override;
    int OpenPlayFileList(const char* entries, unsigned long count) override;
    int OpenPlayFileList(const WJPlayNewOpenPlayFileListExParam* param) override;
    int OpenPlayFileList(const WJPlayNewOpenPlayFileListExParamV1* param) override;
    int ClosePlayFile() override;
    int StartPlay() override;
    int StopPlay() override;
    bool GetFrame(__WJ_FRAME_S__*& frame) override;
    int GetPlayFileTimeRange(unsigned long long& begin, unsigned long long& end) override;
    int SetCurPlayedTime(unsigned long long time) override;
    int SetCurPlayedTimeEx(unsigned long long time) override;
    int GetKeyFrameCount() override;
    int SeekByKeyFrameIndex(int index) override;
    int GetPosImage(unsigned long long time, const char* path, IMAGE_INFO* info) override;
    int CreatePicbylocalFile(WJFILE_INFOEx* info) override;
    int PlayConvertFileStart(const char* source, const char* destination, void* user,
                             WJPlayConvertProgressCallback callback) override;
    int PlayConvertFileStop() override;
    int StartlocalrecordFile(WJFILE_INFO* info) override;
    int StartlocalrecordFileEx(WJFILE_INFO_EX* info) override;
    int StopLocalRecord(unsigned long long& begin, unsigned long long& end) override;

    static int GetFileInfo(WJPlayGetFileInfoParam* param);
    // The same for the file at `path` (param->path is not read).
    static int GetFileInfo(const char* path, WJPlayGetFileInfoParam* param);

    static long ReadFrameWorkItem(void* self);
    static long FunctionConvertFileWrite(void* self);

    // Seeks a file to a time and decodes the picture found there with
    // `decoder` (DecodeShownPicture from the first video frame). 0, or -1.
    static int DecodePictureAt(CBaseRecordFile* file, CRecordFrameBuffer& buffer, unsigned long long time,
                               VideoDecodeWrapper& decoder, __WJ_DEC_FRAME_S__* out, __WJ_FRAME_S__* head);
    // Decodes from the video frame in `buffer` on, reading the next video
    // frames of `file` into it, until the first picture that is shown comes
    // out: those of frames to decode only (the reference frame of a 'V'
    // group, pictures stored before a file's start, pictures that lead the
    // key frame decoding starts from) are passed over, and a picture the
    // decoder holds back is waited for, up to the next key frame. 0 with
    // the picture in *out and its head in *head (when given), or -1.
    static int DecodeShownPicture(CBaseRecordFile* file, CRecordFrameBuffer& buffer, VideoDecodeWrapper& decoder,
                                  __WJ_DEC_FRAME_S__* out, __WJ_FRAME_S__* head);
    // The next video frame of `file` into `buffer` (other frames passed
    // over); false at the end or on an error.
    static bool ReadVideoFrame(CBaseRecordFile* file, CRecordFrameBuffer& buffer);

    bool ReaderRunning();

protected:
    void WaitFeederStopped() override;
    void ResumeFeederAt(unsigned long long time) override;

private:
    void ReadFrame();
    // The reader passed over `frames` frames of the file (damaged, or
    // larger than a play takes): said to a recording that misses them.
    void SayPassedOver(long long frames);
    void ConvertFileWrite();
    // The conversion goes on in a new file from this frame, a key frame of a
    // codec its file cannot hold: false (the frame is left out) for any
    // other frame, and when the file cannot be made (message 31).
    bool ConvertIntoNewFile(const __WJ_FRAME_S__* frame);
    // Starts the reader unless one runs; the state mutex is held.
    void StartReaderWithoutLock();
    // Stop, seek with `seek`, start again with the play state kept.
    template <class Seek>
    int Reposition(Seek seek);
    // Starts again after a seek with the play state kept: a paused play
    // shows the picture at the new place (as a step does) and stays paused.
    void StartAfterSeek(const KeptState& kept);
    // Opens the list entry that holds `time` and seeks it there (the source
    // mutex is held, play is stopped). False when no entry opens.
    bool SeekListWithoutLock(unsigned long long time);

    // Starts a recording with `start` (the instance's own start); for a single
    // file with a picture on show, the recording is the clip of the file.
    template <class Start>
    int StartClip(Start start);
    // Opens the clip's reader on the file on show and places it before the
    // key frame at or before `shown`, the time of the picture on show (the
    // clip mutex is held). False when the file or no such key frame is found.
    bool PlaceClipWithoutLock(const std::string& path, const std::string& aux, unsigned long long shown);
    // Records the clip's frames up to the picture shown at `target` (on_show:
    // a picture is on show; after a seek the clip waits for one); a later
    // frame is kept for the next time (the clip mutex is held). part_ends:
    // the clip, or its part before a seek, ends with that picture.
    void CatchUpClipWithoutLock(bool on_show, unsigned long long target, bool part_ends);
    // The clip's next frame into its buffer (held), from the frames read
    // ahead first; false at the end of its file.
    bool NextClipFrameWithoutLock();
    // Records a frame of the clip unless recorded before a seek; hidden:
    // it is recorded to be decoded only. False when left out.
    bool RecordClipFrameWithoutLock(__WJ_FRAME_S__* frame, bool hidden);
    // The clip's part ends at the picture on show while the held frame is
    // shown later: records the frames the pictures shown still need.
    void EndClipPartWithoutLock();
    // Catches the clip up with the picture on show, when one is recorded.
    void CatchUpClip();
    // Before a seek: the clip is recorded up to the picture on show, and
    // goes on from the first picture shown at the new place.
    void EndClipPartBeforeSeek();
    // Places the clip's reader at the new place of a seek forward, `shown`
    // being the first picture shown there (the clip mutex is held). False
    // when the file cannot be read there: the clip then ends.
    bool JumpClipWithoutLock(unsigned long long shown);

    std::mutex m_source_mutex;
    CPlayFileSource m_source;
    bool m_reader_running = false;  // under the state mutex
    std::condition_variable_any m_reader_done;

    CBaseRecordFile* m_convert_dest = nullptr;
    std::string m_convert_path;  // the destination asked for
    // The clip of a local recording (clip mutex).
    std::mutex m_clip_mutex;
    std::unique_ptr<CBaseRecordFile> m_clip_file;  // null: no clip, or its file ended
    CRecordFrameBuffer m_clip_buf;
    bool m_clip_held = false;            // the buffer holds a frame not yet recorded
    std::deque<std::vector<uint8_t>> m_clip_ahead;  // read after the held frame, not yet recorded
    std::set<unsigned long long> m_clip_hidden;     // pictures recorded to be decoded only
    bool m_clip_started = false;         // the clip's first key frame was recorded
    unsigned long long m_clip_from = 0;  // the time of that key frame
    bool m_clip_from_hidden = false;     // that key frame is decoded, not shown (before the file's start)
    unsigned long long m_clip_shown = 0;  // the last picture on show it caught up with
    std::string m_clip_path, m_clip_aux;  // the file the clip is cut from
    unsigned long long m_clip_last = 0;   // the last picture recorded
    unsigned long long m_clip_after = 0;  // after a seek: frames up to this time were recorded
    bool m_clip_jump = false;             // a seek happened: the clip follows the new place
    long long m_clip_passed_over = 0;     // frames the reader passed over before the next one to record
    std::atomic<bool> m_clip_running{false};

    std::atomic<bool> m_convert_stop{false};
    std::atomic<bool> m_converting{false};
    // A converter task was handed out and not yet waited for: its done
    // event is the last thing it touches.
    std::atomic<bool> m_convert_started{false};
    sl_event m_convert_done;
    WJPlayConvertProgressCallback m_progress = nullptr;
    void* m_progress_user = nullptr;
};
