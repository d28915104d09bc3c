#ifndef WJVIDEOSCREEN_H
#define WJVIDEOSCREEN_H
// The video grid: sixteen video windows of which the first 1, 4, 9 or 16 are
// shown, one of them current (the one the main window's controls act on and
// the only one heard), with enlarging, full screen and a context menu.
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "WJPlay.h"

class PreviewVideoFrame;
class QAction;
class QMenu;
class QStackedWidget;
class Widget_ControlBar;

class WJVideoScreen : public QWidget {
    Q_OBJECT
public:
    explicit WJVideoScreen(QWidget* parent = nullptr);
    ~WJVideoScreen() override;

    void ChangeLayout(int n);
    void Play(QString path, unsigned long long start);
    void Pause();
    void Stop();
    void StopAll();
    void PlayAllFile(QStringList paths);
    void FileDeleteStopPlay(QString path);
    void SetFilePlayMode(int mode);
    void UpdateFileList(QStringList paths);
    void EnterFullScreen();
    void RestoreState();
    bool getCurrentWindowPlayStatus() const;
    void setUiText();

    // Forwarded to the current window.
    void Fast();
    void Slow();
    void SingleFrameFoward();
    void Capture();
    void Record();
    void Zoom();
    WJPlayGetFileInfoParam ShowFileInfo(bool);
    void SoundBtnClicked(bool on);
    void SoundValueChanged(int value);
    void videoSliderPressed();
    void videoSliderReleased(int value);

    PreviewVideoFrame* currentVideo() const { return m_pCurVideo; }
    const std::vector<PreviewVideoFrame*>& videos() const { return m_videoList; }
    int layoutSide() const { return m_nLayout; }
    bool isMaximized() const { return m_bMaximized; }
    int playingCount() const { return m_nPlayingCount; }
    // Full screen is on (off once it was left, also while the grid waits
    // for the window manager to let go of it before it goes back).
    bool inFullScreen() const { return m_bFullScreen; }
    Widget_ControlBar* controlBar() const { return m_pControlBar; }

    QMenu* m_pVideoMenu = nullptr;
    QAction* m_pActFullScreen = nullptr;
    QAction* m_pActStick = nullptr;
    QAction* m_pActControl = nullptr;
    QAction* m_pActPlayMode = nullptr;
    QAction* m_pActSound = nullptr;
    QAction* m_pActLayout = nullptr;
    QAction* m_pActCapture = nullptr;
    QAction* m_pActRecord = nullptr;
    QAction* m_pActZoom = nullptr;
    QAction* m_pActSetting = nullptr;
    QAction* m_pActRender = nullptr;
    QMenu* m_pMenuStick = nullptr;
    QAction* m_pActStick0 = nullptr;
    QAction* m_pActStick1 = nullptr;
    QAction* m_pActStick2 = nullptr;
    QMenu* m_pMenuControl = nullptr;
    QAction* m_pActPlayPause = nullptr;
    QAction* m_pActStop = nullptr;
    QAction* m_pActSingleFoward = nullptr;
    QAction* m_pActFast = nullptr;
    QAction* m_pActSlow = nullptr;
    QMenu* m_pMenuPlayMode = nullptr;
    QAction* m_pActSinglePlay = nullptr;
    QAction* m_pActListPlay = nullptr;
    QAction* m_pActSingleCircle = nullptr;
    QAction* m_pActListCircle = nullptr;
    QAction* m_pActFileInfo = nullptr;
    QMenu* m_pMenuLayout = nullptr;
    QAction* m_pActLayout1 = nullptr;
    QAction* m_pActLayout4 = nullptr;
    QAction* m_pActLayout9 = nullptr;
    QAction* m_pActLayout16 = nullptr;

signals:
    void DropFileToVideoScreen(QString fileName);
    void curVideoStatusChanged(PreviewVideoFrame* video);
    void NoVideoIsPlaying(int count);
    void ChangeWindowFlags();
    void PlayModeChanged(int mode);

public slots:
    void setSelectedVideo(PreviewVideoFrame* video);
    void OnMenuStickTriggered(QAction* action);
    void OnMenuPlayModeTriggered(QAction* action);
    void OnMenuLayoutTriggered(QAction* action);
    void OnPlayOrStop(int i);
    void OnDropFileToScreen(QObject* obj);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Init();
    void CreateConnection();
    void MaxmizeOrMinmize();
    // Replaces the top-level layout with a grid of `windows` (row by row, n
    // per row) above the control bar; the other windows are left out.
    void InstallGrid(const std::vector<PreviewVideoFrame*>& windows, int n, int spacing);
    // Shows the control bar in full screen when the pointer is over the
    // lower part of the screen.
    void ShowControlBarFor(const QPoint& globalPos);
    // Leaves the main window's stack for full screen, a placeholder in the
    // grid's place.
    void KeepPlaceInStack();
    // Puts the grid, out of full screen, back into the main window's stack.
    void ReturnHome();
    // Shows the main window again as it was before full screen.
    void ShowHomeWindow();
    // Runs the context menu at a global position (tests replace it).
    virtual void ExecMenu(const QPoint& globalPos);

    Widget_ControlBar* m_pControlBar = nullptr;
    PreviewVideoFrame* m_pCurVideo = nullptr;
    QStackedWidget* m_pHomeStack = nullptr;
    // Holds the grid's page of the stack while the grid is a window of its own.
    QWidget* m_pPlaceholder = nullptr;
    int m_nLayout = 1;
    bool m_bMaximized = false;
    std::vector<PreviewVideoFrame*> m_videoList;
    int m_nPlayingCount = 0;
    bool m_bFullScreen = false;
    // The main window as it was before full screen.
    QRect m_homeGeometry;
    Qt::WindowStates m_homeState = Qt::WindowNoState;
    QObject* m_pPointerWatch = nullptr;
    // Out of full screen, the watch for the window manager's letting go of
    // the grid when it did not within the wait (null otherwise).
    QObject* m_pReleaseWatch = nullptr;
    // The lower part of the full screen that shows the control bar, in
    // heights of the bar.
    static constexpr int kControlBarZone = 2;
};

#endif
