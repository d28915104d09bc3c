/*
 * The player's frameless main window. It holds the file list pane, and the video grid as page 1 of
 * a stacked widget. It also builds the play-mode and open menus and two timers, then wires its
 * buttons, the grid's context menu and the full-screen control bar to its slots. m_fileList holds
 * the listed paths, indexed like the RecordFileItems rows, and every change to it is passed to the
 * grid with UpdateFileList. The window follows the grid's current video window: on a change it
 * moves its signal connections to that window and copies its times, volume, sound switch and
 * toggles into both sets of controls.
 */
#include "window_main.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>

#include "ButtonText.h"
#include "DesktopDialogs.h"
#include "FileInfoFrame.h"
#include "FramelessMove.h"
#include "GlobalArg.h"
#include "KeptPlayList.h"
#include "Model_MsgHelper.h"
#include "PlainToolTips.h"
#include "QOpenDirEvent.h"
#include "RecordFileItems.h"
#include "Slider.h"
#include "StayOnTop.h"
#include "WJAppSettings.h"
#include "WJVideoScreen.h"
#include "Widget_ControlBar.h"
#include "Widget_LayoutMenu.h"
#include "Widget_Record_Item_TitleBar.h"
#include "Widget_TitleBar.h"
#include "XmlLanguage.h"
#include "ui_window_main.h"
#include "PlayerLog.h"

namespace {

// These style sheets go to both the main button and its twin on the full-screen control bar, so
// the two always show the same picture.
const char kPlayPicture[] = "background-image:url(:/icons/gray1/play.png)";
const char kPausePicture[] = "background-image:url(:/icons/gray1/pause.png)";
const char kSoundOnPicture[] = "background-image:url(:/icons/gray1/sound_on.png)";
const char kSoundOffPicture[] = "background-image:url(:/icons/gray1/sound_off.png)";
// The kept play list's file name. It lies in the folder set by setKeptListFolder, or in the
// executable's folder while that is empty.
const char kKeptListName[] = "recordfiles.dat";
// kResizeBorder is the width in pixels of the edge bands that ResizeZone tells apart. kCornerZone,
// 33, is its value for the bottom-right corner: column 3 plus row 30.
const int kResizeBorder = 10;
const int kCornerZone = 33;

// Picture("hide", true) gives "background-image:url(:/icons/gray1/hide.png);", while without
// semicolon the text ends after the closing bracket.
QString Picture(const char* name, bool semicolon = false)
{
    return QString("background-image:url(:/icons/gray1/%1.png)%2").arg(name, semicolon ? ";" : "");
}

// Object name and picture of a themed button.
void Theme(QWidget* widget, const char* objectName, const char* picture = nullptr, bool semicolon = false)
{
    widget->setObjectName(objectName);
    // With no picture only the object name changes, and any style sheet the widget already has
    // stays.
    if (picture)
        widget->setStyleSheet(Picture(picture, semicolon));
}

void Checkable(QAbstractButton* button, bool checked)
{
    button->setCheckable(true);
    button->setChecked(checked);
}

// The status caption of a video window: playing (at any speed), paused
// (or stepping), or not playing.
int CaptionId(const PreviewVideoFrame* video)
{
    // No window, or a window with no play handle, gives string 1. Otherwise the result is string
    // 26 while it plays and kTextPaused otherwise.
    if (!video || !video->playHandle())
        return 1;
    return video->isPlaying() ? 26 : kTextPaused;
}

// A function-local static shared by every window_main, empty until setKeptListFolder sets it.
QString& KeptListFolder()
{
    static QString folder;
    return folder;
}

// The language files of the bits of LanguageMask, in bit order.
const char* const kLanguageFiles[] = {"/Language/ENU.xml", "/Language/CHS.xml",  "/Language/RUS_MOSSGAP.xml",
                                      "/Language/GER.xml", "/Language/CH-T.xml", "/Language/JAP.xml",
                                      "/Language/PTB_MIVOT.xml"};
// The count of known language files, 7. Mask bits at 7 or above have no file, so
// ChangeLanguageResponse never picks them.
const int kLanguageCount = static_cast<int>(sizeof(kLanguageFiles) / sizeof(kLanguageFiles[0]));

}  // namespace

// The shared message helper: the constructor creates it with this window as parent, and
// getMsgHelper hands it to other code.
Model_MsgHelper* window_main::msg = nullptr;

window_main::window_main(QWidget* parent)
    : QFrame(parent),
      m_bWindowMax(false),
      m_bResizing(false),
      m_nResizeZone(0),
      m_pCurFrame(nullptr),
      m_pVideoScreen(nullptr),
      m_pLayoutMenu(nullptr),
      m_nWindowFlag(0),
      m_pPlayTimer(nullptr),
      m_pFileInfoFrame(nullptr),
      m_pPlayModeMenu(nullptr),
      m_pActModeSingle(nullptr),
      m_pActModeList(nullptr),
      m_pActModeSingleCircle(nullptr),
      m_pActModeListCircle(nullptr),
      m_pOpenMenu(nullptr),
      m_pActOpenFile(nullptr),
      m_pActOpenFolder(nullptr),
      m_bVideoPage(0),
      m_bUserStopped(false),
      m_pShowTimer(nullptr),
      m_pUi(new Ui::window_main)
{
    // The layout menu has no parent, so it is a window of its own, and the destructor deletes it.
    m_pLayoutMenu = new Widget_LayoutMenu();
    m_pUi->setupUi(this);
    // Every named child of the form is indexed once, here, for formObject. Objects that Init
    // creates later, such as the grid and the menus, are not in the map.
    for (QObject* object : findChildren<QObject*>())
        if (!object->objectName().isEmpty())
            m_formObjects.insert(object->objectName(), object);
    setWindowTitle(*GlobalArg::programName());

    // Each new window replaces the static pointer, so getMsgHelper gives the helper of the last
    // window made.
    msg = new Model_MsgHelper(this);

    setAttribute(Qt::WA_MouseTracking);
    setWindowFlags(Qt::FramelessWindowHint);
    // The buttons' tips in the tool-tip style, not over their pictures.
    PlainToolTips::Install();

    // Init must run first: setUiText, the three connection functions and setUiObjectName all use
    // the grid, menus and timers it creates.
    Init();
    setUiText();
    CreateConnection();
    CreateMenuConnection();
    CreateControlBarConnection();
    // Besides theming, this copies the stored on-top flag into m_nWindowFlag, which the check
    // below reads.
    setUiObjectName();

    setAcceptDrops(true);
    WJAppSettings* settings = WJAppSettings::instance();
    // Applies the stored play mode to the grid and ticks its menu entry. OnPlayModeChanged writes
    // the same value back to the store.
    OnPlayModeChanged(settings->PlayMode.value());
    // Starts in the stopped state, with only Play enabled in both control sets and no speed text.
    OnChangeBtnStatus(2);

    // Always on top is asked of the window manager (Qt's flags stay frameless).
    if (m_nWindowFlag == 2)
        SetStaysOnTop(this, true);
    // The end of the session ends every play before the libraries go.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &window_main::StopEveryPlay);
}

window_main::~window_main()
{
    // The kept list is written while m_fileList is still complete, before any widget is deleted.
    const int saveFlag = WJAppSettings::instance()->SaveFileFlag.value();
    qCDebug(lcPlayer) << "int_SaveFileFlag = " << saveFlag;
    if (saveFlag != 0)
        saveFiles();
    // Once shown, the panel is the grid's child and is deleted with it. A panel that was made but
    // never shown has no parent, so it is deleted here.
    if (m_pFileInfoFrame) {
        m_pFileInfoFrame->hide();
        if (!m_pFileInfoFrame->parent())  // made but never shown over the grid
            delete m_pFileInfoFrame;
    }
    // Full screen, the grid is a window of its own.
    if (m_pVideoScreen && !m_pVideoScreen->parent())
        delete m_pVideoScreen;
    // The layout menu and the form object are owned by no widget, so the window deletes them
    // itself.
    delete m_pLayoutMenu;
    delete m_pUi;
    // When this window owned the helper, the static pointer is cleared, so later getMsgHelper
    // calls return null rather than a deleted object.
    if (msg && msg->parent() == this)
        msg = nullptr;  // deleted with the window
}

Model_MsgHelper* window_main::getMsgHelper() { return msg; }

void window_main::setKeptListFolder(const QString& folder) { KeptListFolder() = folder; }

// The path is worked out on each call, so a folder set later takes effect at the next load or
// save.
QString window_main::keptListPath()
{
    const QString folder =
        KeptListFolder().isEmpty() ? QDir(QCoreApplication::applicationDirPath()).absolutePath() : KeptListFolder();
    return QDir(folder).filePath(kKeptListName);
}

// Gives null for a name that is not in the map.
QObject* window_main::formObject(const QString& name) const { return m_formObjects.value(name, nullptr); }

// The rows' indices (m_curIndex, SelectRow, DeleteFileRequest) are used as indices into m_fileList
// throughout this window.
RecordFileItems* window_main::fileRows() const { return m_pUi->scrollAreaWidgetContents; }

// ---------------------------------------------------------------- building

void window_main::Init()
{
    m_bWindowMax = false;
    m_pUi->m_pLabCurrentTime->setText("00:00:00");
    m_pUi->m_pLabTotalTime->setText("00:00:00");
    m_pUi->label_2->clear();
    // The time slider runs from 0 to 10000. Its positions go unchanged to the grid and to
    // sliderTimeText.
    m_pUi->m_pSlTime->setRange(0, 10000);
    m_pUi->stackedWidget->setCurrentIndex(0);
    // The grid becomes page 1 of the stacked widget. Index 0 is the page shown at start and again
    // after ClearFileList.
    m_pVideoScreen = new WJVideoScreen();
    m_pUi->stackedWidget->addWidget(m_pVideoScreen);
    m_pUi->m_pSearchWidget->hide();

    m_pPlayModeMenu = new QMenu(this);
    m_pActModeSingle = m_pPlayModeMenu->addAction(QString());
    m_pActModeList = m_pPlayModeMenu->addAction(QString());
    m_pActModeSingleCircle = m_pPlayModeMenu->addAction(QString());
    m_pActModeListCircle = m_pPlayModeMenu->addAction(QString());
    // Only one mode is ticked at a time, and Single is ticked until the constructor applies the
    // stored mode.
    for (QAction* action : m_pPlayModeMenu->actions()) {
        action->setCheckable(true);
        action->setChecked(action == m_pActModeSingle);
    }
    m_pUi->m_pBtnPlayMode->setMenu(m_pPlayModeMenu);

    m_pOpenMenu = new QMenu(this);
    m_pActOpenFile = m_pOpenMenu->addAction(QString());
    m_pActOpenFolder = m_pOpenMenu->addAction(QString());
    m_pUi->m_pBtnOpenFile_3->setMenu(m_pOpenMenu);

    // While any window plays, the play timer's timeouts run OnTimerOut every 500 ms to refresh the
    // play times shown in the file rows.
    m_pPlayTimer = new QTimer(this);
    m_pPlayTimer->setInterval(500);
    // A one-shot 20 ms delay after the file pane is toggled; showtimeout then repaints the toggle
    // button.
    m_pShowTimer = new QTimer(this);
    m_pShowTimer->setInterval(20);
    m_pShowTimer->setSingleShot(true);
}

void window_main::setUiText()
{
    Ui::window_main* ui = m_pUi;
    // The header says what the current window does, in the new language.
    const PreviewVideoFrame* current = m_pVideoScreen ? m_pVideoScreen->currentVideo() : nullptr;
    // The caption follows the current window's state, in the newly loaded strings.
    ui->label->setText(LoadStringFromID(CaptionId(current)));
    // With m_bYAK set, the play list label gets its own object name and a dark text colour.
    if (WJAppSettings::instance()->m_bYAK) {
        ui->m_pLabPlayList->setObjectName("playListLable");
        ui->m_pLabPlayList->setStyleSheet("color:rgb(2, 31, 80)");
    }
    ui->m_pLabPlayList->setText(LoadStringFromID(0));
    ui->m_pLabSearch->setText(LoadStringFromID(27));
    m_pActModeSingle->setText(LoadStringFromID(28));
    m_pActModeList->setText(LoadStringFromID(29));
    m_pActModeSingleCircle->setText(LoadStringFromID(30));
    m_pActModeListCircle->setText(LoadStringFromID(31));
    ui->m_pBtnOpenFile_2->setText(LoadStringFromID(54));
    // Fitted again after every text change, since a longer translation may need a smaller font.
    FitOpenFileText();
    ui->m_pEdtSearch->setPlaceholderText(LoadStringFromID(55));
    m_pActOpenFile->setText(LoadStringFromID(54));
    m_pActOpenFolder->setText(LoadStringFromID(74));
    ui->m_pBtnOpenFile->setToolTip(LoadStringFromID(54));
    ui->m_pBtnClearList->setToolTip(LoadStringFromID(71));
    ui->m_pBtnPlayMode->setToolTip(LoadStringFromID(59));
    ui->m_pBtnSearch->setToolTip(LoadStringFromID(73));
    ui->m_pBtnSlow->setToolTip(LoadStringFromID(68));
    ui->m_pBtnSingleFrameFoward->setToolTip(LoadStringFromID(66));
    ui->m_pBtnPlay->setToolTip(LoadStringFromID(64));
    ui->m_pBtnStop->setToolTip(LoadStringFromID(65));
    ui->m_pBtnFast->setToolTip(LoadStringFromID(67));
    ui->m_pBtnChangeLayout->setToolTip(LoadStringFromID(61));

    // The title bar, the grid and an existing info panel take their texts from the same table.
    ui->m_pTitleBar->SetUiText();
    m_pVideoScreen->setUiText();
    if (m_pFileInfoFrame)
        m_pFileInfoFrame->setUiText();
    // Lets eventFilter see the window's own mouse events for resizing. A repeated install from a
    // later setUiText only moves the same filter to the front.
    installEventFilter(this);
    // With m_bOLPIN set, the title bar's height is fixed at 40 pixels.
    if (WJAppSettings::instance()->m_bOLPIN) {
        ui->m_pTitleBar->setMinimumHeight(40);
        ui->m_pTitleBar->setMaximumHeight(40);
    }
}

void window_main::FitOpenFileText()
{
    // A picture of a fixed width: a text too long for it is drawn smaller
    // (the style sheet's size is 14 px) rather than cut.
    if (m_pUi->m_pBtnOpenFile_2->objectName() == "OpenFile")
        ButtonText::FitSize(m_pUi->m_pBtnOpenFile_2, Picture("openFile"), 14);
}

void window_main::setUiObjectName()
{
    WJAppSettings* settings = WJAppSettings::instance();
    // At most one background is chosen. The flags are tested in this order, so the first flag that
    // is set decides it.
    if (settings->m_bGORMIC) {
        setStyleSheet("window_main{background-color: rgb(153, 155, 158);}");
    } else if (settings->m_bYAK) {
        setStyleSheet("window_main{background-color: rgb(173, 173, 173);}");
    } else if (settings->m_bHALDRUMIN) {
        setStyleSheet("window_main{background-color: rgb(28, 29, 34);}");
        m_pUi->m_pScrollArea->setStyleSheet("RecordPlayList{background-color: rgb(46, 51, 57);}");
    } else if (settings->m_bMivot) {
        setStyleSheet("window_main{background-color: rgb(207, 69, 0);}");
    } else if (settings->m_bPLONKATER) {
        setStyleSheet("window_main{background-color: rgb(32,78,147);}");
    }

    Ui::window_main* ui = m_pUi;
    Theme(ui->m_pSearchWidget, "SearchWidget");
    Theme(ui->m_pLabSearch, "SearchLabel");
    Theme(ui->m_pBtnOpenFile, "ToolButton1", "add");
    Theme(ui->m_pBtnClearList, "ToolButton1", "clear");
    Theme(ui->m_pBtnPlayMode, "ToolButton1", "playMode");
    Theme(ui->m_pBtnStop, "ToolButton2", "stop");
    Theme(ui->m_pBtnSingleFrameBack, "ToolButton2", "singleBack");
    Theme(ui->m_pBtnSingleFrameFoward, "ToolButton2", "singleFoward");
    Theme(ui->m_pBtnFast, "ToolButton2", "fast");
    Theme(ui->m_pBtnSync, "ToolButton2", "playall");
    Theme(ui->m_pBtnBack, "ToolButton2", "stopall");
    Theme(ui->m_pBtnSlow, "ToolButton2", "slow");
    Theme(ui->m_pBtnFullScreen, "ToolButton2", "fullScreen");
    Theme(ui->m_pBtnCapture, "ToolButton2", "capture");
    // A stored flag of 0, 1 or 2 picks stick0, stick1 or stick2. Any other value sets only the
    // object name. m_nWindowFlag takes the stored value, so setWindowStayOnTop skips a value that
    // is already shown.
    const int flag = settings->WindowFlag.value();
    const char* const sticks[] = {"stick0", "stick1", "stick2"};
    Theme(ui->m_pBtnTopOrNot, "ToolButton2", flag >= 0 && flag <= 2 ? sticks[flag] : nullptr);
    m_nWindowFlag = flag;
    Theme(ui->m_pBtnChangeLayout, "ToolButton2", "layout");
    Theme(ui->m_pBtnOpenFile_3, "ToolButton2", "open");
    // The sound switch starts unchecked, with the sound-off picture.
    Theme(ui->m_pBtnSound, "ToolButton", "sound_off");
    Checkable(ui->m_pBtnSound, false);
    Theme(ui->m_pBtnHideFile, "ToolButton", "show", true);
    Checkable(ui->m_pBtnHideFile, true);
    Theme(ui->m_pBtnZoom, "ToolButton3", "zoom", true);
    Checkable(ui->m_pBtnZoom, false);
    // The zoom button stays hidden, but OnChangeBtnStatus still enables and disables it and
    // ShowToggles still checks it.
    ui->m_pBtnZoom->hide();
    Theme(ui->m_pBtnRecord, "ToolButton3", "record", true);
    Checkable(ui->m_pBtnRecord, false);
    Theme(ui->m_pBtnPlay, "PlayButton", "play");
    Checkable(ui->m_pBtnPlay, false);
    Theme(ui->m_pBtnSearch, "SearchBtn", "search");
    Checkable(ui->m_pBtnSearch, false);
    Theme(ui->m_pBtnOpenFile_2, "OpenFile", "openFile");
    FitOpenFileText();
    Theme(ui->m_pBtnOpenDir, "OpenFile", "openDir");
    ui->widget->setStyleSheet(Picture("background"));
    Theme(ui->stackedWidget, "mainStacedWidget");
    Theme(ui->m_pFrameLeft, "FrameLeft");
    Theme(ui->m_pFrameRight, "FrameRight");

    // Without m_bFENWIC, the play-all and stop-all buttons are hidden, though still connected.
    if (!settings->m_bFENWIC) {
        ui->m_pBtnBack->hide();
        ui->m_pBtnSync->hide();
    }
}

// These are string-based connections: a signal or slot whose name does not match is reported at
// run time, not when compiling.
void window_main::CreateConnection()
{
    Ui::window_main* ui = m_pUi;
    RecordFileItems* rows = ui->scrollAreaWidgetContents;
    connect(m_pShowTimer, SIGNAL(timeout()), this, SLOT(showtimeout()));
    connect(ui->m_pTitleBar->m_pBtnMin, SIGNAL(clicked()), this, SLOT(showMinResponse()));
    connect(ui->m_pTitleBar->m_pBtnMax, SIGNAL(clicked()), this, SLOT(MaxButtonClicked()));
    connect(ui->m_pTitleBar->m_pBtnClose, SIGNAL(clicked()), this, SLOT(CloseButtonClicked()));
    connect(ui->m_pTitleBar, SIGNAL(refreshSettings()), this, SLOT(refreshSettingsResponse()));
    connect(ui->m_pTitleBar, SIGNAL(maxWindowRequest()), this, SLOT(MaxButtonClicked()));
    connect(ui->m_pTitleBar, SIGNAL(moveWindowRequest(QPoint)), this, SLOT(MoveWindow(QPoint)));
    connect(ui->m_pTitleBar, SIGNAL(ChangeLanguageRequest(int)), this, SLOT(ChangeLanguageResponse(int)));
    connect(ui->m_pBtnOpenFile, SIGNAL(clicked()), this, SLOT(OpenFileDialog()));
    connect(ui->m_pBtnOpenFile_2, SIGNAL(clicked()), this, SLOT(OpenFileDialog()));
    connect(ui->m_pBtnOpenDir, SIGNAL(clicked()), this, SLOT(OpenDirDialog()));
    connect(ui->m_pBtnClearList, SIGNAL(clicked()), this, SLOT(ClearFileList()));
    connect(ui->m_pBtnPlayMode, SIGNAL(clicked()), this, SLOT(OnPlayModeBtnClicked()));
    connect(ui->m_pBtnSearch, SIGNAL(clicked()), this, SLOT(OnSearchBtnClicked()));
    connect(ui->m_pEdtSearch, SIGNAL(textChanged(QString)), this, SLOT(SearchFileByName(QString)));
    // A row's play request carries an index, but PlayRecordResponse reads the row from m_curIndex
    // instead.
    connect(rows, SIGNAL(PlayRecordRequest(int)), this, SLOT(PlayRecordResponse(int)));
    connect(rows, SIGNAL(dropFileToList(QString)), this, SLOT(DropFileAddToList(QString)));
    // The rows' context-menu Play action works like the Play button.
    connect(rows->m_pActPlay, SIGNAL(triggered()), this, SLOT(PlayOrPause()));
    connect(m_pVideoScreen, SIGNAL(DropFileToVideoScreen(QString)), this, SLOT(DropFileToScreenResponse(QString)));
    connect(ui->m_pBtnPlay, SIGNAL(clicked()), this, SLOT(PlayOrPause()));
    connect(ui->m_pBtnStop, SIGNAL(clicked()), this, SLOT(Stop()));
    connect(ui->m_pBtnFast, SIGNAL(clicked()), this, SLOT(Fast()));
    connect(ui->m_pBtnSlow, SIGNAL(clicked()), this, SLOT(Slow()));
    connect(ui->m_pBtnSound, SIGNAL(clicked(bool)), this, SLOT(SoundBtnClicked(bool)));
    connect(ui->m_pBtnHideFile, SIGNAL(clicked()), this, SLOT(ShowOrHideFiles()));
    connect(ui->m_pBtnSingleFrameFoward, SIGNAL(clicked()), this, SLOT(SingleFrameFoward()));
    connect(ui->m_pBtnSync, SIGNAL(clicked()), this, SLOT(PlayAll()));
    connect(ui->m_pBtnBack, SIGNAL(clicked()), this, SLOT(StopAll()));
    // The layout menu emits the layout number chosen, and switchScreenLayout applies it.
    connect(m_pLayoutMenu, SIGNAL(currentIndexChanged(int)), this, SLOT(switchScreenLayout(int)));
    connect(ui->m_pBtnChangeLayout, SIGNAL(clicked()), this, SLOT(showLayoutMenu()));
    connect(rows, SIGNAL(DeleteFileRequest(int)), this, SLOT(DeleteRecordFile(int)));
    connect(m_pVideoScreen, SIGNAL(curVideoStatusChanged(PreviewVideoFrame*)), this,
            SLOT(OnCurVideoStatusChanged(PreviewVideoFrame*)));
    // A file dropped on the welcome page is listed and played at once.
    connect(ui->page_1, SIGNAL(DropFileToWelcome(QString)), this, SLOT(DropFIleToWelcomeResponse(QString)));
    connect(ui->m_pSlTime, SIGNAL(mySliderPressed()), this, SLOT(videoSliderPressed()));
    connect(ui->m_pSlTime, SIGNAL(mySliderReleased()), this, SLOT(videoSliderReleased()));
    connect(ui->m_pSlTime, SIGNAL(valueChanged(int)), this, SLOT(TimeSliderMoved(int)));
    connect(ui->m_pSlSound, SIGNAL(valueChanged(int)), this, SLOT(SoundValueChanged(int)));
    connect(m_pActModeSingle, SIGNAL(triggered()), this, SLOT(SinglePlayTriggered()));
    connect(m_pActModeList, SIGNAL(triggered()), this, SLOT(ListPlayTriggered()));
    connect(m_pActModeSingleCircle, SIGNAL(triggered()), this, SLOT(SingleCircleTriggered()));
    connect(m_pActModeListCircle, SIGNAL(triggered()), this, SLOT(ListCircleTriggered()));
    connect(ui->m_pBtnOpenFile_3, SIGNAL(clicked(bool)), this, SLOT(ShowOpenFileMenu()));
    connect(m_pActOpenFile, SIGNAL(triggered(bool)), this, SLOT(PostOpenFile()));
    connect(m_pActOpenFolder, SIGNAL(triggered(bool)), this, SLOT(PostOpenDir()));
    connect(ui->m_pBtnFullScreen, SIGNAL(clicked()), this, SLOT(OnBtnFullScreenClicked()));
    connect(ui->m_pBtnTopOrNot, SIGNAL(clicked()), this, SLOT(OnBtnTopOrNotClicked()));
    connect(ui->m_pBtnRecord, SIGNAL(clicked()), this, SLOT(OnBtnRecordClicked()));
    connect(ui->m_pBtnCapture, SIGNAL(clicked()), this, SLOT(OnBtnCaptureClicked()));
    connect(ui->m_pBtnZoom, SIGNAL(clicked()), this, SLOT(OnZoomClicked()));
    connect(m_pVideoScreen, SIGNAL(NoVideoIsPlaying(int)), this, SLOT(OnNoVideoIsPlaying(int)));
    connect(m_pPlayTimer, SIGNAL(timeout()), this, SLOT(OnTimerOut()));
}

void window_main::CreateMenuConnection()
{
    WJVideoScreen* grid = m_pVideoScreen;
    // The grid's context-menu actions share the slots of the matching buttons, so both paths keep
    // the controls in step.
    connect(grid->m_pActFullScreen, SIGNAL(triggered()), this, SLOT(OnBtnFullScreenClicked()));
    connect(grid->m_pActPlayPause, SIGNAL(triggered()), this, SLOT(PlayOrPause()));
    connect(grid->m_pActStop, SIGNAL(triggered()), this, SLOT(Stop()));
    connect(grid->m_pActFast, SIGNAL(triggered()), this, SLOT(Fast()));
    connect(grid->m_pActSlow, SIGNAL(triggered()), this, SLOT(Slow()));
    connect(grid->m_pActSingleFoward, SIGNAL(triggered()), this, SLOT(SingleFrameFoward()));
    connect(grid->m_pActSound, SIGNAL(triggered(bool)), this, SLOT(SoundBtnClicked(bool)));
    connect(grid->m_pActRender, SIGNAL(triggered()), this, SLOT(OnRenderClicked()));
    connect(grid->m_pActCapture, SIGNAL(triggered()), this, SLOT(OnBtnCaptureClicked()));
    connect(grid->m_pActRecord, SIGNAL(triggered()), this, SLOT(OnBtnRecordClicked()));
    connect(grid->m_pActZoom, SIGNAL(triggered()), this, SLOT(OnZoomClicked()));
    connect(grid->m_pActSetting, SIGNAL(triggered()), m_pUi->m_pTitleBar, SLOT(ShowSettingsWindow()));
    // A change of window flags made from the grid re-reads the stored on-top flag.
    connect(grid, SIGNAL(ChangeWindowFlags()), this, SLOT(refreshSettingsResponse()));
    connect(grid, SIGNAL(PlayModeChanged(int)), this, SLOT(OnPlayModeChanged(int)));
    connect(grid->m_pActFileInfo, SIGNAL(triggered(bool)), this, SLOT(ShowFileInfo(bool)));
}

void window_main::CreateControlBarConnection()
{
    Ui::window_main* ui = m_pUi;
    Widget_ControlBar* bar = m_pVideoScreen->controlBar();
    // Each bar control re-emits the matching main control's signal, so one slot serves both. The
    // bar's time slider goes to TimeSliderMoved directly, so the slot can tell which slider the
    // user holds.
    connect(bar->m_pBtnCBPlay, SIGNAL(clicked()), ui->m_pBtnPlay, SIGNAL(clicked()));
    connect(bar->m_pBtnCBStop, SIGNAL(clicked()), ui->m_pBtnStop, SIGNAL(clicked()));
    connect(bar->m_pBtnCBFast, SIGNAL(clicked()), ui->m_pBtnFast, SIGNAL(clicked()));
    connect(bar->m_pBtnCBSlow, SIGNAL(clicked()), ui->m_pBtnSlow, SIGNAL(clicked()));
    connect(bar->m_pBtnCBSound, SIGNAL(clicked(bool)), ui->m_pBtnSound, SIGNAL(clicked(bool)));
    connect(bar->m_pBtnCBSingleBack, SIGNAL(clicked()), ui->m_pBtnSingleFrameBack, SIGNAL(clicked()));
    connect(bar->m_pBtnCBSingleFoward, SIGNAL(clicked()), ui->m_pBtnSingleFrameFoward, SIGNAL(clicked()));
    connect(bar->m_pSlCBTime, SIGNAL(mySliderPressed()), ui->m_pSlTime, SIGNAL(mySliderPressed()));
    connect(bar->m_pSlCBTime, SIGNAL(mySliderReleased()), ui->m_pSlTime, SIGNAL(mySliderReleased()));
    connect(bar->m_pSlCBSound, SIGNAL(valueChanged(int)), ui->m_pSlSound, SIGNAL(valueChanged(int)));
    connect(bar->m_pSlCBTime, SIGNAL(valueChanged(int)), this, SLOT(TimeSliderMoved(int)));
    // Single frame back is hidden on both bars, though its main button is still enabled and
    // disabled by OnChangeBtnStatus.
    ui->m_pBtnSingleFrameBack->hide();
    bar->m_pBtnCBSingleBack->hide();
}

// ---------------------------------------------------------------- play controls

void window_main::SetPlayPictures(bool pausePicture)
{
    // The main play button and the bar's play button always get the same picture.
    const char* picture = pausePicture ? kPausePicture : kPlayPicture;
    m_pUi->m_pBtnPlay->setStyleSheet(picture);
    m_pVideoScreen->controlBar()->m_pBtnCBPlay->setStyleSheet(picture);
}

void window_main::ShowSingleVideoPage()
{
    // Page 1 with layout 1. m_bVideoPage records that the grid page is shown, so later row plays
    // keep the user's layout.
    m_pUi->stackedWidget->setCurrentIndex(1);
    m_pVideoScreen->ChangeLayout(1);
    m_bVideoPage = 1;
}

void window_main::Play()
{
    // Plays the highlighted row's file from position 0 in the grid's current window. Nothing
    // happens when no row is highlighted or the index is past the list.
    const int row = fileRows()->m_curIndex;
    if (row < 0 || row >= m_fileList.size())
        return;
    m_pVideoScreen->Play(m_fileList.at(row), 0);
}

void window_main::PlayRecordResponse(int)
{
    // The first play switches to the grid page. After that the layout in use stays.
    if (m_bVideoPage == 0)
        ShowSingleVideoPage();
    // The window's own file starts again from its beginning; another file
    // replaces the window's play only once it opens.
    const int row = fileRows()->m_curIndex;
    const PreviewVideoFrame* current = m_pVideoScreen->currentVideo();
    // Example: the current window plays a.mp4 and the highlighted row is b.mp4, so there is no
    // Stop and Play opens b.mp4 in its place. If the row is a.mp4, Stop runs first and Play starts
    // it from the beginning.
    if (!current || !current->playHandle() ||
        (row >= 0 && row < m_fileList.size() && current->filePath() == m_fileList.at(row)))
        Stop();
    Play();
}

void window_main::Stop()
{
    // Marks the stop as the user's, so OnNoVideoIsPlaying drops the on-top-while-playing state
    // even in modes 2 and 3.
    m_bUserStopped = true;
    m_pVideoScreen->Stop();
    SetPlayPictures(false);
}

void window_main::PlayOrPause()
{
    // The state is read before acting, so a click pauses a playing window and plays any other.
    const bool playing = m_pVideoScreen->getCurrentWindowPlayStatus();
    const int row = fileRows()->m_curIndex;
    qCDebug(lcPlayer) << "index = " << row;
    // With no highlighted row nothing happens, not even for a window that is playing.
    if (row == -1)
        return;
    if (playing) {
        m_pVideoScreen->Pause();
    } else {
        // From the welcome page the grid is shown with one window before the play starts.
        if (m_pUi->stackedWidget->currentIndex() == 0)
            ShowSingleVideoPage();
        Play();
    }
    // What the window does now, also when the play could not start.
    const PreviewVideoFrame* current = m_pVideoScreen->currentVideo();
    SetPlayPictures(current && current->isPlaying());
    // Re-enables the main sound switch that a speed change turned off.
    m_pUi->m_pBtnSound->setEnabled(true);
}

void window_main::SilenceSoundSwitch()
{
    // The sound switch is disabled on both bars together, for any speed other than normal.
    m_pUi->m_pBtnSound->setEnabled(false);
    m_pVideoScreen->controlBar()->m_pBtnCBSound->setEnabled(false);
}

void window_main::Fast()
{
    m_pVideoScreen->Fast();
    SilenceSoundSwitch();
}

void window_main::Slow()
{
    m_pVideoScreen->Slow();
    SilenceSoundSwitch();
}

void window_main::SingleFrameFoward() { m_pVideoScreen->SingleFrameFoward(); }

// Shows the grid with layout 4, closes the layout menu and hands the whole list to the grid,
// whatever row is highlighted.
void window_main::PlayAll()
{
    m_pUi->stackedWidget->setCurrentIndex(1);
    m_bVideoPage = 1;
    m_pVideoScreen->ChangeLayout(4);
    m_pLayoutMenu->close();
    activateWindow();
    m_pVideoScreen->PlayAllFile(m_fileList);
}

void window_main::StopAll() { m_pVideoScreen->StopAll(); }

void window_main::videoSliderPressed() { m_pVideoScreen->videoSliderPressed(); }

void window_main::videoSliderReleased()
{
    // A seek keeps the speed: the speed text stays.
    m_pVideoScreen->videoSliderReleased(m_pUi->m_pSlTime->value());
}

void window_main::TimeSliderMoved(int value)
{
    // While a time slider is held, the time shown is the slider's.
    Widget_ControlBar* bar = m_pVideoScreen->controlBar();
    // In full screen the user holds the bar's slider, otherwise the main one. The value check
    // drops the signal of the slider that is not held, whose value differs.
    Slider* held = GridIsFullScreen() ? bar->m_pSlCBTime : m_pUi->m_pSlTime;
    PreviewVideoFrame* video = m_pVideoScreen->currentVideo();
    if (!held->isPressed() || !video || !video->playHandle() || value != held->value())
        return;
    // The current window turns the slider position into a time text. Both time labels show it
    // until the slider is released.
    const QString text = video->sliderTimeText(value);
    m_pUi->m_pLabCurrentTime->setText(text);
    bar->label->setText(text);
}

void window_main::OnBtnCaptureClicked() { m_pVideoScreen->Capture(); }

void window_main::OnBtnRecordClicked()
{
    m_pVideoScreen->Record();
    // The record button shows whether the current window records after the toggle, not merely that
    // it was pressed.
    m_pUi->m_pBtnRecord->setChecked(m_pVideoScreen->currentVideo()->isRecording());
}

void window_main::OnZoomClicked()
{
    m_pVideoScreen->Zoom();
    // The zoom button follows the window's state after the toggle, and is left as it is when there
    // is no current window.
    if (PreviewVideoFrame* video = m_pVideoScreen->currentVideo())
        m_pUi->m_pBtnZoom->setChecked(video->isZoomOn());
}

void window_main::OnRenderClicked()
{
    PreviewVideoFrame* video = m_pVideoScreen->currentVideo();
    // Changes the picture's proportions only for a window that is playing, not one that is paused
    // or stopped.
    if (video && video->isPlaying())
        video->renderProportion();
}

void window_main::SoundBtnClicked(bool)
{
    // The user's sound switch of the current window, not whether its sound
    // is open now: a stopped window keeps the switch and can still be
    // switched off.
    const bool wasOn = m_pVideoScreen->currentVideo()->soundWanted();
    // The switch flips the window's wanted sound. Example: sound wanted, so both buttons get the
    // off picture, both volume sliders are disabled, and the menu entry is unchecked.
    const bool on = !wasOn;
    Widget_ControlBar* bar = m_pVideoScreen->controlBar();
    const char* picture = wasOn ? kSoundOffPicture : kSoundOnPicture;
    m_pUi->m_pBtnSound->setStyleSheet(picture);
    bar->m_pBtnCBSound->setStyleSheet(picture);
    m_pUi->m_pSlSound->setEnabled(on);
    bar->m_pSlCBSound->setEnabled(on);
    m_pVideoScreen->m_pActSound->setChecked(on);
    m_pVideoScreen->SoundBtnClicked(on);
}

void window_main::SoundValueChanged(int value) { m_pVideoScreen->SoundValueChanged(value); }

void window_main::ShowFileInfo(bool show)
{
    // The panel is made on first use as a frameless, stay-on-top dialog with no parent. Its linked
    // action is the grid's menu entry, so closing the panel unchecks that entry.
    if (!m_pFileInfoFrame) {
        m_pFileInfoFrame = new FileInfoFrame();
        m_pFileInfoFrame->setLinkedAction(m_pVideoScreen->m_pActFileInfo);
        m_pFileInfoFrame->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    }
    // Hiding keeps the panel and its parent, ready for the next show.
    if (!show) {
        m_pFileInfoFrame->hide();
        return;
    }
    // The grid supplies the current window's record, which fills every field before the panel is
    // placed.
    m_pFileInfoFrame->setFileInfo(m_pVideoScreen->ShowFileInfo(true));
    PlaceFileInfo();
    // setParent resets the window flags, so from here on the panel is a child widget of the grid
    // and stays hidden until show().
    m_pFileInfoFrame->setParent(m_pVideoScreen);
    // The video windows are native windows: a panel painted by the grid
    // would lie under them. A native window of its own, raised, lies above.
    m_pFileInfoFrame->setAttribute(Qt::WA_NativeWindow);
    m_pFileInfoFrame->raise();
    m_pFileInfoFrame->show();
}

void window_main::PlaceFileInfo()
{
    // In the grid's coordinates (the panel is the grid's child once shown).
    const QRect area = m_pVideoScreen->isWindow() ? m_pVideoScreen->rect() : m_pVideoScreen->frameGeometry();
    // Puts the panel at the grid's bottom-left. Example: a grid rect of 800 by 600 has bottom 599,
    // so a panel 120 high goes to y 480 and its last row is on 599.
    m_pFileInfoFrame->move(area.x(), area.bottom() - m_pFileInfoFrame->height() + 1);
}

// ---------------------------------------------------------------- following the current window

bool window_main::GridIsFullScreen() const { return m_pVideoScreen && m_pVideoScreen->inFullScreen(); }

void window_main::OnCurVideoStatusChanged(PreviewVideoFrame* video)
{
    // The old window is disconnected first, so its later time and state reports no longer reach
    // these controls.
    if (m_pCurFrame) {
        disconnect(m_pCurFrame, SIGNAL(playTimeChanged(QString, QString, int, ULONGLONG)), this,
                   SLOT(ResetPlayInfo(QString, QString, int, ULONGLONG)));
        disconnect(m_pCurFrame, SIGNAL(changeBtnStatus(int)), this, SLOT(OnChangeBtnStatus(int)));
        disconnect(m_pCurFrame, SIGNAL(toggleStateChanged()), this, SLOT(ShowToggles()));
    }
    // With no window, the controls keep showing the last window's state.
    if (!video)
        return;
    Ui::window_main* ui = m_pUi;
    ui->m_pLabCurrentTime->setText(video->getCurrentTime());
    ui->m_pLabTotalTime->setText(video->getTotalTime());
    // The time slider is set with its signals on. TimeSliderMoved ignores the change unless a
    // slider is held.
    ui->m_pSlTime->setValue(video->getSliderValue());
    {
        // Showing the window's volume is no change of it.
        const QSignalBlocker blocker(ui->m_pSlSound);
        ui->m_pSlSound->setValue(video->volume());
    }
    // The row of the window's file is the highlighted one, whatever made
    // it play (a list that goes on by itself, another window chosen).
    if (video->playHandle())
        fileRows()->SelectRow(m_fileList.indexOf(video->filePath()));
    ShowCaption(video);
    SetPlayPictures(video->isPlaying());
    connect(video, SIGNAL(playTimeChanged(QString, QString, int, ULONGLONG)), this,
            SLOT(ResetPlayInfo(QString, QString, int, ULONGLONG)));
    connect(video, SIGNAL(changeBtnStatus(int)), this, SLOT(OnChangeBtnStatus(int)));
    connect(video, SIGNAL(toggleStateChanged()), this, SLOT(ShowToggles()));
    // m_pCurFrame is set before ShowToggles and OnChangeBtnStatus, which read it.
    m_pCurFrame = video;
    // A paused window's recording shows as well as a playing one's; a
    // stopped window neither records nor zooms.
    ShowToggles();
    // Brings both control sets and the speed text to the new window's play mode.
    OnChangeBtnStatus(video->playMode());

    const bool soundOn = video->soundWanted();
    ui->m_pBtnSound->setStyleSheet(soundOn ? kSoundOnPicture : kSoundOffPicture);
    ui->m_pSlSound->setEnabled(soundOn);
    // The switch is checked while the window's sound is off.
    ui->m_pBtnSound->setChecked(!soundOn);
    m_pVideoScreen->m_pActSound->setChecked(soundOn);

    // The full-screen control bar too, in and out of full screen: it shows
    // the window as it is whenever full screen begins.
    Widget_ControlBar* bar = m_pVideoScreen->controlBar();
    bar->m_pSlCBTime->setValue(video->getSliderValue());
    bar->label->setText(video->getCurrentTime());
    bar->label_2->setText(video->getTotalTime());
    {
        const QSignalBlocker blocker(bar->m_pSlCBSound);
        bar->m_pSlCBSound->setValue(video->volume());
    }
    bar->m_pBtnCBSound->setStyleSheet(soundOn ? kSoundOnPicture : kSoundOffPicture);
    bar->m_pSlCBSound->setEnabled(soundOn);
    bar->m_pBtnCBSound->setChecked(!soundOn);
}

void window_main::ShowToggles()
{
    // Before any window has been followed, nothing changes.
    if (!m_pCurFrame)
        return;
    m_pUi->m_pBtnRecord->setChecked(m_pCurFrame->isRecording());
    m_pUi->m_pBtnZoom->setChecked(m_pCurFrame->isZoomOn());
}

void window_main::ShowCaption(const PreviewVideoFrame* video)
{
    m_pUi->label->setText(LoadStringFromID(CaptionId(video)));
    if (video && video->playHandle()) {
        const QString path = video->filePath();
        // Shows only the name after the last '/', so "/v/a.mp4" shows "a.mp4". A path with no '/'
        // shows whole, since lastIndexOf gives -1 and mid(0) takes everything.
        m_pUi->label_2->setText(path.mid(path.lastIndexOf('/') + 1));
    } else {
        m_pUi->label_2->clear();
    }
}

void window_main::ResetPlayInfo(QString current, QString total, int slider, ULONGLONG time)
{
    Ui::window_main* ui = m_pUi;
    // Both the main controls and the bar get every report, so full screen always begins with
    // current times.
    ui->m_pLabCurrentTime->setText(current);
    ui->m_pLabTotalTime->setText(total);
    ui->m_pSlTime->setValue(slider);
    Widget_ControlBar* bar = m_pVideoScreen->controlBar();
    bar->m_pSlCBTime->setValue(slider);
    bar->label->setText(current);
    bar->label_2->setText(total);
    // The window's play ended: a stop's report, with no play left (a file
    // shorter than a second plays with a total of "00:00:00" too).
    if (total == "00:00:00" && (!m_pCurFrame || !m_pCurFrame->playHandle())) {
        // String 1 is the caption for a window that is not playing.
        ui->label->setText(LoadStringFromID(1));
        ui->label_2->clear();
    }
    // The info panel's begin time follows each report's time value.
    if (m_pFileInfoFrame)
        m_pFileInfoFrame->setTime(time);
}

void window_main::OnChangeBtnStatus(int playMode)
{
    Ui::window_main* ui = m_pUi;
    Widget_ControlBar* bar = m_pVideoScreen->controlBar();
    const QList<QWidget*> controls = {ui->m_pBtnPlay,   ui->m_pBtnStop,       ui->m_pBtnFast,
                                      ui->m_pBtnSlow,   ui->m_pBtnSingleFrameFoward, ui->m_pBtnSingleFrameBack,
                                      ui->m_pBtnZoom,   ui->m_pBtnFullScreen, ui->m_pBtnCapture,
                                      ui->m_pBtnRecord, ui->m_pBtnSound,      ui->m_pSlTime};
    const QList<QWidget*> barControls = {bar->m_pBtnCBPlay,  bar->m_pBtnCBStop,         bar->m_pBtnCBFast,
                                         bar->m_pBtnCBSlow,  bar->m_pBtnCBSingleFoward, bar->m_pBtnCBSingleBack,
                                         bar->m_pBtnCBSound, bar->m_pSlCBTime};
    // Enables every control but the ones listed.
    auto enableAllBut = [](const QList<QWidget*>& all, const QList<QWidget*>& off) {
        // Each control is enabled unless it is in the list.
        for (QWidget* w : all)
            w->setEnabled(!off.contains(w));
    };
    // The full-screen control bar follows every change, in and out of full
    // screen: it never shows the states or the speed of an earlier visit.
    auto setSpeedText = [&](const QString& text) {
        ui->m_pLabStatus->setText(text);
        bar->m_pLabCBStatus->setText(text);
    };
    // Modes 1 and 48 enable every control. Only mode 1 clears the speed text, so mode 48 keeps the
    // speed that was last shown.
    switch (playMode) {
    case 1:
    case 48:
        enableAllBut(controls, {});
        enableAllBut(barControls, {});
        if (playMode == 1)
            setSpeedText(QString());
        break;
    // Stopped: every control but Play is disabled, on both bars.
    case 2: {
        QList<QWidget*> off = controls;
        off.removeOne(ui->m_pBtnPlay);
        enableAllBut(controls, off);
        QList<QWidget*> barOff = barControls;
        barOff.removeOne(bar->m_pBtnCBPlay);
        enableAllBut(barControls, barOff);
        setSpeedText(QString());  // a stopped file has no speed
        break;
    }
    // Only Stop is disabled, and the speed text stays as it was.
    case 3:
        // Paused, a recording can still be seen and ended (or begun).
        enableAllBut(controls, {ui->m_pBtnStop});
        enableAllBut(barControls, {bar->m_pBtnCBStop});
        break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 16:
    case 17:
    case 18:
    case 19: {
        // Silent at its speed: no sound switch, here and in full screen
        // alike. A window that plays at it offers every other control (its
        // stop too, after a pause).
        if (m_pCurFrame && m_pCurFrame->playHandle()) {
            enableAllBut(controls, {});
            enableAllBut(barControls, {});
        }
        SilenceSoundSwitch();
        static const char* const speeds[] = {"1/2", "1/4", "1/8", "1/16", "x2", "x4", "x8", "x16"};
        // Modes 4 to 7 index 0 to 3 and modes 16 to 19 index 4 to 7. So mode 5 shows "1/4" and
        // mode 17 (17 - 12 = 5) shows "x4".
        setSpeedText(speeds[playMode < 16 ? playMode - 4 : playMode - 12]);
        break;
    }
    // Any other mode changes nothing: no controls, pictures or caption.
    default:
        return;
    }
    // The play buttons show what the play does: the pause picture while it
    // plays (at any speed), the play picture when it is stopped, paused or
    // stepping.
    SetPlayPictures(playMode == 1 || (playMode >= 4 && playMode <= 7) || (playMode >= 16 && playMode <= 19));
    // The caption says it too, for the window the controls follow.
    if (m_pCurFrame && m_pCurFrame->playHandle())
        ShowCaption(m_pCurFrame);
}

void window_main::OnNoVideoIsPlaying(int count)
{
    // count is the number of windows that play. Any nonzero count starts the row time refresh;
    // starting a running timer only restarts it.
    if (count != 0) {
        m_pPlayTimer->start();
        PreviewVideoFrame* video = m_pVideoScreen->currentVideo();
        // The record button is unchecked when the current window is not recording.
        if (video && !video->isRecording())
            m_pUi->m_pBtnRecord->setChecked(false);
        // A new play clears the user-stop mark, so the next stop counts as the user's only if Stop
        // makes it.
        m_bUserStopped = false;
    } else {
        // With nothing playing, the controls go to the stopped state and a last refresh clears the
        // row times before the timer stops.
        OnChangeBtnStatus(2);
        OnTimerOut();
        m_pPlayTimer->stop();
    }
    WJAppSettings* settings = WJAppSettings::instance();
    // The on-top state changes here only for flag 0, outside full screen. Flags 1 and 2 are
    // applied by setWindowStayOnTop alone.
    if (settings->WindowFlag.value() != 0 || GridIsFullScreen())
        return;
    // Asked of the window manager: Qt's window flags stay as they are.
    if (count != 0) {
        // Asked only when the window is not already on top.
        if (!StaysOnTop(this))
            SetStaysOnTop(this, true);
    } else {
        // In modes 2 and 3 the window stays on top through a stop that Stop did not make. Any
        // other mode, or a user stop, drops it.
        const int mode = settings->PlayMode.value();
        if ((mode != 2 && mode != 3) || m_bUserStopped)
            SetStaysOnTop(this, false);
    }
}

void window_main::OnTimerOut()
{
    RecordFileItems* rows = fileRows();
    // Each row gets the current time of every window that plays its file, so a file playing in two
    // windows shows two times.
    for (Widget_Record_Item_TitleBar* row : rows->m_itemList) {
        row->m_playTimes.clear();
        for (PreviewVideoFrame* video : m_pVideoScreen->videos())
            if (video->playHandle() && video->filePath() == row->m_filePath)
                row->m_playTimes.append(video->getCurrentTime());
    }
    // The rows redraw from the time lists just filled.
    rows->refreshFileItemData();
}

// ---------------------------------------------------------------- play modes

void window_main::OnPlayModeChanged(int mode)
{
    // The value is stored before the range check, so an out-of-range mode is kept in the store
    // while the grid and the menu stay unchanged.
    WJAppSettings::instance()->PlayMode.setValue(mode);
    if (mode < 0 || mode > 3)
        return;
    m_pVideoScreen->SetFilePlayMode(mode);
    // Menu entries in the order of modes 0 to 3, so the entry at index mode is the one ticked.
    const QAction* chosen[] = {m_pActModeSingle, m_pActModeList, m_pActModeSingleCircle, m_pActModeListCircle};
    for (QAction* action : m_pPlayModeMenu->actions())
        action->setChecked(action == chosen[mode]);
}

// Each menu action stores and applies its mode: 0 single, 1 list, 2 single circle, 3 list circle.
void window_main::SinglePlayTriggered() { OnPlayModeChanged(0); }
void window_main::ListPlayTriggered() { OnPlayModeChanged(1); }
void window_main::SingleCircleTriggered() { OnPlayModeChanged(2); }
void window_main::ListCircleTriggered() { OnPlayModeChanged(3); }

// The play-mode and open buttons open their menus on a plain click too.
void window_main::OnPlayModeBtnClicked() { m_pUi->m_pBtnPlayMode->showMenu(); }

void window_main::ShowOpenFileMenu() { m_pUi->m_pBtnOpenFile_3->showMenu(); }

// ---------------------------------------------------------------- staying on top

void window_main::OnBtnTopOrNotClicked()
{
    WJAppSettings* settings = WJAppSettings::instance();
    const int stored = settings->WindowFlag.value();
    // The stored flag cycles through 0, 1 and 2: 0 becomes 1, 1 becomes 2, and 2 becomes 0.
    const int next = stored == 2 ? 0 : stored + 1;
    settings->WindowFlag.setValue(next);
    setWindowStayOnTop(next);
}

void window_main::refreshSettingsResponse() { setWindowStayOnTop(WJAppSettings::instance()->WindowFlag.value()); }

void window_main::setWindowStayOnTop(int value)
{
    // A value already in force changes nothing, not even the window manager's state.
    if (value == m_nWindowFlag)
        return;
    if (value >= 0 && value <= 2) {
        // Through the window manager: changing Qt's on-top flag of the shown
        // window would cost the video surfaces at the next full screen.
        const bool onTop = value == 2 || (value == 0 && m_pVideoScreen->playingCount() != 0);
        SetStaysOnTop(this, onTop);
        const char* const sticks[] = {"stick0", "stick1", "stick2"};
        m_pUi->m_pBtnTopOrNot->setStyleSheet(Picture(sticks[value]));
    }
    // The value is recorded even outside 0 to 2, though nothing else changes then.
    m_nWindowFlag = value;
}

// ---------------------------------------------------------------- window handling

void window_main::showMinResponse() { MiniMizedWindow(this); }

void window_main::MaxButtonClicked()
{
    // The second click restores the geometry saved by the first.
    if (m_bWindowMax) {
        m_bWindowMax = false;
        setGeometry(m_normalGeometry);
        return;
    }
    m_bWindowMax = true;
    // The normal geometry is saved before the window fills the primary screen's available area.
    m_normalGeometry = geometry();
    // With no primary screen, the window is marked maximized but keeps its size.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(screen->availableGeometry());
}

void window_main::MoveWindow(QPoint point)
{
    // While maximized the window does not move. Otherwise FramelessMoveTarget works out where the
    // drag by point may take it.
    if (!m_bWindowMax)
        move(FramelessMoveTarget(this, pos() + point));
}

int window_main::ResizeZone(const QPointF& local) const
{
    const int x = qRound(local.x());
    const int y = qRound(local.y());
    // Columns 1 to 3 and rows 10 to 30 add up to a zone. Example: width 800 and x 795 gives column
    // 3, since 795 > 790, and a y in the bottom band gives row 30, so zone 33.
    const int column = x < kResizeBorder ? 1 : (x > width() - kResizeBorder ? 3 : 2);
    const int row = y < kResizeBorder ? 10 : (y > height() - kResizeBorder ? 30 : 20);
    return column + row;
}

void window_main::ResizeStep(const QPoint& global)
{
    QRect rect = geometry();
    // Only the bottom-right corner resizes, moving the right and bottom edges by the mouse's move.
    // Example: from (100,100) to (110,95) the right edge gains 10 and the bottom loses 5.
    if (m_nResizeZone == kCornerZone) {
        rect.setRight(rect.right() + global.x() - m_lastGlobalPos.x());
        rect.setBottom(rect.bottom() + global.y() - m_lastGlobalPos.y());
    }
    setGeometry(rect);
    // The position is kept so each step applies only the move since the last one.
    m_lastGlobalPos = global;
}

bool window_main::eventFilter(QObject* watched, QEvent* event)
{
    // Only the window's own events are handled here. Events of other watched objects go on as
    // usual.
    if (watched != this)
        return QFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const QMouseEvent* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // Any left press starts a resize, even outside the corner. ResizeStep then leaves the
        // geometry as it is.
        m_bResizing = true;
        m_lastGlobalPos = mouse->globalPos();
        m_nResizeZone = ResizeZone(mouse->localPos());
        // The press is consumed, so the window's own mouse handlers never see it.
        return true;
    }
    case QEvent::MouseMove: {
        const QMouseEvent* mouse = static_cast<QMouseEvent*>(event);
        // The diagonal cursor shows over the corner zone, whether or not a resize is running.
        setCursor(ResizeZone(mouse->localPos()) == kCornerZone ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
        if (m_bResizing)
            ResizeStep(mouse->globalPos());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const QMouseEvent* mouse = static_cast<QMouseEvent*>(event);
        setCursor(ResizeZone(mouse->localPos()) == kCornerZone ? Qt::SizeFDiagCursor : Qt::ArrowCursor);
        if (m_bResizing) {
            m_bResizing = false;
            // The release applies the last step, then ends the resize.
            ResizeStep(mouse->globalPos());
        }
        return true;
    }
    default:
        return false;
    }
}

void window_main::resizeEvent(QResizeEvent* event)
{
    // A visible info panel stays at the grid's bottom-left as the window resizes.
    if (m_pFileInfoFrame && !m_pFileInfoFrame->isHidden())
        PlaceFileInfo();
    QFrame::resizeEvent(event);
}

void window_main::OnBtnFullScreenClicked() { m_pVideoScreen->EnterFullScreen(); }

void window_main::showLayoutMenu()
{
    const QPoint at = m_pUi->m_pBtnChangeLayout->mapToGlobal(QPoint(0, 0));
    // The 250 by 60 menu is placed with its right edge on the button's left edge and its bottom on
    // the button's top.
    m_pLayoutMenu->setGeometry(at.x() - 250, at.y() - 60, 250, 60);
    m_pLayoutMenu->show();
}

void window_main::switchScreenLayout(int n)
{
    m_pUi->stackedWidget->setCurrentIndex(1);
    m_bVideoPage = 1;
    m_pVideoScreen->ChangeLayout(n);
    m_pLayoutMenu->close();
    activateWindow();
}

void window_main::CloseButtonClicked()
{
    // The grid's plays stop before the close. closeEvent then also ends any play that StopAll left
    // open.
    m_pVideoScreen->StopAll();
    close();
}

void window_main::StopEveryPlay()
{
    // The grid's StopAll leaves paused windows open; the libraries are
    // released after the event loop, so every play ends now.
    for (PreviewVideoFrame* video : m_pVideoScreen->videos())
        if (video->playHandle())
            video->Stop();
}

void window_main::closeEvent(QCloseEvent* event)
{
    StopEveryPlay();
    // Ending the event loop after the close lets main go on to its shut-down.
    QFrame::closeEvent(event);
    // The program ends with its main window, whatever else is open: an
    // About or settings window left on screen (or hidden later) must not
    // keep a player without a window running.
    QCoreApplication::quit();
}

// ---------------------------------------------------------------- language

void window_main::ChangeLanguageResponse(int index)
{
    // index counts only the set bits of the mask. Example: mask 0b1011 (bits 0, 1 and 3) with
    // index 2 picks bit 3, the GER file.
    WJAppSettings* settings = WJAppSettings::instance();
    const quint32 mask = settings->LanguageMask.value();
    QStringList offered;
    int chosenBit = -1;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(mask & (quint32(1) << bit)))
            continue;
        // The index is matched before the bit's entry is appended, so index 0 is the lowest set
        // bit.
        if (offered.size() == index)
            chosenBit = bit;
        // A bit with no known file still takes a place, so the indices of later bits keep their
        // count.
        offered << (bit < kLanguageCount ? kLanguageFiles[bit] : QString());
    }
    // A language past the known files has no strings to load.
    if (chosenBit < 0 || chosenBit >= kLanguageCount)
        return;
    const quint32 value = quint32(1) << chosenBit;
    // A language that is already current is not reloaded.
    if (value == settings->LanguageCurrent.value())
        return;
    qCDebug(lcPlayer) << "languageList = " << offered;
    qCDebug(lcPlayer) << "nLanguageMsk =" << mask;
    qCDebug(lcPlayer) << "languageIndex =" << value;
    // The file is read from the executable's folder. A missing file leaves an empty table, so
    // texts come from the English words.
    ReloadLanguage(QDir(QCoreApplication::applicationDirPath()).absolutePath() + kLanguageFiles[chosenBit]);
    // The new value is stored only after the strings have been reloaded.
    settings->LanguageCurrent.setValue(value);
    // The rows are relabelled before the window's own texts.
    fileRows()->updateLanguage();
    setUiText();
}

// ---------------------------------------------------------------- search and the file pane

void window_main::OnSearchBtnClicked() { m_pUi->m_pSearchWidget->setVisible(m_pUi->m_pSearchWidget->isHidden()); }

// The argument is not used, and the edit's text is read again instead.
void window_main::SearchFileByName(QString) { fileRows()->SearchFileByName(m_pUi->m_pEdtSearch->text()); }

void window_main::ShowOrHideFiles()
{
    Ui::window_main* ui = m_pUi;
    if (!ui->m_pScrollArea->isHidden()) {  // the pane's own state, also while the window is hidden
        ui->m_pBtnHideFile->setStyleSheet(Picture("hide", true));
        ui->m_pScrollArea->hide();
        ui->m_pFrameLeft->hide();
        // Hiding the pane also hides the search box, and showing the pane does not bring the box
        // back.
        ui->m_pSearchWidget->hide();
    } else {
        ui->m_pBtnHideFile->setStyleSheet(Picture("show", true));
        ui->m_pScrollArea->show();
        ui->m_pFrameLeft->show();
    }
    // The repaint waits 20 ms, until the pane's change has been laid out.
    m_pShowTimer->start();
}

void window_main::showtimeout()
{
    // The timer is single-shot, so this stop matters only when the slot is called directly.
    if (m_pShowTimer->isActive())
        m_pShowTimer->stop();
    m_pUi->m_pBtnHideFile->repaint();
}

// ---------------------------------------------------------------- the listed files

void window_main::CheckFileExist()
{
    // Runs backwards, so removeAt never shifts an entry not yet checked. Only files already listed
    // are dropped; repeats inside m_newFiles stay.
    for (int i = m_newFiles.size() - 1; i >= 0; --i)
        if (m_fileList.contains(m_newFiles.at(i)))
            m_newFiles.removeAt(i);
}

void window_main::setTableContent()
{
    // Rows and list grow by the same files in the same order, so their indices stay matched, and
    // the grid then gets the whole list.
    CheckFileExist();
    fileRows()->addItems(m_newFiles);
    m_fileList.append(m_newFiles);
    m_newFiles.clear();
    m_pVideoScreen->UpdateFileList(m_fileList);
}

void window_main::OpenFileDialog()
{
    const QStringList chosen = NSOpenFiles(this);
    // An empty choice, or one starting with "err", adds nothing.
    if (chosen.isEmpty() || chosen.first() == "err")
        return;
    m_newFiles = chosen;
    setTableContent();
}

void window_main::OpenDirDialog()
{
    const QString folder = NSOpenDirectory(this);
    // Only the "err" text counts as a cancel.
    if (folder == "err")
        return;
    WJAppSettings* settings = WJAppSettings::instance();
    QStringList found;
    // Only the folder's own entries are read, not its subfolders, and only files whose names
    // isAcceptedFile accepts are kept.
    for (const QFileInfo& entry : QDir(folder).entryInfoList()) {
        if (entry.isFile() && settings->isAcceptedFile(entry.fileName()))
            found << folder + "/" + entry.fileName();
    }
    // A folder with no accepted file leaves the list as it is.
    if (found.isEmpty())
        return;
    m_newFiles = found;
    setTableContent();
}

void window_main::PostOpenFile()
{
    // Posting lets the menu close before the file panel opens. customEvent runs it on a later pass
    // of the event loop.
    QCoreApplication::postEvent(this, new QOpenDirEvent(true), Qt::NormalEventPriority);
}

void window_main::PostOpenDir()
{
    QCoreApplication::postEvent(this, new QOpenDirEvent(false), Qt::NormalEventPriority);
}

void window_main::customEvent(QEvent* event)
{
    // Other custom events are ignored.
    if (event->type() != QOpenDirEvent::kType)
        return;
    if (static_cast<QOpenDirEvent*>(event)->m_bOpenFiles)
        OpenFileDialog();
    else
        OpenDirDialog();
}

void window_main::ListAndSelect(const QString& file)
{
    // An unlisted file is added by the usual path, with its row.
    if (!m_fileList.contains(file)) {
        m_newFiles.append(file);
        setTableContent();
    }
    // Sets the highlighted index directly, without calling SelectRow.
    fileRows()->m_curIndex = m_fileList.indexOf(file);
}

// Lists the file, highlights it, and plays it from the start in the grid's current window, first
// showing the grid if the welcome page is still up.
void window_main::handleMessage(const QString& file)
{
    qCDebug(lcPlayer) << "file = " << file;
    ListAndSelect(file);
    if (m_bVideoPage == 0)
        ShowSingleVideoPage();
    m_pVideoScreen->Play(file, 0);
}

void window_main::DropFileAddToList(QString file)
{
    // Only the list and the grid's copy change here; no row is added, and no duplicate check is
    // made.
    m_fileList.append(file);
    m_pVideoScreen->UpdateFileList(m_fileList);
}

// A file dropped on the grid is only listed and highlighted here.
void window_main::DropFileToScreenResponse(QString file) { ListAndSelect(file); }

void window_main::DropFIleToWelcomeResponse(QString file)
{
    // Unlike a drop on the grid, a drop on the welcome page always switches to one window and
    // plays the file.
    ListAndSelect(file);
    ShowSingleVideoPage();
    m_pVideoScreen->Play(file, 0);
}

void window_main::DeleteRecordFile(int index)
{
    if (index < 0 || index >= m_fileList.size())
        return;
    // The grid stops any play of the file before it leaves the list, then gets the shorter list.
    m_pVideoScreen->FileDeleteStopPlay(m_fileList.at(index));
    m_fileList.removeAt(index);
    m_pVideoScreen->UpdateFileList(m_fileList);
}

void window_main::ClearFileList()
{
    // The rows and the list are emptied together. Then the welcome page shows again, the grid
    // resets its state, and the file name is cleared.
    fileRows()->DeleteAll();
    m_fileList.clear();
    m_pUi->stackedWidget->setCurrentIndex(0);
    m_bVideoPage = 0;
    m_pVideoScreen->RestoreState();
    m_pUi->label_2->clear();
}

// ---------------------------------------------------------------- the kept play list

void window_main::InitFiles()
{
    // With saving off, any kept list file is ignored.
    if (WJAppSettings::instance()->SaveFileFlag.value() == 0)
        return;
    QFile file(keptListPath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    // The file's paths go through setTableContent, so a path already listed is not added twice.
    m_newFiles.append(ParseKeptPlayList(file.readAll()));
    file.close();
    setTableContent();
}

void window_main::saveFiles()
{
    QFile file(keptListPath());
    // Truncate replaces the previous list, and an empty m_fileList leaves an empty file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCDebug(lcPlayer) << "file open fail";
        return;
    }
    for (const QString& path : m_fileList) {
        qCDebug(lcPlayer) << path;
        // One path per line, in the local 8-bit encoding.
        file.write(path.toLocal8Bit() + '\n');
    }
    file.close();
}
