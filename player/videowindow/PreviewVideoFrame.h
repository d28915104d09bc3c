#ifndef PREVIEWVIDEOFRAME_H
#define PREVIEWVIDEOFRAME_H
// One video window of the grid: plays one recorded file at a time through
// the adapter into its native surface, with every per-window control, and
// goes on through its copy of the play list at the end of a file.
#include <QFrame>
#include <QStringList>
#include <vector>

#include "WJPlay.h"

class QTimer;
class VideoScreen;

typedef unsigned long long ULONGLONG;

class PreviewVideoFrame : public QFrame {
    Q_OBJECT
public:
    explicit PreviewVideoFrame(QWidget* parent = nullptr);
    ~PreviewVideoFrame() override;

    void Play(QString path, unsigned long long start);
    void Stop();
    void Pause();
    void Fast();
    void Slow();
    void SingleFrameFoward();

    void SoundBtnClicked(bool on);
    void SoundValueChanged(int volume);
    void setMute(int soundOn);

    void Zoom();
    void renderProportion();
    // A snapshot of the picture on show. Before the play has one (right
    // after an open or a seek) it takes the next picture shown, which the
    // play tells of, within the time set in the timing settings
    // (snapshot_wait_ms); the UI loop goes on meanwhile. Each press gives
    // one picture or one "Capture Failed", a picture that cannot be written
    // (a full disk, a folder the user may not write) at once.
    void Capture();
    // Snapshots still waiting for a picture.
    int pendingSnapshots() const { return m_pendingSnapshots.size(); }
    void Record();
    WJPlayGetFileInfoParam ShowFileInfo();

    void videoSliderPressed();
    void videoSliderReleased(int value);
    // The played-time text of a slider position (while the slider is dragged).
    QString sliderTimeText(int value) const;

    void SetFilePlayMode(int mode);
    void UpdateFileList(QStringList list);

    // A layout that leaves the window out hides it: its play keeps its file
    // and place but stands still (nothing decodes what nobody sees); shown
    // again it goes on as it was, playing at its speed or paused.
    void SetLeftOut(bool out);
    bool isLeftOut() const { return m_bLeftOut; }

    QString getCurrentTime() const { return m_strCurrentTime; }
    QString getTotalTime() const { return m_strTotalTime; }
    int getSliderValue() const { return m_nSliderValue; }

    void PlayFileList();

    // A play mode at a speed other than x1 (slow or fast): the play is
    // silent then, and its sound is not switched.
    static bool AtSpeed(int mode) { return (mode >= 4 && mode <= 7) || (mode >= 16 && mode <= 19); }

    // What the grid and the main window read.
    bool isPlaying() const { return m_bPlaying; }
    bool isPaused() const { return m_bPaused; }
    bool isRecording() const { return m_bRecording; }
    bool isZoomOn() const { return m_bZoom; }
    bool isSoundOpen() const { return m_bSoundOpen; }
    bool soundWanted() const { return m_bSoundWanted; }
    bool isMuted() const { return m_bMuted; }
    QString filePath() const { return m_strFilePath; }
    int playMode() const { return m_nPlayMode; }
    int proportionMode() const { return m_nProportion; }
    int volume() const { return m_nVolume; }
    int listIndex() const { return m_nListIndex; }
    VideoScreen* surface() const { return m_pVideoScreen; }
    void* playHandle() const { return m_pHandle; }
    unsigned long long playPort() const { return m_nPlayPort; }

signals:
    void changeBtnStatus(int mode);
    void dropFileToScreen(QString path);
    void dropFileToScreen(QObject* window);
    void playTimeChanged(QString current, QString total, int slider, ULONGLONG time);
    void PlayOrStopSignal(int change);
    // The recording or the zoom started or ended, whatever made it: a
    // press, a stop, the end of the file, or the play library.
    void toggleStateChanged();

public slots:
    void OnTimer();

private slots:
    // The snapshots that wait for a picture take the one on show: the play
    // said one came, or the wait is over (then they fail without one).
    void TakePendingSnapshots();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void SendMode(int mode);
    // A faster or slower mode: the window plays at it.
    void SendSpeed(int mode);
    // The file time of a slider position.
    unsigned long long SliderTime(int value) const;
    void OpenSound();
    // What the played time, in *time (when given), stands for: nothing
    // played yet (0), the play's place (1), a picture on show (2); tell:
    // when no picture is on show, the play sends its message 36 once one is.
    int PlayedState(unsigned long long* time, bool tell) const;
    // Writes the picture on show to `name`: 0 when written, 1 when it could
    // not be, -1 when the name cannot be a file's (said already).
    int TakeSnapshot(const QString& name);
    // Tells the user what became of the snapshot `name` (TakeSnapshot's result).
    void TellSnapshot(const QString& name, int result);
    // Gives the names of snapshots no file came of (a result other than 0)
    // back to their sequence.
    static void GiveBackNames(const QStringList& names, const std::vector<int>& results);
    // The snapshots still waiting fail: the play they were of has ended.
    void FailPendingSnapshots();
    // Stops the recording. A stop that reports a failure, or a recording
    // that failed (failed set), is told as a recording that stopped short,
    // with the reason and the name of the file kept; otherwise the saved
    // file is shown. One that kept no file is told as a recording that
    // could not be started.
    void EndRecording(bool failed);
    // The file the recording left: its own name, or the name the play
    // library kept it under when it could not be finished whole; empty when
    // nothing of it was kept.
    QString KeptRecording() const;
    static QString TimeText(unsigned long long microseconds);

    QString m_strFilePath;
    int m_nRectLeft = 0, m_nRectTop = 0, m_nRectRight = -1, m_nRectBottom = -1;
    int m_nFilePlayMode = 0;
    int m_nListIndex = 0;
    QStringList m_fileList;
    VideoScreen* m_pVideoScreen = nullptr;
    QString m_strCurrentTime = "00:00:00";
    QString m_strTotalTime = "00:00:00";
    QString m_strRecordPath;
    int m_nSliderValue = 0;
    int m_nVolume = 15;
    bool m_bPlaying = false;
    bool m_bRecording = false;
    bool m_bZoom = false;
    bool m_bSoundOpen = false;
    bool m_bDragging = false;
    bool m_bSoundWanted = false;
    bool m_bMuted = false;
    int m_nProportion = 0;
    int m_nStartX = 0, m_nStartY = 0;
    int m_nCurrentX = 0, m_nCurrentY = 0;
    QTimer* m_pTimer = nullptr;
    void* m_pHandle = nullptr;
    unsigned long long m_nPlayPort = 0;
    int m_nPlayMode = 2;
    unsigned long long m_nTotal = 0;
    unsigned long long m_nBegin = 0;
    // Where the play goes: the time it was opened at, or the last seek's.
    unsigned long long m_nPlace = 0;
    unsigned long long m_nEnd = 0;
    bool m_bPaused = false;
    bool m_bLeftOut = false;
    // Each play carries its own context, so a late end-of-file event of a
    // play that was stopped or replaced is told apart and ignored.
    quintptr m_nPlayToken = 0;
    // Snapshots pressed before the play had a picture, by file name; the
    // play's message 36 brings the picture, the timer ends the wait set.
    QStringList m_pendingSnapshots;
    QTimer* m_pSnapshotTimer = nullptr;
};

#endif
