/*
 * Holds sixteen video frames, shows the first n*n of them in a grid chosen from the context menu,
 * and forwards playback commands to the current frame. The current frame is the one with the
 * selected border and the only one heard. A press on a frame selects it through the event filter.
 * A left double-click maximises one frame inside the grid or, in the one-window layout, takes the
 * whole grid out of its stacked widget into a full-screen window of its own. Leaving full screen
 * waits until the window manager has let go of the window, then ReturnHome puts the grid back in
 * its placeholder's place and ShowHomeWindow restores the main window's geometry and state. The
 * control bar sits under the grid and shows only in full screen, when the pointer nears the
 * bottom.
 */
#include "WJVideoScreen.h"

#include <algorithm>
#include <functional>

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "PreviewVideoFrame.h"
#include "Slider.h"
#include "WJAppSettings.h"
#include "Widget_ControlBar.h"
#include "WindowRelease.h"
#include "XmlLanguage.h"

namespace {

// Swapped by setSelectedVideo: the current frame gets the coloured border, every other frame gets
// the black one.
const char kBorderNormal[] = ".PreviewVideoFrame { border: 2px solid rgb(0, 0, 0); }";
const char kBorderSelected[] = ".PreviewVideoFrame { border:2px solid rgb(230, 192, 19); }";

// Makes an action checkable and returns it, so creation and setup fit in one expression.
QAction* Checkable(QAction* action)
{
    action->setCheckable(true);
    return action;
}

}  // namespace

WJVideoScreen::WJVideoScreen(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    // A native window of its own holds the sixteen video surfaces, so that
    // they move with the grid into full screen and back.
    setAttribute(Qt::WA_NativeWindow);
    Init();
}

WJVideoScreen::~WJVideoScreen()
{
    // The control bar lives outside the grid while it is not full screen.
    if (m_pControlBar && !m_pControlBar->parent())
        delete m_pControlBar;
}

void WJVideoScreen::Init()
{
    // Hidden here; only ShowControlBarFor shows it, and only in full screen.
    m_pControlBar = new Widget_ControlBar(nullptr);
    m_pControlBar->setFixedHeight(80);
    m_pControlBar->hide();

    // All sixteen frames exist from the start. Layouts only choose which ones are shown, so a
    // frame keeps its play across layout changes.
    for (int i = 0; i < 16; ++i) {
        PreviewVideoFrame* video = new PreviewVideoFrame(this);
        video->hide();
        // Filtered here so that presses and double-clicks on a frame select it or change the view.
        video->installEventFilter(this);
        connect(video, SIGNAL(dropFileToScreen(QString)), this, SIGNAL(DropFileToVideoScreen(QString)));
        connect(video, SIGNAL(dropFileToScreen(QObject*)), this, SLOT(OnDropFileToScreen(QObject*)));
        // The value this signal carries is added to m_nPlayingCount in OnPlayOrStop.
        connect(video, SIGNAL(PlayOrStopSignal(int)), this, SLOT(OnPlayOrStop(int)));
        m_videoList.push_back(video);
    }

    // The first layout: window 0 alone (still hidden until a layout is chosen).
    QGridLayout* grid = new QGridLayout();
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(1);
    grid->addWidget(m_videoList[0], 0, 0);
    QVBoxLayout* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addLayout(grid);
    box->addWidget(m_pControlBar);
    // m_nLayout is the side of the square grid, so 1 to 4 stand for 1, 4, 9 and 16 windows.
    m_nLayout = 1;

    // m_pCurVideo is still null here, so this call sets the first frame's border and sound.
    setSelectedVideo(m_videoList[0]);

    m_pVideoMenu = new QMenu(this);
    m_pActFullScreen = Checkable(new QAction(this));
    m_pActStick = new QAction(this);
    m_pActControl = new QAction(this);
    m_pActPlayMode = new QAction(this);
    m_pActSound = Checkable(new QAction(this));
    m_pActLayout = new QAction(this);
    m_pActCapture = new QAction(this);
    m_pActRecord = Checkable(new QAction(this));
    m_pActZoom = Checkable(new QAction(this));
    // The zoom entry is added to the menu but never shown.
    m_pActZoom->setVisible(false);
    m_pActSetting = new QAction(this);
    m_pActRender = new QAction(this);

    m_pMenuStick = new QMenu(this);
    m_pActStick0 = Checkable(m_pMenuStick->addAction(QString()));
    m_pActStick1 = Checkable(m_pMenuStick->addAction(QString()));
    m_pActStick2 = Checkable(m_pMenuStick->addAction(QString()));
    m_pMenuControl = new QMenu(this);
    m_pActPlayPause = m_pMenuControl->addAction(QString());
    m_pActStop = m_pMenuControl->addAction(QString());
    m_pActSingleFoward = m_pMenuControl->addAction(QString());
    m_pActFast = m_pMenuControl->addAction(QString());
    m_pActSlow = m_pMenuControl->addAction(QString());
    m_pMenuPlayMode = new QMenu(this);
    m_pActSinglePlay = Checkable(m_pMenuPlayMode->addAction(QString()));
    m_pActListPlay = Checkable(m_pMenuPlayMode->addAction(QString()));
    m_pActSingleCircle = Checkable(m_pMenuPlayMode->addAction(QString()));
    m_pActListCircle = Checkable(m_pMenuPlayMode->addAction(QString()));
    m_pActFileInfo = Checkable(new QAction(this));
    m_pMenuLayout = new QMenu(this);
    m_pActLayout1 = Checkable(m_pMenuLayout->addAction(QString()));
    m_pActLayout4 = Checkable(m_pMenuLayout->addAction(QString()));
    m_pActLayout9 = Checkable(m_pMenuLayout->addAction(QString()));
    m_pActLayout16 = Checkable(m_pMenuLayout->addAction(QString()));

    m_pVideoMenu->addAction(m_pActFullScreen);
    m_pVideoMenu->addAction(m_pActStick);
    m_pVideoMenu->addAction(m_pActControl);
    m_pVideoMenu->addAction(m_pActPlayMode);
    m_pVideoMenu->addAction(m_pActSound);
    // The file-information entry is offered only with this flag.
    if (WJAppSettings::instance()->m_bCRANTOVEL)
        m_pVideoMenu->addAction(m_pActFileInfo);
    m_pVideoMenu->addAction(m_pActLayout);
    m_pVideoMenu->addAction(m_pActCapture);
    m_pVideoMenu->addAction(m_pActRecord);
    m_pVideoMenu->addAction(m_pActZoom);
    m_pVideoMenu->addAction(m_pActSetting);
    m_pVideoMenu->addAction(m_pActRender);
    m_pActStick->setMenu(m_pMenuStick);
    m_pActControl->setMenu(m_pMenuControl);
    m_pActPlayMode->setMenu(m_pMenuPlayMode);
    m_pActLayout->setMenu(m_pMenuLayout);

    setUiText();
    CreateConnection();
    setMouseTracking(true);
}

void WJVideoScreen::CreateConnection()
{
    connect(m_pMenuStick, SIGNAL(triggered(QAction*)), this, SLOT(OnMenuStickTriggered(QAction*)),
            Qt::UniqueConnection);
    connect(m_pMenuPlayMode, SIGNAL(triggered(QAction*)), this, SLOT(OnMenuPlayModeTriggered(QAction*)),
            Qt::UniqueConnection);
    connect(m_pMenuLayout, SIGNAL(triggered(QAction*)), this, SLOT(OnMenuLayoutTriggered(QAction*)),
            Qt::UniqueConnection);
}

void WJVideoScreen::setUiText()
{
    m_pActFullScreen->setText(LoadStringFromID(57));
    // The colon in the shared text is dropped for the menu entry.
    m_pActStick->setText(LoadStringFromID(36).remove(':'));
    m_pActStick0->setText(LoadStringFromID(37));
    m_pActStick1->setText(LoadStringFromID(38));
    m_pActStick2->setText(LoadStringFromID(39));
    m_pActControl->setText(LoadStringFromID(58));
    m_pActPlayPause->setText(LoadStringFromID(64));
    m_pActStop->setText(LoadStringFromID(65));
    m_pActSingleFoward->setText(LoadStringFromID(66));
    m_pActFast->setText(LoadStringFromID(67));
    m_pActSlow->setText(LoadStringFromID(68));
    m_pActPlayMode->setText(LoadStringFromID(59));
    m_pActSinglePlay->setText(LoadStringFromID(28));
    m_pActListPlay->setText(LoadStringFromID(29));
    m_pActSingleCircle->setText(LoadStringFromID(30));
    m_pActListCircle->setText(LoadStringFromID(31));
    m_pActSound->setText(LoadStringFromID(60));
    m_pActFileInfo->setText(LoadStringFromID(79));
    m_pActLayout->setText(LoadStringFromID(61));
    // Each layout entry is its window count followed by the text with ID 69.
    m_pActLayout1->setText("1-" + LoadStringFromID(69));
    m_pActLayout4->setText("4-" + LoadStringFromID(69));
    m_pActLayout9->setText("9-" + LoadStringFromID(69));
    m_pActLayout16->setText("16-" + LoadStringFromID(69));
    m_pActCapture->setText(LoadStringFromID(53));
    m_pActRecord->setText(LoadStringFromID(62));
    m_pActZoom->setText(LoadStringFromID(63));
    m_pActSetting->setText(LoadStringFromID(33));
    m_pActRender->setText(LoadStringFromID(80));
}

// ---------------------------------------------------------------- layouts

void WJVideoScreen::InstallGrid(const std::vector<PreviewVideoFrame*>& windows, int n, int spacing)
{
    // Every frame is hidden first; only the listed ones are shown again once the new layout is
    // set.
    for (PreviewVideoFrame* video : m_videoList)
        video->hide();
    // The control bar is taken out so the new box can take it. Deleting the box also deletes the
    // grid inside it, and the widget can take a new layout only once it has none.
    if (QVBoxLayout* old = qobject_cast<QVBoxLayout*>(layout())) {
        old->removeWidget(m_pControlBar);
        delete old;  // and its inner grid
    }
    QGridLayout* grid = new QGridLayout();
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setHorizontalSpacing(spacing);
    grid->setVerticalSpacing(spacing);
    for (size_t k = 0; k < windows.size(); ++k)
        grid->addWidget(windows[k], static_cast<int>(k) / n, static_cast<int>(k) % n);
    QVBoxLayout* box = new QVBoxLayout();
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addLayout(grid);
    box->addWidget(m_pControlBar);
    setLayout(box);
    for (PreviewVideoFrame* video : windows)
        video->show();
    // The windows left out keep their plays, standing still until shown.
    for (PreviewVideoFrame* video : m_videoList)
        video->SetLeftOut(std::find(windows.begin(), windows.end(), video) == windows.end());
}

void WJVideoScreen::ChangeLayout(int n)
{
    // Only grids with 1 to 4 frames on a side are accepted; any other n changes nothing.
    if (n < 1 || n > 4)
        return;
    // The first n*n frames in their fixed order, for example 9 frames for n = 3.
    std::vector<PreviewVideoFrame*> shown(m_videoList.begin(), m_videoList.begin() + n * n);
    InstallGrid(shown, n, 2);
    m_nLayout = n;
    // A new layout always ends a single-frame maximise.
    m_bMaximized = false;
    // The current window is one on show.
    if (std::find(shown.begin(), shown.end(), m_pCurVideo) == shown.end())
        setSelectedVideo(m_videoList[0]);
    update();
}

void WJVideoScreen::MaxmizeOrMinmize()
{
    // With one window there is nothing to maximise.
    if (m_nLayout == 1)
        return;
    // Restoring rebuilds the stored layout. Maximising shows only the current frame in a 1x1 grid
    // while m_nLayout keeps the grid to return to.
    if (m_bMaximized)
        ChangeLayout(m_nLayout);
    else {
        InstallGrid({m_pCurVideo}, 1, 2);
        m_bMaximized = true;
    }
    update();
}

// ---------------------------------------------------------------- selection

void WJVideoScreen::setSelectedVideo(PreviewVideoFrame* video)
{
    if (!video)
        return;
    // Selecting the current frame again still reports its status, but changes neither borders nor
    // sound.
    if (video == m_pCurVideo) {
        emit curVideoStatusChanged(video);
        return;
    }
    if (m_pCurVideo)
        m_pCurVideo->setStyleSheet(kBorderNormal);
    m_pCurVideo = video;
    m_pCurVideo->setStyleSheet(kBorderSelected);
    // Only the current window is heard.
    for (PreviewVideoFrame* v : m_videoList)
        if (v->soundWanted())
            v->setMute(0);
    // Every frame that wants sound first gets 0. Then the current frame gets 1 only if it wants
    // sound, so at most one frame is set to 1.
    m_pCurVideo->setMute(m_pCurVideo->soundWanted() ? 1 : 0);
    emit curVideoStatusChanged(video);
}

// Points back at frame 0 without touching borders or sound.
void WJVideoScreen::RestoreState() { m_pCurVideo = m_videoList[0]; }

bool WJVideoScreen::getCurrentWindowPlayStatus() const { return m_pCurVideo && m_pCurVideo->isPlaying(); }

bool WJVideoScreen::eventFilter(QObject* watched, QEvent* event)
{
    PreviewVideoFrame* video = qobject_cast<PreviewVideoFrame*>(watched);
    if (video) {
        // A press of any button selects the frame; only a left double-click changes the view.
        if (event->type() == QEvent::MouseButtonPress) {
            setSelectedVideo(video);
        } else if (event->type() == QEvent::MouseButtonDblClick &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // A single-window grid goes full screen or back; a larger grid maximises or restores
            // the clicked frame.
            if (m_nLayout == 1)
                EnterFullScreen();
            else
                MaxmizeOrMinmize();
        }
    }
    // The event always goes on to the frame itself.
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- full screen

namespace {

// Sees every pointer move of the application while the grid is full screen:
// over the video surfaces they reach no widget of the grid.
class PointerWatch : public QObject {
public:
    // Parented to the grid, so it is deleted with the grid.
    explicit PointerWatch(WJVideoScreen* grid, std::function<void(const QPoint&)> moved)
        : QObject(grid), m_grid(grid), m_moved(std::move(moved))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only moves over the grid or its children are reported, in global coordinates; moves
        // anywhere else in the application are ignored.
        if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
            QWidget* widget = static_cast<QWidget*>(watched);
            if (widget == m_grid || m_grid->isAncestorOf(widget))
                m_moved(static_cast<QMouseEvent*>(event)->globalPos());
        }
        // Returns false so that every event still reaches its target.
        return false;
    }

private:
    WJVideoScreen* m_grid;
    std::function<void(const QPoint&)> m_moved;
};

}  // namespace

void WJVideoScreen::EnterFullScreen()
{
    // The stacked widget is taken from the parent on the first call and kept, because once out of
    // the stack the grid has no parent to ask. Outside a QStackedWidget the call does nothing.
    if (!m_pHomeStack) {
        m_pHomeStack = qobject_cast<QStackedWidget*>(parentWidget());
        if (!m_pHomeStack)
            return;
    }
    QWidget* top = m_pHomeStack->window();
    QWidget* holder = m_pHomeStack->parentWidget();
    if (!m_bFullScreen) {
        // home is false while the grid is still a window of its own waiting to go back. The main
        // window's geometry and state saved on the first exit are then kept.
        const bool home = !m_pReleaseWatch;
        if (m_pReleaseWatch) {
            // Still a window of its own, waiting to go back: full screen again.
            delete m_pReleaseWatch;
            m_pReleaseWatch = nullptr;
        }
        // The main window comes back as it was: where, how large, in what state.
        if (top && home) {
            m_homeGeometry = top->geometry();
            // The minimised and active flags are dropped, so restoring this state neither
            // minimises the window nor claims activation.
            m_homeState = top->windowState() & ~(Qt::WindowMinimized | Qt::WindowActive);
        }
        // The placeholder takes the grid's place before setParent takes the grid out of the stack.
        KeepPlaceInStack();
        // Without a parent, and with the Window flag, the grid becomes a frameless top-level
        // window.
        setParent(nullptr);
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        if (top)
            top->hide();
        if (holder)
            holder->hide();
        // The screen under the pointer, also where no window manager makes
        // a full-screen window as large as its screen.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        // Falls back to the primary screen when no screen lies under the pointer.
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            setGeometry(screen->geometry());
        showFullScreen();
        // Focus lets keyPressEvent see Escape.
        setFocus(Qt::OtherFocusReason);
        m_bFullScreen = true;
        m_pActFullScreen->setChecked(true);
        if (!m_pPointerWatch)
            m_pPointerWatch = new PointerWatch(this, [this](const QPoint& at) { ShowControlBarFor(at); });
        // Installed on the whole application, and removed again on leaving full screen.
        qApp->installEventFilter(m_pPointerWatch);  // pointer moves over the video surfaces too
    } else {
        qApp->removeEventFilter(m_pPointerWatch);
        hide();
        m_bFullScreen = false;
        m_pActFullScreen->setChecked(false);
        m_pControlBar->hide();
        // The window goes back into the main window only once a window
        // manager has let go of it: letting go late, it would take the
        // window out of the main window again or unmap it there, and the
        // grid would stay black. A manager that lets go after the wait
        // gets the main window back at once, and the grid in it as soon as
        // it lets go; the UI loop goes on meanwhile. A manager that ends
        // lets go of nothing: the grid goes back as soon as it has, and
        // the main window, shown while the manager was late, is mapped
        // again should its request have ended with the manager.
        if (WaitForWindowRelease(this)) {
            // The manager let go within the wait, so the grid goes back at once.
            ReturnHome();
        } else {
            // Otherwise a watcher calls back on release. The watcher is deleted later, because it
            // is the object making the call.
            m_pReleaseWatch = WhenWindowReleased(this, [this] {
                m_pReleaseWatch->deleteLater();
                m_pReleaseWatch = nullptr;
                ReturnHome();
                MapIfLeftUnmapped(m_pHomeStack->window());
            });
        }
        // The main window is shown in both cases, even before the grid is back.
        ShowHomeWindow();
    }
}

void WJVideoScreen::KeepPlaceInStack()
{
    if (m_pHomeStack->indexOf(this) < 0)
        return;  // away already (full screen again while it waited to go back)
    // The grid's place while it is a window of its own: the welcome page,
    // which offers to open a file, shows only while nothing plays.
    if (!m_pPlaceholder) {
        m_pPlaceholder = new QWidget(m_pHomeStack);
        m_pPlaceholder->setObjectName("gridPlaceholder");
        m_pPlaceholder->setAttribute(Qt::WA_StyledBackground);
        m_pPlaceholder->setStyleSheet("background-color: rgb(0, 0, 0);");
    }
    const bool current = m_pHomeStack->currentWidget() == this;
    // Inserted at the grid's index, so the other pages keep their order; if the grid was the
    // current page, the placeholder becomes current.
    m_pHomeStack->insertWidget(m_pHomeStack->indexOf(this), m_pPlaceholder);
    m_pHomeStack->removeWidget(this);
    if (current)
        m_pHomeStack->setCurrentWidget(m_pPlaceholder);
}

void WJVideoScreen::ReturnHome()
{
    QWidget* holder = m_pHomeStack->parentWidget();
    // The full-screen state is cleared before the grid becomes a child again.
    setWindowState(Qt::WindowNoState);
    setParent(m_pHomeStack);  // a child again, no longer a window
    // Back in its place.
    const int place = m_pPlaceholder ? m_pHomeStack->indexOf(m_pPlaceholder) : -1;
    if (place >= 0) {
        m_pHomeStack->insertWidget(place, this);
        m_pHomeStack->removeWidget(m_pPlaceholder);
    } else {
        m_pHomeStack->addWidget(this);
    }
    m_pHomeStack->setCurrentWidget(this);
    show();
    // A holder that is the main window itself is shown by ShowHomeWindow instead.
    if (holder && holder != m_pHomeStack->window())
        holder->show();
}

void WJVideoScreen::ShowHomeWindow()
{
    QWidget* top = m_pHomeStack->window();
    QWidget* holder = m_pHomeStack->parentWidget();
    if (holder && holder != top)
        holder->show();
    if (!top)
        return;
    // The saved geometry is applied only for a normal state; a maximised or full-screen window
    // takes its size from its state.
    if (m_homeGeometry.isValid() && !(m_homeState & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        top->setGeometry(m_homeGeometry);
    top->setWindowState(m_homeState);
    top->show();
    top->raise();
    top->activateWindow();
}

void WJVideoScreen::keyPressEvent(QKeyEvent* event)
{
    // Escape toggles full screen, so it also enters full screen from the windowed grid.
    if (event->key() == Qt::Key_Escape)
        EnterFullScreen();
    event->ignore();  // the parent sees every key too
}

void WJVideoScreen::mouseMoveEvent(QMouseEvent* event)
{
    ShowControlBarFor(event->globalPos());
    QWidget::mouseMoveEvent(event);
}

void WJVideoScreen::ShowControlBarFor(const QPoint& globalPos)
{
    // Acts only in full screen, and only while the bar is hidden.
    if (!m_bFullScreen || !m_pControlBar->isHidden())
        return;
    // The lower part of the screen, where the bar appears.
    const QPoint at = mapFromGlobal(globalPos);
    // The zone is kControlBarZone bar heights from the bottom. With a zone of 2 and the 80-pixel
    // bar, a grid 1080 high shows the bar from y = 920 down.
    if (rect().contains(at) && at.y() >= height() - kControlBarZone * m_pControlBar->height())
        m_pControlBar->show();
}

// ---------------------------------------------------------------- playing

void WJVideoScreen::Play(QString path, unsigned long long)
{
    // The second argument is ignored; the current frame always starts at 0.
    m_pCurVideo->Play(path, 0);
    setSelectedVideo(m_pCurVideo);
    // Play itself does not change the count; it only reports it again.
    emit NoVideoIsPlaying(m_nPlayingCount);
}

void WJVideoScreen::OnPlayOrStop(int i)
{
    // i is added as given, so the count is the sum of the values the frames have sent.
    m_nPlayingCount += i;
    emit NoVideoIsPlaying(m_nPlayingCount);
    emit curVideoStatusChanged(m_pCurVideo);
}

void WJVideoScreen::OnDropFileToScreen(QObject* obj)
{
    if (PreviewVideoFrame* video = qobject_cast<PreviewVideoFrame*>(obj))
        setSelectedVideo(video);
}

void WJVideoScreen::PlayAllFile(QStringList paths)
{
    // Uses at most sixteen paths, path i going to frame i whatever the layout. A playing frame is
    // paused rather than restarted, so calling again switches the frames between pause and play.
    for (int i = 0; i < paths.size() && i <= 15; ++i) {
        PreviewVideoFrame* video = m_videoList[static_cast<size_t>(i)];
        if (video->isPlaying())
            video->Pause();
        else if (video->playHandle())
            video->Play(video->filePath(), 0);  // a paused window goes on with its file
        else
            video->Play(paths.at(i), 0);
    }
}

void WJVideoScreen::StopAll()
{
    for (PreviewVideoFrame* video : m_videoList)
        if (video->isPlaying())
            video->Stop();
}

void WJVideoScreen::FileDeleteStopPlay(QString path)
{
    for (PreviewVideoFrame* video : m_videoList) {
        // The text ALL stops every playing frame. Any other path stops the frames showing that
        // file, whether or not they are playing.
        if (path == "ALL") {
            if (video->isPlaying())
                video->Stop();
        } else if (video->filePath() == path) {
            video->Stop();
        }
    }
}

void WJVideoScreen::SetFilePlayMode(int mode)
{
    for (PreviewVideoFrame* video : m_videoList)
        video->SetFilePlayMode(mode);
}

void WJVideoScreen::UpdateFileList(QStringList paths)
{
    for (PreviewVideoFrame* video : m_videoList)
        video->UpdateFileList(paths);
}

// ---------------------------------------------------------------- forwarding

void WJVideoScreen::Pause() { m_pCurVideo->Pause(); }
void WJVideoScreen::Stop() { m_pCurVideo->Stop(); }
void WJVideoScreen::Fast() { m_pCurVideo->Fast(); }
void WJVideoScreen::Slow() { m_pCurVideo->Slow(); }
void WJVideoScreen::SingleFrameFoward() { m_pCurVideo->SingleFrameFoward(); }
void WJVideoScreen::Capture() { m_pCurVideo->Capture(); }
void WJVideoScreen::Record() { m_pCurVideo->Record(); }
void WJVideoScreen::Zoom() { m_pCurVideo->Zoom(); }
WJPlayGetFileInfoParam WJVideoScreen::ShowFileInfo(bool) { return m_pCurVideo->ShowFileInfo(); }
void WJVideoScreen::SoundBtnClicked(bool on) { m_pCurVideo->SoundBtnClicked(on); }
void WJVideoScreen::videoSliderPressed() { m_pCurVideo->videoSliderPressed(); }

void WJVideoScreen::SoundValueChanged(int value)
{
    // In full screen the value comes from the control bar's sound slider, not from the argument.
    m_pCurVideo->SoundValueChanged(m_bFullScreen ? m_pControlBar->m_pSlCBSound->value() : value);
}

void WJVideoScreen::videoSliderReleased(int value)
{
    // In full screen the control bar's time slider gives the position instead of the argument.
    m_pCurVideo->videoSliderReleased(m_bFullScreen ? m_pControlBar->m_pSlCBTime->value() : value);
}

// ---------------------------------------------------------------- context menu

namespace {

// Checks exactly the action at `index` of `actions` when it is in range.
void CheckOne(const std::vector<QAction*>& actions, int index)
{
    // An index out of range leaves every check as it was; m_nLayout 1 to 4 becomes index 0 to 3.
    if (index < 0 || index >= static_cast<int>(actions.size()))
        return;
    for (size_t k = 0; k < actions.size(); ++k)
        actions[k]->setChecked(static_cast<int>(k) == index);
}

}  // namespace

void WJVideoScreen::contextMenuEvent(QContextMenuEvent* event)
{
    WJAppSettings* settings = WJAppSettings::instance();
    // The checks are set again from the stored settings each time the menu opens.
    CheckOne({m_pActStick0, m_pActStick1, m_pActStick2}, settings->WindowFlag.value());
    CheckOne({m_pActSinglePlay, m_pActListPlay, m_pActSingleCircle, m_pActListCircle}, settings->PlayMode.value());
    CheckOne({m_pActLayout1, m_pActLayout4, m_pActLayout9, m_pActLayout16}, m_nLayout - 1);
    const bool playing = getCurrentWindowPlayStatus();
    for (QAction* action : {m_pActFullScreen, m_pActStop, m_pActFast, m_pActSlow, m_pActSingleFoward, m_pActCapture,
                            m_pActZoom, m_pActFileInfo})
        action->setEnabled(playing);
    // Paused too, a recording can be seen and ended (or begun).
    m_pActRecord->setEnabled(m_pCurVideo->playHandle() != nullptr);
    // At a speed the play is silent: its sound is not switched.
    m_pActSound->setEnabled(!PreviewVideoFrame::AtSpeed(m_pCurVideo->playMode()));
    m_pActZoom->setChecked(m_pCurVideo->isZoomOn());
    m_pActRecord->setChecked(m_pCurVideo->isRecording());
    // exec blocks until the menu closes.
    ExecMenu(event->globalPos());
}

void WJVideoScreen::ExecMenu(const QPoint& globalPos) { m_pVideoMenu->exec(globalPos); }

void WJVideoScreen::OnMenuStickTriggered(QAction* action)
{
    WJAppSettings* settings = WJAppSettings::instance();
    // The choice is stored before the signal goes out, so the owner reads the new value. An action
    // that matches none still emits the signal.
    if (action == m_pActStick0)
        settings->WindowFlag.setValue(0);
    else if (action == m_pActStick1)
        settings->WindowFlag.setValue(1);
    else if (action == m_pActStick2)
        settings->WindowFlag.setValue(2);
    emit ChangeWindowFlags();
}

void WJVideoScreen::OnMenuPlayModeTriggered(QAction* action)
{
    // Modes 0 to 3 follow the menu order; an action that matches none emits -1.
    int mode = -1;
    if (action == m_pActSinglePlay)
        mode = 0;
    else if (action == m_pActListPlay)
        mode = 1;
    else if (action == m_pActSingleCircle)
        mode = 2;
    else if (action == m_pActListCircle)
        mode = 3;
    emit PlayModeChanged(mode);
}

void WJVideoScreen::OnMenuLayoutTriggered(QAction* action)
{
    // Entries map to grid sides 1 to 4, that is 1, 4, 9 and 16 windows.
    if (action == m_pActLayout1)
        ChangeLayout(1);
    else if (action == m_pActLayout4)
        ChangeLayout(2);
    else if (action == m_pActLayout9)
        ChangeLayout(3);
    else if (action == m_pActLayout16)
        ChangeLayout(4);
}
