// The main window without playing: its form and theme, the edition looks,
// its texts and the language switch, the kept play list, the listed files
// (desktop requests, drops, folder scans, deletion), play modes, button
// states, sound, staying on top, and moving and resizing the frameless window.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextCodec>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <memory>
#include <vector>

#include "CustomWidget.h"
#include "FileInfoFrame.h"
#include "Model_MsgHelper.h"
#include "OpenPanel.h"
#include "PlayerTestEnv.h"
#include "PreviewVideoFrame.h"
#include "QOpenDirEvent.h"
#include "QtWait.h"
#include "RecordFileItems.h"
#include "RecordPlayList.h"
#include "Slider.h"
#include "StayOnTop.h"
#include "WJAppSettings.h"
#include "WJVideoScreen.h"
#include "Widget_ControlBar.h"
#include "Widget_LayoutMenu.h"
#include "Widget_Record_Item_TitleBar.h"
#include "Widget_TitleBar.h"
#include "Widget_Welcome.h"
#include "XmlLanguage.h"
#include "window_main.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using wjplayertest::SendMouse;

// Looks a form object up by its form name through formObject and narrows it with qobject_cast. The
// result is null both when no object has that name and when the object is not a T. The class table
// below asserts non-null first; most other tests dereference the result directly and so depend on
// the name and class being right.
template <class T>
T* Form(const window_main& w, const char* name)
{
    return qobject_cast<T*>(w.formObject(name));
}

// Shorthand for the many tool buttons of the form. A name that belongs to a label or frame yields
// null here, and the failure only shows when the pointer is used.
QToolButton* Button(const window_main& w, const char* name) { return Form<QToolButton>(w, name); }

// One customer edition for the life of the object.
class Edition {
public:
    // Takes a pointer to one of the bool edition members of the WJAppSettings singleton and turns
    // that member on. A null pointer means the default edition and leaves every member as it is.
    // Each use below creates this object before the window it checks.
    explicit Edition(bool WJAppSettings::*flag) : m_flag(flag)
    {
        if (m_flag)
            WJAppSettings::instance()->*m_flag = true;
    }
    // Sets the member back to false rather than to its earlier value, so it assumes the edition
    // was off before. When declared ahead of a window in the same scope, it is destroyed after
    // that window, so the flag is cleared only once the window is gone.
    ~Edition()
    {
        if (m_flag)
            WJAppSettings::instance()->*m_flag = false;
    }

private:
    // May be null; the same member is applied to whatever instance() returns, both at construction
    // and at destruction.
    bool WJAppSettings::*m_flag;
};

// The kept play list of the tests lives in a folder of the test's own.
class KeptList : public ::testing::Test {
protected:
    // Runs before each test body, so every window built in these tests reads and writes its list
    // in the fixture's own temporary folder.
    void SetUp() override
    {
        // The wide-path test writes the list as UTF-8 bytes and compares the rows with a QString
        // made by fromUtf8, so the locale codec is fixed before any window exists.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));  // as start-up does
        window_main::setKeptListFolder(QString::fromStdString(folder_.path()));
    }
    // An empty folder is set back after each test, so no later test finds this fixture's folder
    // still in use.
    void TearDown() override { window_main::setKeptListFolder(QString()); }

    // Asked of window_main on each call, so when a test moves the folder the path moves with it;
    // the missing-folder case relies on this.
    QString ListPath() const { return window_main::keptListPath(); }
    // An ASSERT inside a void helper returns from the helper only. The test then goes on, and a
    // later ReadList reports the file as missing.
    void WriteList(const QByteArray& bytes)
    {
        QFile file(ListPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Returns the marker "<missing>" when the file cannot be opened. An expectation of ""
    // therefore tells an empty file apart from no file at all.
    QByteArray ReadList() const
    {
        QFile file(ListPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // gtest builds a new fixture object for each TEST_F, so every test gets a fresh temporary
    // folder.
    wjkit::TempDir folder_;
};

// The panels answer what the test says.
QStringList g_panelAnswer;
// Counts how often the panel hook ran, which lets a test tell a request that is still posted from
// a panel that has already run.
int g_panelRuns = 0;
// Replaces the panel's run while a Panels test lasts. It ignores the panel and returns whatever
// the test put in g_panelAnswer; an empty list plays the part of a cancelled panel.
QStringList AnswerPanel(const OpenPanel&)
{
    ++g_panelRuns;
    return g_panelAnswer;
}

// Swaps OpenPanel's static run hook for AnswerPanel around each test and then puts the earlier
// hook back. No dialog opens, and the test decides the answer.
class Panels : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = OpenPanel::s_run;
        OpenPanel::s_run = &AnswerPanel;
        // Reset in each test, because the counter is global and would otherwise carry counts from
        // earlier tests.
        g_panelRuns = 0;
    }
    void TearDown() override { OpenPanel::s_run = previous_; }

    OpenPanel::Runner previous_ = nullptr;
};

// Collects the path of each row in the list's order. Comparing the result with m_fileList checks
// that the kept list and the rows stay in step after each change.
QStringList RowPaths(const window_main& w)
{
    QStringList paths;
    for (const Widget_Record_Item_TitleBar* row : w.fileRows()->m_itemList)
        paths << row->m_filePath;
    return paths;
}

// ---------------------------------------------------------------- the form

TEST(MainWindowForm, EveryObjectOfTheFormHasItsClass)
{
    window_main w;
    // Each entry is compared with inherits(), so an object whose class derives from the named one
    // also passes.
    const std::pair<const char*, const char*> objects[] = {
        {"verticalLayout_4", "QVBoxLayout"},
        {"verticalLayout_3", "QVBoxLayout"},
        {"m_pTitleBar", "Widget_TitleBar"},
        {"horizontalLayout_5", "QHBoxLayout"},
        {"m_pFrameLeft", "QFrame"},
        {"horizontalLayout_4", "QHBoxLayout"},
        {"m_pLabPlayList", "QLabel"},
        {"m_pBtnOpenFile", "QToolButton"},
        {"m_pBtnClearList", "QToolButton"},
        {"m_pBtnPlayMode", "QToolButton"},
        {"m_pBtnSearch", "QToolButton"},
        {"m_pFrameRight", "QFrame"},
        {"horizontalLayout_3", "QHBoxLayout"},
        {"label", "QLabel"},
        {"label_2", "QLabel"},
        {"m_pBtnZoom", "QToolButton"},
        {"m_pBtnCapture", "QToolButton"},
        {"m_pBtnRecord", "QToolButton"},
        {"m_pBtnTopOrNot", "QToolButton"},
        {"m_pBtnFullScreen", "QToolButton"},
        {"horizontalLayout_6", "QHBoxLayout"},
        {"verticalLayout_2", "QVBoxLayout"},
        {"m_pSearchWidget", "QFrame"},
        {"verticalLayout_5", "QVBoxLayout"},
        {"horizontalLayout_8", "QHBoxLayout"},
        {"m_pLabSearch", "QLabel"},
        {"horizontalLayout_7", "QHBoxLayout"},
        {"m_pEdtSearch", "QLineEdit"},
        {"m_pScrollArea", "RecordPlayList"},
        {"scrollAreaWidgetContents", "RecordFileItems"},
        {"verticalLayout", "QVBoxLayout"},
        {"stackedWidget", "QStackedWidget"},
        {"page_1", "Widget_Welcome"},
        {"gridLayout_2", "QGridLayout"},
        {"widget", "CustomWidget"},
        {"gridLayout", "QGridLayout"},
        {"m_pBtnOpenFile_2", "QToolButton"},
        {"m_pBtnOpenDir", "QToolButton"},
        {"horizontalLayout_2", "QHBoxLayout"},
        {"m_pLabCurrentTime", "QLabel"},
        {"m_pSlTime", "Slider"},
        {"m_pLabTotalTime", "QLabel"},
        {"horizontalLayout", "QHBoxLayout"},
        {"m_pBtnHideFile", "QToolButton"},
        {"m_pBtnOpenFile_3", "QToolButton"},
        {"m_pBtnPlay", "QToolButton"},
        {"m_pBtnStop", "QToolButton"},
        {"m_pBtnSingleFrameFoward", "QToolButton"},
        {"m_pBtnSlow", "QToolButton"},
        {"m_pBtnFast", "QToolButton"},
        {"m_pBtnSync", "QToolButton"},
        {"m_pBtnBack", "QToolButton"},
        {"m_pBtnSingleFrameBack", "QToolButton"},
        {"m_pLabStatus", "QLabel"},
        {"m_pBtnSound", "QToolButton"},
        {"m_pSlSound", "Slider"},
        {"m_pBtnChangeLayout", "QToolButton"},
    };
    for (const auto& o : objects) {
        const QObject* object = w.formObject(o.first);
        // Stops at the first name the form lacks, since the next line dereferences the object.
        ASSERT_NE(object, nullptr) << o.first;
        EXPECT_TRUE(object->inherits(o.second)) << o.first << " is " << object->metaObject()->className();
    }
    EXPECT_EQ(w.objectName(), "window_main");
    // The minimum and the starting size are both 959 x 581, so the window starts at its smallest;
    // the frame tests at the end depend on this when a drag tries to shrink it further.
    EXPECT_EQ(w.minimumSize(), QSize(959, 581));
    EXPECT_EQ(w.size(), QSize(959, 581));
    EXPECT_EQ(w.windowTitle(), "WJPlayerTest");
    // The window is frameless, so its own handlers do the moving and resizing, as tested at the
    // end of the file. The Qt stay-on-top hint stays off, because staying on top is asked of the
    // window manager instead.
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.testAttribute(Qt::WA_MouseTracking));
    EXPECT_TRUE(w.acceptDrops());

    // Sizes the layout depends on.
    const std::pair<const char*, QSize> fixed[] = {
        {"m_pFrameLeft", {270, 45}},    {"m_pBtnOpenFile", {26, 26}},    {"m_pBtnSearch", {45, 45}},
        {"m_pBtnTopOrNot", {28, 27}},   {"m_pSearchWidget", {270, 80}},  {"m_pBtnOpenFile_2", {123, 42}},
        {"m_pBtnOpenDir", {33, 42}},    {"m_pBtnPlay", {50, 50}},        {"m_pLabStatus", {30, 30}},
        {"m_pSlSound", {100, 20}},      {"m_pBtnChangeLayout", {26, 26}},
    };
    // Equal minimum and maximum sizes fix each of these widgets at exactly that size.
    for (const auto& f : fixed) {
        const QWidget* widget = Form<QWidget>(w, f.first);
        EXPECT_EQ(widget->minimumSize(), f.second) << f.first;
        EXPECT_EQ(widget->maximumSize(), f.second) << f.first;
    }
    EXPECT_EQ(Form<QWidget>(w, "m_pTitleBar")->maximumHeight(), 30);
    EXPECT_EQ(Form<QWidget>(w, "m_pScrollArea")->maximumWidth(), 270);
    EXPECT_EQ(Button(w, "m_pBtnTopOrNot")->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(Form<QLabel>(w, "m_pLabStatus")->font().pointSize(), 20);

    // What Init sets up.
    EXPECT_EQ(Form<QLabel>(w, "m_pLabCurrentTime")->text(), "00:00:00");
    // Both time labels start at zero time, and the file-name label starts empty.
    EXPECT_EQ(Form<QLabel>(w, "m_pLabTotalTime")->text(), "00:00:00");
    EXPECT_TRUE(Form<QLabel>(w, "label_2")->text().isEmpty());
    const Slider* time = Form<Slider>(w, "m_pSlTime");
    // The time slider runs from 0 to 10000. With tracking off, Qt emits valueChanged only when the
    // handle is released, not while it is dragged.
    EXPECT_EQ(time->maximum(), 10000);
    EXPECT_FALSE(time->hasTracking());
    // The volume slider tops out at 99.
    EXPECT_EQ(Form<Slider>(w, "m_pSlSound")->maximum(), 99);
    const QStackedWidget* stack = Form<QStackedWidget>(w, "stackedWidget");
    // Page 0 is the welcome page and page 1 the video grid. Later tests read the current index to
    // learn which one is showing.
    ASSERT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->currentIndex(), 0);
    EXPECT_EQ(stack->widget(0), w.formObject("page_1"));
    EXPECT_EQ(stack->widget(1), w.m_pVideoScreen);
    EXPECT_TRUE(Form<QWidget>(w, "m_pSearchWidget")->isHidden());
    // The layout menu has no parent, so it is a top-level widget of its own. That is why its
    // geometry is compared in global coordinates further down.
    EXPECT_EQ(w.m_pLayoutMenu->parent(), nullptr);
    // The 500 ms play timer repeats and runs only while something plays, as the stay-on-top test
    // checks. The 20 ms show timer fires once after the file pane is hidden.
    EXPECT_EQ(w.m_pPlayTimer->interval(), 500);
    EXPECT_FALSE(w.m_pPlayTimer->isSingleShot());
    EXPECT_FALSE(w.m_pPlayTimer->isActive());
    EXPECT_EQ(w.m_pShowTimer->interval(), 20);
    EXPECT_TRUE(w.m_pShowTimer->isSingleShot());
    // The play-mode actions keep this order, and the play-mode test uses it as indices 0 to 3.
    EXPECT_EQ(Button(w, "m_pBtnPlayMode")->menu(), w.m_pPlayModeMenu);
    EXPECT_EQ(w.m_pPlayModeMenu->actions(), (QList<QAction*>{w.m_pActModeSingle, w.m_pActModeList,
                                                             w.m_pActModeSingleCircle, w.m_pActModeListCircle}));
    EXPECT_EQ(Button(w, "m_pBtnOpenFile_3")->menu(), w.m_pOpenMenu);
    EXPECT_EQ(w.m_pOpenMenu->actions(), (QList<QAction*>{w.m_pActOpenFile, w.m_pActOpenFolder}));
    // Both accessors and the free Msg() return the same static helper, and that helper is parented
    // to the window.
    EXPECT_EQ(window_main::getMsgHelper(), window_main::msg);
    EXPECT_EQ(Msg(), window_main::msg);
    EXPECT_EQ(window_main::msg->parent(), &w);
}

TEST(MainWindowForm, ThemeNamesPicturesAndChecks)
{
    // WindowFlag is stored as 1 before the window is built, so the window starts with
    // m_nWindowFlag 1 and the stay-on-top button shows the stick1 picture.
    WJAppSettings::instance()->WindowFlag.setValue(1);
    window_main w;
    struct Theme {
        const char* form;
        const char* name;
        const char* sheet;  // null: none set
        int checkable;      // -1 not checkable, 0 unchecked, 1 checked
    };
    // Style sheets are compared as exact strings, so the trailing semicolon on some of them
    // matters.
    const Theme themes[] = {
        {"m_pSearchWidget", "SearchWidget", nullptr, -1},
        {"m_pLabSearch", "SearchLabel", nullptr, -1},
        {"m_pBtnOpenFile", "ToolButton1", "background-image:url(:/icons/gray1/add.png)", -1},
        {"m_pBtnClearList", "ToolButton1", "background-image:url(:/icons/gray1/clear.png)", -1},
        {"m_pBtnPlayMode", "ToolButton1", "background-image:url(:/icons/gray1/playMode.png)", -1},
        {"m_pBtnStop", "ToolButton2", "background-image:url(:/icons/gray1/stop.png)", -1},
        {"m_pBtnSingleFrameBack", "ToolButton2", "background-image:url(:/icons/gray1/singleBack.png)", -1},
        {"m_pBtnSingleFrameFoward", "ToolButton2", "background-image:url(:/icons/gray1/singleFoward.png)", -1},
        {"m_pBtnFast", "ToolButton2", "background-image:url(:/icons/gray1/fast.png)", -1},
        {"m_pBtnSync", "ToolButton2", "background-image:url(:/icons/gray1/playall.png)", -1},
        {"m_pBtnBack", "ToolButton2", "background-image:url(:/icons/gray1/stopall.png)", -1},
        {"m_pBtnSlow", "ToolButton2", "background-image:url(:/icons/gray1/slow.png)", -1},
        {"m_pBtnFullScreen", "ToolButton2", "background-image:url(:/icons/gray1/fullScreen.png)", -1},
        {"m_pBtnCapture", "ToolButton2", "background-image:url(:/icons/gray1/capture.png)", -1},
        {"m_pBtnTopOrNot", "ToolButton2", "background-image:url(:/icons/gray1/stick1.png)", -1},
        {"m_pBtnChangeLayout", "ToolButton2", "background-image:url(:/icons/gray1/layout.png)", -1},
        {"m_pBtnOpenFile_3", "ToolButton2", "background-image:url(:/icons/gray1/open.png)", -1},
        {"m_pBtnSound", "ToolButton", "background-image:url(:/icons/gray1/sound_off.png)", 0},
        {"m_pBtnHideFile", "ToolButton", "background-image:url(:/icons/gray1/show.png);", 1},
        {"m_pBtnZoom", "ToolButton3", "background-image:url(:/icons/gray1/zoom.png);", 0},
        {"m_pBtnRecord", "ToolButton3", "background-image:url(:/icons/gray1/record.png);", 0},
        {"m_pBtnPlay", "PlayButton", "background-image:url(:/icons/gray1/play.png)", 0},
        {"m_pBtnSearch", "SearchBtn", "background-image:url(:/icons/gray1/search.png)", 0},
        {"m_pBtnOpenFile_2", "OpenFile", "background-image:url(:/icons/gray1/openFile.png)", -1},
        {"m_pBtnOpenDir", "OpenFile", "background-image:url(:/icons/gray1/openDir.png)", -1},
        {"widget", "widget", "background-image:url(:/icons/gray1/background.png)", -1},
        {"stackedWidget", "mainStacedWidget", nullptr, -1},
        {"m_pFrameLeft", "FrameLeft", nullptr, -1},
        {"m_pFrameRight", "FrameRight", nullptr, -1},
    };
    for (const Theme& t : themes) {
        const QWidget* widget = Form<QWidget>(w, t.form);
        ASSERT_NE(widget, nullptr) << t.form;
        EXPECT_EQ(widget->objectName(), t.name) << t.form;
        EXPECT_EQ(widget->styleSheet(), t.sheet ? QString(t.sheet) : QString()) << t.form;
        // Only buttons have their checkable state compared; frames, labels and the stacked widget
        // skip that part.
        if (const QAbstractButton* button = qobject_cast<const QAbstractButton*>(widget)) {
            EXPECT_EQ(button->isCheckable(), t.checkable >= 0) << t.form;
            if (t.checkable >= 0) {
                EXPECT_EQ(button->isChecked(), t.checkable == 1) << t.form;
            }
        }
    }
    EXPECT_EQ(w.m_nWindowFlag, 1);
    // Never shown: zoom and single frame back; play-all and stop-all outside FENWIC.
    for (const char* hidden : {"m_pBtnZoom", "m_pBtnSingleFrameBack", "m_pBtnSync", "m_pBtnBack"})
        EXPECT_TRUE(Form<QWidget>(w, hidden)->isHidden()) << hidden;
    // The control bar's single-frame-back button is hidden as well, like its twin in the window.
    EXPECT_TRUE(w.m_pVideoScreen->controlBar()->m_pBtnCBSingleBack->isHidden());
    // Without an edition, the window sets no style sheet of its own.
    EXPECT_TRUE(w.styleSheet().isEmpty());
}

TEST(MainWindowForm, EditionLooks)
{
    // One row per edition: the window's own sheet, whether play-all and stop-all show, the title
    // bar's fixed height, the play-list label's name and sheet, and the play list's sheet.
    struct Look {
        bool WJAppSettings::*edition;
        const char* windowStyle;
        bool syncAndBack;
        int titleHeight;
        const char* listLabelName;
        const char* listLabelStyle;
        const char* playListStyle;
    };
    // The first row, with a null edition, is the default look, and the others differ from it in a
    // few fields only. For example, OLPIN differs only in its 40-pixel title bar and FENWIC only
    // in showing play-all and stop-all.
    const Look looks[] = {
        {nullptr, "", false, 30, "m_pLabPlayList", "", ""},
        {&WJAppSettings::m_bGORMIC, "window_main{background-color: rgb(153, 155, 158);}", false, 30,
         "m_pLabPlayList", "", ""},
        {&WJAppSettings::m_bYAK, "window_main{background-color: rgb(173, 173, 173);}", false, 30, "playListLable",
         "color:rgb(2, 31, 80)", ""},
        {&WJAppSettings::m_bHALDRUMIN, "window_main{background-color: rgb(28, 29, 34);}", false, 30,
         "m_pLabPlayList", "", "RecordPlayList{background-color: rgb(46, 51, 57);}"},
        {&WJAppSettings::m_bMivot, "window_main{background-color: rgb(207, 69, 0);}", false, 30, "m_pLabPlayList",
         "", ""},
        {&WJAppSettings::m_bPLONKATER, "window_main{background-color: rgb(32,78,147);}", false, 30,
         "m_pLabPlayList", "", ""},
        {&WJAppSettings::m_bFENWIC, "", true, 30, "m_pLabPlayList", "", ""},
        {&WJAppSettings::m_bOLPIN, "", false, 40, "m_pLabPlayList", "", ""},
        {&WJAppSettings::m_bCRANTOVEL, "", false, 30, "m_pLabPlayList", "", ""},
    };
    for (size_t i = 0; i < sizeof(looks) / sizeof(looks[0]); ++i) {
        const Look& look = looks[i];
        // The edition is declared before the window, so the window is destroyed first and the flag
        // is cleared afterwards. The next row then starts from the default edition.
        Edition edition(look.edition);
        window_main w;
        EXPECT_EQ(w.styleSheet(), look.windowStyle) << i;
        EXPECT_EQ(!Form<QWidget>(w, "m_pBtnSync")->isHidden(), look.syncAndBack) << i;
        EXPECT_EQ(!Form<QWidget>(w, "m_pBtnBack")->isHidden(), look.syncAndBack) << i;
        const QWidget* title = Form<QWidget>(w, "m_pTitleBar");
        EXPECT_EQ(title->minimumHeight(), look.titleHeight) << i;
        EXPECT_EQ(title->maximumHeight(), look.titleHeight) << i;
        const QLabel* label = Form<QLabel>(w, "m_pLabPlayList");
        // Only YAK renames the play-list label. It is still found by its form name, which shows
        // that formObject does not look objects up by their current objectName.
        EXPECT_EQ(label->objectName(), look.listLabelName) << i;
        EXPECT_EQ(label->styleSheet(), look.listLabelStyle) << i;
        EXPECT_EQ(Form<QWidget>(w, "m_pScrollArea")->styleSheet(), look.playListStyle) << i;
        // In this table, the video menu offers the file-information action only in the CRANTOVEL
        // edition.
        EXPECT_EQ(w.m_pVideoScreen->m_pVideoMenu->actions().contains(w.m_pVideoScreen->m_pActFileInfo),
                  look.edition == &WJAppSettings::m_bCRANTOVEL)
            << i;
    }
}

// ---------------------------------------------------------------- texts and language

TEST(MainWindowTexts, ComeFromTheLanguageTableById)
{
    // With the numbered table, each text reads "#" followed by its ID, so a widget given the wrong
    // ID shows a different number in the failure message.
    wjplayertest::UseNumberedLanguage();
    window_main w;
    struct Text {
        const char* form;
        const char* what;
        QString want;
    };
    const Text texts[] = {
        {"label", "text", "#1"},
        {"m_pLabPlayList", "text", "#0"},
        {"m_pLabSearch", "text", "#27"},
        {"m_pBtnOpenFile_2", "text", "#54"},
        {"m_pEdtSearch", "placeholderText", "#55"},
        {"m_pBtnOpenFile", "toolTip", "#54"},
        {"m_pBtnClearList", "toolTip", "#71"},
        {"m_pBtnPlayMode", "toolTip", "#59"},
        {"m_pBtnSearch", "toolTip", "#73"},
        {"m_pBtnSlow", "toolTip", "#68"},
        {"m_pBtnSingleFrameFoward", "toolTip", "#66"},
        {"m_pBtnPlay", "toolTip", "#64"},
        {"m_pBtnStop", "toolTip", "#65"},
        {"m_pBtnFast", "toolTip", "#67"},
        {"m_pBtnChangeLayout", "toolTip", "#61"},
    };
    // Reads the named Qt property by its name, so text, toolTip and placeholderText are all
    // checked by one loop.
    for (const Text& t : texts)
        EXPECT_EQ(w.formObject(t.form)->property(t.what).toString(), t.want) << t.form << " " << t.what;
    const std::pair<QAction*, QString> actions[] = {
        {w.m_pActModeSingle, "#28"}, {w.m_pActModeList, "#29"}, {w.m_pActModeSingleCircle, "#30"},
        {w.m_pActModeListCircle, "#31"}, {w.m_pActOpenFile, "#54"}, {w.m_pActOpenFolder, "#74"},
    };
    for (const auto& a : actions)
        EXPECT_EQ(a.first->text(), a.second);
    // The widgets it holds have their texts too.
    EXPECT_EQ(w.m_pVideoScreen->m_pActFullScreen->text(), "#57");
    // The title bar's settings action and the row list's play action take their texts from the
    // same table. The play action shares ID 64 with the play button's tool tip.
    EXPECT_EQ(Form<Widget_TitleBar>(w, "m_pTitleBar")->m_pActShowSettings->text(), "#33");
    EXPECT_EQ(w.fileRows()->m_pActPlay->text(), "#64");
}

TEST(MainWindowTexts, LanguageSwitchReloadsEveryTextOnce)
{
    WJAppSettings* settings = WJAppSettings::instance();
    // 0x45 is binary 1000101, so bits 0, 2 and 6 are offered. The response takes an index among
    // the offered bits, counted from 0 in bit order, so index 1 is bit 2 and index 2 is bit 6.
    settings->LanguageMask.setValue(0x45);     // bits 0, 2 and 6 are offered
    settings->LanguageCurrent.setValue(0x04);  // the second of them is current
    wjplayertest::UseNumberedLanguage();
    window_main w;
    QLabel* label = Form<QLabel>(w, "label");
    ASSERT_EQ(label->text(), "#1");

    w.ChangeLanguageResponse(1);  // the current one: nothing
    EXPECT_EQ(label->text(), "#1");
    // Only indices 0 to 2 exist, so index 3 changes neither the texts nor the stored bit.
    w.ChangeLanguageResponse(3);  // beyond the offered ones: nothing
    EXPECT_EQ(label->text(), "#1");
    EXPECT_EQ(settings->LanguageCurrent.value(), 0x04u);

    // Bit 6: the file of that language beside the executable, whatever it
    // holds, and the program's own English words for what it lacks.
    w.ChangeLanguageResponse(2);
    // Index 2 picked bit 6, which is stored as 0x40.
    EXPECT_EQ(settings->LanguageCurrent.value(), 0x40u);
    CXmlLanguage file, english;
    // The Portuguese file is read from beside the test executable; the English one is read from
    // the Language folder reached from WJ_SCREENSHOT_DIR.
    file.ReloadLanguage(QCoreApplication::applicationDirPath() + "/Language/PTB_MIVOT.xml");
    english.ReloadLanguage(QDir(WJ_SCREENSHOT_DIR "/../bin/Language").absoluteFilePath("ENU.xml"));
    // The English fallback must cover every ID checked below, the highest being 65.
    ASSERT_GT(english.m_Count, 65);
    // An ID at or past the file's m_Count comes from English. For example, with a file of 60
    // texts, ID 64 would come from ENU.xml while ID 1 still comes from the file.
    auto expected = [&](int id) { return id < file.m_Count ? file.LoadStringFromID(id) : english.LoadStringFromID(id); };
    EXPECT_EQ(label->text(), expected(1));
    EXPECT_EQ(Button(w, "m_pBtnStop")->toolTip(), expected(65));
    EXPECT_EQ(w.fileRows()->m_pActPlay->text(), expected(64));
    EXPECT_EQ(w.m_pVideoScreen->m_pActFullScreen->text(), expected(57));
    // Confirms that the switch actually replaced the numbered table's text in the label.
    EXPECT_NE(label->text(), "#1");
}

TEST(MainWindowTexts, EveryLanguageShowsItsTextsWholeWithItsOwnLetters)
{
    const wjplayertest::PlayerStyle style;
    // Chinese and Japanese need a font with their letters, not empty boxes.
    const QFontDatabase fonts;
    // The fonts are checked before any window is built, so a missing CJK font fails here and not
    // later inside a screenshot comparison.
    EXPECT_FALSE(fonts.families(QFontDatabase::SimplifiedChinese).isEmpty());
    EXPECT_FALSE(fonts.families(QFontDatabase::TraditionalChinese).isEmpty());
    EXPECT_FALSE(fonts.families(QFontDatabase::Japanese).isEmpty());
    for (const QString& language : wjplayertest::LanguageNames()) {
        wjplayertest::UseLanguage(language);
        window_main w;
        // The window is at least 1000 x 650, and larger where a language's texts ask for more
        // room.
        w.resize(w.sizeHint().expandedTo(QSize(1000, 650)));
        w.show();
        ASSERT_TRUE(wjkit::QtWaitUntil([&] { return w.isVisible(); }));
        wjplayertest::ExpectEveryTextShown(&w, "main_window_" + language, {LoadStringFromID(0), LoadStringFromID(1)});
        // The captions of a playing and of a paused window fit the same place.
        for (int caption : {26, int(kTextPaused)}) {
            // Caption 26 and the paused caption are put into the label one at a time. Each check
            // gets its own name, built from the language and the ID.
            Form<QLabel>(w, "label")->setText(LoadStringFromID(caption));
            wjplayertest::ExpectEveryTextShown(&w, QString("main_window_%1_%2").arg(language).arg(caption),
                                               {LoadStringFromID(caption)});
        }
    }
}

TEST(MainWindowTexts, ToolTipsAreDrawnInTheToolTipStyleNotOverTheButtonsPicture)
{
    const wjplayertest::PlayerStyle style;
    wjplayertest::UseLanguage("ENU");
    window_main w;
    w.resize(1000, 650);
    w.show();
    ASSERT_TRUE(wjkit::QtWaitUntil([&] { return w.isVisible(); }));
    for (const char* name : {"m_pBtnStop", "m_pBtnPlay", "m_pBtnFast", "m_pBtnSlow", "m_pBtnOpenFile", "m_pBtnSearch",
                             "m_pBtnChangeLayout"}) {
        QToolButton* button = Button(w, name);
        ASSERT_FALSE(button->toolTip().isEmpty()) << name;
        const QPoint at = button->rect().center();
        // A ToolTip help event is sent straight to the button's centre, which shows the tip
        // without waiting for the hover delay.
        QHelpEvent help(QEvent::ToolTip, at, button->mapToGlobal(at));
        QApplication::sendEvent(button, &help);
        ASSERT_TRUE(wjkit::QtWaitUntil([] { return QToolTip::isVisible(); })) << name;
        EXPECT_EQ(QToolTip::text(), button->toolTip()) << name;
        QWidget* tip = nullptr;
        // Qt shows tips in a top-level widget named qtooltip_label; the last visible one found is
        // used.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == "qtooltip_label" && top->isVisible())
                tip = top;
        ASSERT_NE(tip, nullptr) << name;
        // The ground of the tip is the style sheet's tool-tip colour, not a
        // picture of the button behind the text: the padding under the text,
        // inside the border, is that colour all along.
        const QImage picture = tip->grab().toImage();
        // Counts pixels that are off the tool-tip colour in the two rows just above the bottom
        // border (height-3 and height-2). The one-pixel border at each side is skipped.
        int other = 0;
        for (int y = picture.height() - 3; y < picture.height() - 1; ++y)
            for (int x = 1; x < picture.width() - 1; ++x) {
                const QColor c = picture.pixelColor(x, y);
                // A pixel matches when the summed distance of its channels from rgb(40, 0, 8) is
                // at most 12. For example, rgb(45, 3, 10) gives 5+3+2 = 10 and matches, while
                // rgb(53, 0, 8) gives 13 and counts as other.
                other += std::abs(c.red() - 40) + std::abs(c.green()) + std::abs(c.blue() - 8) <= 12 ? 0 : 1;
            }
        EXPECT_EQ(other, 0) << name;
        EXPECT_FALSE(wjplayertest::SaveScreenshot(tip, QString("tool_tip_") + name).isEmpty());
        // The tip is hidden, and its hiding awaited, before the next button, so the visibility
        // wait above cannot pick up the previous tip.
        QToolTip::hideText();
        ASSERT_TRUE(wjkit::QtWaitUntil([] { return !QToolTip::isVisible(); }));
    }
    // Leaves no language table loaded for the tests that follow.
    UnInitXmlLanguage();
}

// ---------------------------------------------------------------- the kept play list

TEST_F(KeptList, IsReadWholeLineByLineAndWrittenBackUnchanged)
{
    // SaveFileFlag 1 turns keeping on; the tests below also show 0 as off and 2 as on.
    WJAppSettings::instance()->SaveFileFlag.setValue(1);
    // 1 + 399 = 400 ASCII bytes on one line of the list.
    const QString longPath = "/" + QString(399, QChar('d'));  // 400 bytes: longer than any one read used to be
    const QString wide = QString::fromUtf8("/home/ü/vidéo/录像.wf");
    // Lines are split on line feeds only. The duplicate stays twice, the empty line becomes an
    // empty path, and the CRLF line keeps its carriage return, as want shows.
    QByteArray kept = "/a/one.wf\n/a/one.wf\n\n/a/crlf.wf\r\n";
    // The last path has no final line feed and is still read.
    kept += longPath.toUtf8() + "\n" + wide.toUtf8() + "\n/a/last.wf";  // no line end at the end
    WriteList(kept);
    {
        // The window lives in a block, so it is destroyed, and the list written back, before
        // ReadList runs below.
        window_main w;
        w.InitFiles();
        const QStringList want = {"/a/one.wf", "/a/one.wf", "", "/a/crlf.wf\r", longPath, wide, "/a/last.wf"};
        // When the list is written back, each path gets one line feed. "/a/crlf.wf\r" turns into
        // "\r\n" again, and "/a/last.wf" gains the feed it lacked.
        EXPECT_EQ(w.m_fileList, want);
        EXPECT_EQ(RowPaths(w), want);
        // Paths read from the kept list do not count as new files.
        EXPECT_TRUE(w.m_newFiles.isEmpty());
        ASSERT_EQ(w.fileRows()->m_itemList.size(), want.size());
        // Row 2 holds the empty path and is marked unreadable.
        EXPECT_TRUE(w.fileRows()->m_itemList.at(2)->m_bUnreadable);
    }
    // Written back at destruction: one path per line, each ended by a line feed.
    EXPECT_EQ(ReadList(), "/a/one.wf\n/a/one.wf\n\n/a/crlf.wf\r\n" + longPath.toUtf8() + "\n" + wide.toUtf8() +
                              "\n/a/last.wf\n");
}

TEST_F(KeptList, FlagOffNeitherReadsNorWrites)
{
    // With 0, InitFiles does not read the kept file and destruction does not rewrite it, even
    // after a request has added a file.
    WJAppSettings::instance()->SaveFileFlag.setValue(0);
    WriteList("/a/one.wf\n");
    {
        window_main w;
        w.InitFiles();
        EXPECT_TRUE(w.m_fileList.isEmpty());
        w.handleMessage("/a/two.wf");
    }
    EXPECT_EQ(ReadList(), "/a/one.wf\n");
}

TEST_F(KeptList, FlagOnWithAnEmptyListWritesAnEmptyFileAndAMissingFileIsNoError)
{
    // A value of 2 counts as on, just like 1.
    WJAppSettings::instance()->SaveFileFlag.setValue(2);
    {
        window_main w;
        w.InitFiles();  // no file yet
        EXPECT_TRUE(w.m_fileList.isEmpty());
    }
    // The file exists but is empty, so ReadList returns "" and not the "<missing>" marker.
    EXPECT_EQ(ReadList(), "");
    // A folder that cannot take the file: nothing written, nothing broken.
    window_main::setKeptListFolder(QString::fromStdString(folder_.path()) + "/missing");
    {
        // The list path now lies in a folder that does not exist. The write at destruction fails
        // without error, and no file appears.
        window_main w;
        w.handleMessage("/a/one.wf");
    }
    EXPECT_FALSE(QFile::exists(ListPath()));
}

// ---------------------------------------------------------------- the listed files

TEST(MainWindowFiles, DesktopRequestsListNewFilesOnceAndShowTheGrid)
{
    window_main w;
    QStackedWidget* stack = Form<QStackedWidget>(w, "stackedWidget");
    // The first request lists the file, makes its row current, turns to the grid page and shows
    // the grid 1 x 1.
    w.handleMessage("/a/one.wf");
    EXPECT_EQ(w.m_fileList, QStringList{"/a/one.wf"});
    EXPECT_EQ(w.fileRows()->m_curIndex, 0);
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_EQ(w.m_bVideoPage, 1);
    EXPECT_EQ(w.m_pVideoScreen->layoutSide(), 1);

    // Another layout, then a known file: no new row, its row current, the layout kept.
    w.handleMessage("/a/two.wf");
    // After the layout becomes 3, a repeated path adds no row. It only makes that row current and
    // keeps layout 3.
    w.switchScreenLayout(3);
    w.handleMessage("/a/one.wf");
    EXPECT_EQ(w.m_fileList, (QStringList{"/a/one.wf", "/a/two.wf"}));
    EXPECT_EQ(RowPaths(w), w.m_fileList);
    EXPECT_EQ(w.fileRows()->m_curIndex, 0);
    EXPECT_EQ(w.m_pVideoScreen->layoutSide(), 3);
    // Paths differing in case are different files.
    w.handleMessage("/a/ONE.wf");
    // Paths are compared case-sensitively, so "/a/ONE.wf" is a third entry, at index 2.
    EXPECT_EQ(w.m_fileList.size(), 3);
    EXPECT_EQ(w.fileRows()->m_curIndex, 2);
}

TEST(MainWindowFiles, DropsOnTheListTheGridAndTheWelcomePage)
{
    window_main w;
    QStackedWidget* stack = Form<QStackedWidget>(w, "stackedWidget");
    // The list made the row itself.
    w.fileRows()->addItem("/a/list.wf");
    // The list has already made the row, so DropFileAddToList only adds the path to m_fileList;
    // the final RowPaths check shows that no second row appears.
    w.DropFileAddToList("/a/list.wf");
    EXPECT_EQ(w.m_fileList, QStringList{"/a/list.wf"});
    // On a video window: listed, its row current, pages untouched.
    emit w.m_pVideoScreen->DropFileToVideoScreen("/a/screen.wf");
    // A file dropped on a video window is appended at index 1 and its row made current, but the
    // page stays at 0.
    EXPECT_EQ(w.m_fileList, (QStringList{"/a/list.wf", "/a/screen.wf"}));
    EXPECT_EQ(w.fileRows()->m_curIndex, 1);
    EXPECT_EQ(stack->currentIndex(), 0);
    // On the welcome page: listed when new, and the grid shows 1 x 1 whatever it showed.
    w.switchScreenLayout(2);
    // Starting from layout 2 on page 0, a welcome-page drop of a known path adds nothing. It makes
    // row 0 current, turns to the grid and sets it back to 1 x 1.
    stack->setCurrentIndex(0);
    emit Form<Widget_Welcome>(w, "page_1")->DropFileToWelcome("/a/list.wf");
    EXPECT_EQ(w.m_fileList.size(), 2);
    EXPECT_EQ(w.fileRows()->m_curIndex, 0);
    EXPECT_EQ(stack->currentIndex(), 1);
    EXPECT_EQ(w.m_pVideoScreen->layoutSide(), 1);
    EXPECT_EQ(RowPaths(w), w.m_fileList);
}

TEST(MainWindowFiles, DeletingAndClearingKeepTheListInStep)
{
    window_main w;
    for (const char* path : {"/a/0.wf", "/a/1.wf", "/a/2.wf", "/a/3.wf"})
        w.handleMessage(path);
    // Deleting row 1 through the row list also removes "/a/1.wf" from m_fileList.
    w.fileRows()->DeleteBtnClicked(1);
    EXPECT_EQ(w.m_fileList, (QStringList{"/a/0.wf", "/a/2.wf", "/a/3.wf"}));
    // Indices past either end are ignored.
    w.DeleteRecordFile(7);  // no such row
    w.DeleteRecordFile(-1);
    EXPECT_EQ(w.m_fileList.size(), 3);

    // The third video is made current and a file name is shown, so the test can see that clearing
    // resets both.
    w.m_pVideoScreen->setSelectedVideo(w.m_pVideoScreen->videos()[2]);
    Form<QLabel>(w, "label_2")->setText("2.wf");
    Button(w, "m_pBtnClearList")->click();
    // Clearing empties the list and the rows, returns to the welcome page, makes the first video
    // current and empties the name label.
    EXPECT_TRUE(w.m_fileList.isEmpty());
    EXPECT_TRUE(w.fileRows()->m_itemList.isEmpty());
    EXPECT_EQ(Form<QStackedWidget>(w, "stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(w.m_bVideoPage, 0);
    EXPECT_EQ(w.m_pVideoScreen->currentVideo(), w.m_pVideoScreen->videos()[0]);
    EXPECT_TRUE(Form<QLabel>(w, "label_2")->text().isEmpty());
    // The next request shows the grid 1 x 1 again.
    w.m_pVideoScreen->ChangeLayout(4);
    w.handleMessage("/a/9.wf");
    EXPECT_EQ(w.m_pVideoScreen->layoutSide(), 1);
}

TEST_F(Panels, OpenFilesListsNewOnesAndACancelNothing)
{
    window_main w;
    // Both answers contain y.avi, and it is listed only once.
    g_panelAnswer = QStringList{"/a/x.wf", "/a/y.avi"};
    Button(w, "m_pBtnOpenFile")->click();
    EXPECT_EQ(w.m_fileList, g_panelAnswer);
    g_panelAnswer = QStringList{"/a/y.avi", "/a/z.mp4"};
    Button(w, "m_pBtnOpenFile_2")->click();
    EXPECT_EQ(w.m_fileList, (QStringList{"/a/x.wf", "/a/y.avi", "/a/z.mp4"}));
    // A direct call with an empty answer, the cancel case, adds nothing.
    g_panelAnswer = QStringList{};  // cancelled
    w.OpenFileDialog();
    EXPECT_EQ(w.m_fileList.size(), 3);
    EXPECT_EQ(RowPaths(w), w.m_fileList);

    // The open menu's entries post the request and the panel runs afterwards.
    g_panelRuns = 0;
    // Triggering the open action only posts a QOpenDirEvent. The panel runs when posted events of
    // that type are delivered, so g_panelRuns is 0 before delivery and 1 after.
    g_panelAnswer = QStringList{"/a/w.264"};
    w.m_pActOpenFile->trigger();
    EXPECT_EQ(g_panelRuns, 0);
    QCoreApplication::sendPostedEvents(&w, QOpenDirEvent::kType);
    EXPECT_EQ(g_panelRuns, 1);
    EXPECT_TRUE(w.m_fileList.contains("/a/w.264"));
}

TEST_F(Panels, FolderScansTakeTheEditionsFilesOnly)
{
    wjkit::TempDir dir;
    const QString folder = QString::fromStdString(dir.path());
    // Every file is created empty, so only the names matter. The sub.mp4 folder and the inner.wf
    // inside it appear in no expected list, so neither that folder nor its contents are listed.
    for (const char* name : {"b.264", "a.wf", "clip.mp4.bak", "CLIP.MP4", "x.265", "y.Qyak", "z.PKF", "t.tf",
                             ".hidden.wf", "C.avi", "note.txt"}) {
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    QDir(folder).mkdir("sub.mp4");
    QFile inner(folder + "/sub.mp4/inner.wf");
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.close();

    struct Case {
        bool WJAppSettings::*edition;
        QStringList names;  // in the folder's order: by name, ignoring case
    };
    // The default case takes a.wf, b.264, C.avi and clip.mp4.bak. YAK drops a.wf and adds y.Qyak,
    // TIVAN adds t.tf, and PLONKATER adds z.PKF.
    const Case cases[] = {
        {nullptr, {"a.wf", "b.264", "C.avi", "clip.mp4.bak"}},
        {&WJAppSettings::m_bYAK, {"b.264", "C.avi", "clip.mp4.bak", "y.Qyak"}},
        {&WJAppSettings::m_bTIVAN, {"a.wf", "b.264", "C.avi", "clip.mp4.bak", "t.tf"}},
        {&WJAppSettings::m_bPLONKATER, {"a.wf", "b.264", "C.avi", "clip.mp4.bak", "z.PKF"}},
    };
    // Every case answers the folder panel with the temporary folder.
    g_panelAnswer = QStringList{folder};
    for (const Case& c : cases) {
        Edition edition(c.edition);
        window_main w;
        // The trigger only posts the request; sendPostedEvents then runs the panel and the scan
        // before the check.
        w.m_pActOpenFolder->trigger();
        QCoreApplication::sendPostedEvents(&w, QOpenDirEvent::kType);
        QStringList want;
        for (const QString& name : c.names)
            want << folder + "/" + name;
        EXPECT_EQ(w.m_fileList, want);
        // Scanning again lists nothing new; the welcome page's folder button scans too.
        Button(w, "m_pBtnOpenDir")->click();
        EXPECT_EQ(w.m_fileList, want);
        EXPECT_EQ(RowPaths(w), want);
    }
    // A cancelled panel, and a folder without a file of the edition, list nothing.
    window_main w;
    // A cancel, and then a folder path that does not exist, both leave the list empty.
    g_panelAnswer = QStringList{};
    w.OpenDirDialog();
    g_panelAnswer = QStringList{folder + "/sub.mp4/empty"};
    w.OpenDirDialog();
    EXPECT_TRUE(w.m_fileList.isEmpty());
}

// ---------------------------------------------------------------- play modes and states

TEST(MainWindowPlay, PlayModesAreStoredAndOneIsChecked)
{
    WJAppSettings* settings = WJAppSettings::instance();
    settings->PlayMode.setValue(3);
    window_main w;
    // The stored mode 3 is checked at start; it belongs to the fourth action.
    EXPECT_TRUE(w.m_pActModeListCircle->isChecked());
    EXPECT_FALSE(w.m_pActModeSingle->isChecked());
    QAction* const modes[] = {w.m_pActModeSingle, w.m_pActModeList, w.m_pActModeSingleCircle,
                              w.m_pActModeListCircle};
    // The indices follow the menu order, so triggering modes[mode] stores mode itself. Each
    // trigger leaves exactly one action checked.
    for (int mode : {1, 0, 2, 3}) {
        modes[mode]->trigger();
        EXPECT_EQ(settings->PlayMode.value(), mode);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(modes[k]->isChecked(), k == mode) << mode << " " << k;
    }
    // From the grid's menu; an unknown action's -1 is stored and changes no check.
    emit w.m_pVideoScreen->PlayModeChanged(1);
    // A mode chosen from the grid's menu is stored and checks the matching action.
    EXPECT_EQ(settings->PlayMode.value(), 1);
    EXPECT_TRUE(w.m_pActModeList->isChecked());
    emit w.m_pVideoScreen->PlayModeChanged(-1);
    // -1 is stored as given, and the check stays on list mode from the step before.
    EXPECT_EQ(settings->PlayMode.value(), -1);
    EXPECT_TRUE(w.m_pActModeList->isChecked());
}

TEST(MainWindowPlay, ButtonStatesAndSpeedTextsFollowThePlayMode)
{
    window_main w;
    // The order matters: enabled() reports names in this order and is compared with lists built
    // from it.
    const char* const controls[] = {"m_pBtnPlay",  "m_pBtnStop",       "m_pBtnFast",    "m_pBtnSlow",
                                    "m_pBtnSingleFrameFoward", "m_pBtnSingleFrameBack", "m_pBtnZoom",
                                    "m_pBtnFullScreen", "m_pBtnCapture", "m_pBtnRecord", "m_pBtnSound",
                                    "m_pSlTime"};
    auto enabled = [&] {
        QStringList on;
        for (const char* name : controls)
            if (Form<QWidget>(w, name)->isEnabled())
                on << name;
        return on;
    };
    QStringList all;
    for (const char* name : controls)
        all << name;
    QStringList pausedOn = all;  // recording stays usable: it can be seen and ended
    pausedOn.removeAll("m_pBtnStop");
    QStringList atSpeed = all;  // the play is silent: no sound switch
    atSpeed.removeAll("m_pBtnSound");
    QLabel* status = Form<QLabel>(w, "m_pLabStatus");
    QLabel* barStatus = w.m_pVideoScreen->controlBar()->m_pLabCBStatus;

    EXPECT_EQ(enabled(), QStringList{"m_pBtnPlay"});  // stopped at start
    struct Step {
        int code;
        QStringList on;
        const char* speed;  // on both speed labels
    };
    // In this table, codes 4 to 7 give 1/2, 1/4, 1/8 and 1/16, and codes 16 to 19 give x2, x4, x8
    // and x16. Code 1 clears the speed and enables everything. Code 3 keeps the last speed and
    // disables stop. Code 48 enables everything and keeps the speed. Codes 2 and the unknown 99
    // leave only play.
    const Step steps[] = {
        {1, all, ""},     {17, atSpeed, "x4"},    {5, atSpeed, "1/4"}, {3, pausedOn, "1/4"}, {48, all, "1/4"},
        {4, atSpeed, "1/2"}, {7, atSpeed, "1/16"}, {16, atSpeed, "x2"}, {19, atSpeed, "x16"}, {1, all, ""},
        {2, {"m_pBtnPlay"}, ""}, {99, {"m_pBtnPlay"}, ""}, {6, {"m_pBtnPlay"}, "1/8"}, {18, {"m_pBtnPlay"}, "x8"},
    };
    // Codes are applied in order, so each step starts from the state the previous one left. For
    // example, 3 after 5 still shows "1/4", and 6 after a stop sets "1/8" while only play stays
    // enabled.
    for (const Step& s : steps) {
        w.OnChangeBtnStatus(s.code);
        EXPECT_EQ(enabled(), s.on) << s.code;
        EXPECT_EQ(status->text(), s.speed) << s.code;
        // The bar's label is compared only on speed codes.
        if ((s.code >= 4 && s.code <= 7) || (s.code >= 16 && s.code <= 19)) {
            EXPECT_EQ(barStatus->text(), s.speed) << s.code;
        }
    }
}

TEST(MainWindowPlay, TimeReportsAndSliderReleaseShowInTheWindow)
{
    wjplayertest::UseNumberedLanguage();
    window_main w;
    QLabel* label = Form<QLabel>(w, "label");
    QLabel* name = Form<QLabel>(w, "label_2");
    label->setText("#26");
    name->setText("x.wf");
    // The arguments are the current time, the total time and the slider position; 3333 lands on
    // the slider as given, and the playing caption is kept.
    w.ResetPlayInfo("00:00:03", "00:00:09", 3333, 0);
    EXPECT_EQ(Form<QLabel>(w, "m_pLabCurrentTime")->text(), "00:00:03");
    EXPECT_EQ(Form<QLabel>(w, "m_pLabTotalTime")->text(), "00:00:09");
    EXPECT_EQ(Form<Slider>(w, "m_pSlTime")->value(), 3333);
    EXPECT_EQ(label->text(), "#26");
    w.ResetPlayInfo("00:00:00", "00:00:00", 0, 0);  // a stop's report: the idle texts
    // An all-zero report puts back the idle caption, ID 1, and clears the file name.
    EXPECT_EQ(label->text(), "#1");
    EXPECT_TRUE(name->text().isEmpty());
    Form<QLabel>(w, "m_pLabStatus")->setText("x4");
    w.videoSliderReleased();  // a seek keeps the speed
    EXPECT_EQ(Form<QLabel>(w, "m_pLabStatus")->text(), "x4");
}

TEST(MainWindowPlay, TheFullScreenBarShowsTheSpeedThePlayHasNow)
{
    window_main w;
    w.switchScreenLayout(1);
    QLabel* status = Form<QLabel>(w, "m_pLabStatus");
    QLabel* barStatus = w.m_pVideoScreen->controlBar()->m_pLabCBStatus;
    struct Case {
        std::vector<int> codes;  // outside full screen, in order
        const char* speed;       // then shown on both labels in full screen
    };
    // Each case runs its codes outside full screen. The last speed code holds until a play (1) or
    // stop (2) clears it: {19,17} ends at x4, {6,48} keeps 1/8 because 48 keeps the speed, and
    // {5,3,1} ends empty.
    const Case cases[] = {
        {{18, 1}, ""}, {{6, 48}, "1/8"}, {{16, 2}, ""}, {{19, 17}, "x4"}, {{5, 3, 1}, ""},
    };
    for (const Case& c : cases) {
        for (int code : c.codes)
            w.OnChangeBtnStatus(code);
        EXPECT_EQ(status->text(), c.speed) << c.codes.front();
        // Each call toggles full screen. isWindow shows that the grid has become a window of its
        // own, and the second call brings it back before the next case.
        w.OnBtnFullScreenClicked();
        ASSERT_TRUE(w.m_pVideoScreen->isWindow());
        EXPECT_EQ(barStatus->text(), c.speed) << c.codes.front();
        w.OnBtnFullScreenClicked();
        ASSERT_FALSE(w.m_pVideoScreen->isWindow());
    }
}

TEST(MainWindowPlay, SoundButtonTogglesTheCurrentWindowsSwitch)
{
    window_main w;
    QToolButton* sound = Button(w, "m_pBtnSound");
    Widget_ControlBar* bar = w.m_pVideoScreen->controlBar();
    PreviewVideoFrame* current = w.m_pVideoScreen->currentVideo();
    // Code 1 enables the sound button; the current window starts with sound off.
    w.OnChangeBtnStatus(1);
    ASSERT_FALSE(current->soundWanted());
    sound->click();
    // One click turns the switch on, and both the window's and the bar's buttons show the on
    // picture. The volume slider is usable only while sound is on.
    EXPECT_TRUE(current->soundWanted());
    EXPECT_EQ(sound->styleSheet(), "background-image:url(:/icons/gray1/sound_on.png)");
    EXPECT_EQ(bar->m_pBtnCBSound->styleSheet(), "background-image:url(:/icons/gray1/sound_on.png)");
    EXPECT_TRUE(Form<Slider>(w, "m_pSlSound")->isEnabled());
    EXPECT_TRUE(w.m_pVideoScreen->m_pActSound->isChecked());
    // The control bar's button and the grid's action toggle the same switch.
    bar->m_pBtnCBSound->click();
    // Turned off again from the bar, the sound leaves both volume sliders disabled.
    EXPECT_FALSE(current->soundWanted());
    EXPECT_EQ(sound->styleSheet(), "background-image:url(:/icons/gray1/sound_off.png)");
    EXPECT_FALSE(Form<Slider>(w, "m_pSlSound")->isEnabled());
    EXPECT_FALSE(bar->m_pSlCBSound->isEnabled());
    w.m_pVideoScreen->m_pActSound->trigger();
    EXPECT_TRUE(current->soundWanted());
    // The volume slider sets the current window's volume.
    Form<Slider>(w, "m_pSlSound")->setValue(42);
    // Only the current window's volume changes.
    EXPECT_EQ(current->volume(), 42);
    // Fast and slow turn the sound button off until the next play or pause.
    w.Fast();
    EXPECT_FALSE(sound->isEnabled());
    // A pause, code 3, enables the sound button again.
    w.OnChangeBtnStatus(3);
    EXPECT_TRUE(sound->isEnabled());
}

TEST(MainWindowPlay, ChoosingAnotherWindowInFullScreenKeepsEachVolume)
{
    window_main w;
    // Layout 2 gives at least two videos, and each gets its own volume from the slider while it is
    // selected.
    w.switchScreenLayout(2);
    const auto& videos = w.m_pVideoScreen->videos();
    w.m_pVideoScreen->setSelectedVideo(videos[1]);
    Form<Slider>(w, "m_pSlSound")->setValue(70);
    w.m_pVideoScreen->setSelectedVideo(videos[0]);
    Form<Slider>(w, "m_pSlSound")->setValue(30);
    ASSERT_EQ(videos[0]->volume(), 30);
    ASSERT_EQ(videos[1]->volume(), 70);
    Widget_ControlBar* bar = w.m_pVideoScreen->controlBar();

    w.OnBtnFullScreenClicked();
    ASSERT_TRUE(w.m_pVideoScreen->isWindow());
    w.m_pVideoScreen->setSelectedVideo(videos[1]);
    // Selecting another video in full screen leaves both volumes as they were and shows the
    // selected one's 70 on both sliders.
    EXPECT_EQ(videos[1]->volume(), 70);
    EXPECT_EQ(videos[0]->volume(), 30);
    EXPECT_EQ(bar->m_pSlCBSound->value(), 70);
    EXPECT_EQ(Form<Slider>(w, "m_pSlSound")->value(), 70);
    // In full screen the control bar drives the volume and the states.
    bar->m_pSlCBSound->setValue(55);
    // The bar's 55 reaches video 1 only.
    EXPECT_EQ(videos[1]->volume(), 55);
    // After a stop (2), the bar has play enabled and stop disabled. After a pause (3), stop stays
    // disabled and fast is enabled, as in the window.
    w.OnChangeBtnStatus(2);
    EXPECT_TRUE(bar->m_pBtnCBPlay->isEnabled());
    EXPECT_FALSE(bar->m_pBtnCBStop->isEnabled());
    w.OnChangeBtnStatus(3);
    EXPECT_FALSE(bar->m_pBtnCBStop->isEnabled());
    EXPECT_TRUE(bar->m_pBtnCBFast->isEnabled());
    // In full screen, the report also reaches the bar's time slider and its two time labels.
    w.ResetPlayInfo("00:00:01", "00:00:02", 5000, 0);
    EXPECT_EQ(bar->m_pSlCBTime->value(), 5000);
    EXPECT_EQ(bar->label->text(), "00:00:01");
    EXPECT_EQ(bar->label_2->text(), "00:00:02");
    w.OnBtnFullScreenClicked();
    EXPECT_FALSE(w.m_pVideoScreen->isWindow());
    // Leaving full screen puts the grid back as the stack's current page.
    EXPECT_EQ(Form<QStackedWidget>(w, "stackedWidget")->currentWidget(), w.m_pVideoScreen);
}

TEST(MainWindowPlay, ControlBarAndButtonsReachTheirSlots)
{
    window_main w;
    Widget_ControlBar* bar = w.m_pVideoScreen->controlBar();
    // Each control-bar widget acts as its twin in the window.
    const std::pair<QAbstractButton*, const char*> twins[] = {
        {bar->m_pBtnCBPlay, "m_pBtnPlay"},         {bar->m_pBtnCBStop, "m_pBtnStop"},
        {bar->m_pBtnCBFast, "m_pBtnFast"},         {bar->m_pBtnCBSlow, "m_pBtnSlow"},
        {bar->m_pBtnCBSingleFoward, "m_pBtnSingleFrameFoward"},
        {bar->m_pBtnCBSingleBack, "m_pBtnSingleFrameBack"},
    };
    // A QSignalSpy on the window's twin counts clicked(). Emitting the bar's signal once must make
    // the twin emit exactly once.
    for (const auto& t : twins) {
        QSignalSpy twin(w.formObject(t.second), SIGNAL(clicked()));
        emit t.first->clicked();
        EXPECT_EQ(twin.count(), 1) << t.second;
    }
    // The bar's time slider passes its pressed and released signals on to the window's slider in
    // the same way.
    QSignalSpy pressed(w.formObject("m_pSlTime"), SIGNAL(mySliderPressed()));
    QSignalSpy released(w.formObject("m_pSlTime"), SIGNAL(mySliderReleased()));
    emit bar->m_pSlCBTime->mySliderPressed();
    emit bar->m_pSlCBTime->mySliderReleased();
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);

    // A stop press is the user's.
    bar->m_pBtnCBStop->click();
    EXPECT_TRUE(w.m_bUserStopped);
    // Search pane, file pane.
    QWidget* search = Form<QWidget>(w, "m_pSearchWidget");
    // Each click toggles the search pane; it is left open before the file pane is hidden.
    Button(w, "m_pBtnSearch")->click();
    EXPECT_FALSE(search->isHidden());
    Button(w, "m_pBtnSearch")->click();
    EXPECT_TRUE(search->isHidden());
    Button(w, "m_pBtnSearch")->click();
    Button(w, "m_pBtnHideFile")->click();
    EXPECT_TRUE(Form<QWidget>(w, "m_pScrollArea")->isHidden());
    EXPECT_TRUE(Form<QWidget>(w, "m_pFrameLeft")->isHidden());
    // Hiding the file pane also hides an open search pane, and showing the file pane again leaves
    // search hidden.
    EXPECT_TRUE(search->isHidden());
    EXPECT_EQ(Button(w, "m_pBtnHideFile")->styleSheet(), "background-image:url(:/icons/gray1/hide.png);");
    // Hiding starts the 20 ms single-shot show timer, and the wait sees it stop.
    EXPECT_TRUE(w.m_pShowTimer->isActive());
    EXPECT_TRUE(wjkit::QtWaitUntil([&] { return !w.m_pShowTimer->isActive(); }));
    Button(w, "m_pBtnHideFile")->click();
    EXPECT_FALSE(Form<QWidget>(w, "m_pScrollArea")->isHidden());
    EXPECT_FALSE(Form<QWidget>(w, "m_pFrameLeft")->isHidden());
    EXPECT_TRUE(search->isHidden());
    EXPECT_EQ(Button(w, "m_pBtnHideFile")->styleSheet(), "background-image:url(:/icons/gray1/show.png);");
    // Searching shows the matching rows.
    w.handleMessage("/a/apple.wf");
    w.handleMessage("/a/pear.wf");
    // "PEA" matches pear.wf, so matching ignores case, and the apple row is hidden.
    Form<QLineEdit>(w, "m_pEdtSearch")->setText("PEA");
    EXPECT_TRUE(w.fileRows()->m_itemList.at(0)->isHidden());
    EXPECT_FALSE(w.fileRows()->m_itemList.at(1)->isHidden());

    // The layout menu: placed against the button, and its choice shows that grid.
    w.show();
    // The window is shown first, so the menu can be placed by global coordinates.
    Button(w, "m_pBtnChangeLayout")->click();
    const QPoint button = Form<QWidget>(w, "m_pBtnChangeLayout")->mapToGlobal(QPoint(0, 0));
    // The 250 x 60 menu is placed with its bottom-right corner at the button's top-left. A button
    // at (900, 540) would give a menu at (650, 480).
    EXPECT_EQ(w.m_pLayoutMenu->geometry(), QRect(button.x() - 250, button.y() - 60, 250, 60));
    EXPECT_TRUE(w.m_pLayoutMenu->isVisible());
    // Choosing index 3 hides the menu, sets layout 3 and turns to the grid.
    emit w.m_pLayoutMenu->currentIndexChanged(3);
    EXPECT_FALSE(w.m_pLayoutMenu->isVisible());
    EXPECT_EQ(w.m_pVideoScreen->layoutSide(), 3);
    EXPECT_EQ(Form<QStackedWidget>(w, "stackedWidget")->currentIndex(), 1);
    // Play with no current row does nothing.
    w.fileRows()->m_curIndex = -1;
    // With no current row, play does nothing and page 0 stays.
    Form<QStackedWidget>(w, "stackedWidget")->setCurrentIndex(0);
    w.PlayOrPause();
    EXPECT_EQ(Form<QStackedWidget>(w, "stackedWidget")->currentIndex(), 0);
}

// ---------------------------------------------------------------- staying on top

TEST(MainWindowOnTop, AskedOfTheWindowManagerNeverThroughQtFlags)
{
    WJAppSettings* settings = WJAppSettings::instance();
    for (int stored : {0, 1, 2}) {
        settings->WindowFlag.setValue(stored);
        window_main w;
        // Only a stored 2 puts the window on top at start, and m_nWindowFlag takes the stored
        // value.
        EXPECT_EQ(StaysOnTop(&w), stored == 2) << stored;
        EXPECT_EQ(w.m_nWindowFlag, stored);
    }
    settings->WindowFlag.setValue(0);
    settings->PlayMode.setValue(0);
    window_main w;
    QToolButton* stick = Button(w, "m_pBtnTopOrNot");
    // The stay-on-top button counts 0, 1, 2, 0 and shows its picture.
    struct Click {
        int stored;
        bool onTop;
        const char* picture;
    };
    // Starting from 0, clicks count 1, 2, 0. Only 2 keeps the window on top, and the picture is
    // "stick" followed by the count.
    const Click clicks[] = {{1, false, "stick1"}, {2, true, "stick2"}, {0, false, "stick0"}};
    for (const Click& c : clicks) {
        stick->click();
        EXPECT_EQ(settings->WindowFlag.value(), c.stored);
        EXPECT_EQ(w.m_nWindowFlag, c.stored);
        EXPECT_EQ(StaysOnTop(&w), c.onTop) << c.stored;
        EXPECT_EQ(stick->styleSheet(), QString("background-image:url(:/icons/gray1/%1.png)").arg(c.picture));
    }
    // With 0: on top while something plays, and after the last stops unless
    // a circling mode goes on by itself.
    w.OnNoVideoIsPlaying(1);
    // With stored 0, a playing window is put on top and the play timer runs.
    EXPECT_TRUE(StaysOnTop(&w));
    EXPECT_TRUE(w.m_pPlayTimer->isActive());
    w.OnNoVideoIsPlaying(0);
    EXPECT_FALSE(StaysOnTop(&w));
    EXPECT_FALSE(w.m_pPlayTimer->isActive());
    // In mode 2 the window stays on top after the last play stops; a stop by the user ends that.
    settings->PlayMode.setValue(2);
    w.OnNoVideoIsPlaying(1);
    w.OnNoVideoIsPlaying(0);
    EXPECT_TRUE(StaysOnTop(&w));
    w.Stop();  // the user's stop
    w.OnNoVideoIsPlaying(0);
    EXPECT_FALSE(StaysOnTop(&w));
    // From the grid's stay-on-top menu.
    w.m_pVideoScreen->OnMenuStickTriggered(w.m_pVideoScreen->m_pActStick2);
    // The grid menu's stick2 action sets the flag to 2.
    EXPECT_TRUE(StaysOnTop(&w));
    EXPECT_EQ(w.m_nWindowFlag, 2);
    // A stored value outside 0 to 2 is counted up and changes nothing else.
    settings->WindowFlag.setValue(7);
    // The refresh reads 7 back in, and the click adds one to reach 8. The on-top state and the
    // stick2 picture stay as they were under 2.
    w.refreshSettingsResponse();
    stick->click();
    EXPECT_EQ(settings->WindowFlag.value(), 8);
    EXPECT_EQ(w.m_nWindowFlag, 8);
    EXPECT_TRUE(StaysOnTop(&w));
    EXPECT_EQ(stick->styleSheet(), "background-image:url(:/icons/gray1/stick2.png)");
    // Through all of these steps, the Qt hint is never set.
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
}

// ---------------------------------------------------------------- moving and resizing

TEST(MainWindowFrame, OnlyTheBottomRightCornerResizes)
{
    window_main w;
    // 1000 x 600 at (0, 0). Presses are given in window coordinates and made global through
    // origin.
    w.setGeometry(0, 0, 1000, 600);
    w.show();
    const QPoint origin = w.mapToGlobal(QPoint(0, 0));
    struct Drag {
        QPoint press;  // local
        int zone;
        QSize size;  // after moving by (+30, +20)
    };
    // Presses near the right edge, the bottom edge, the top-left corner and the middle record
    // their zones but leave the size as it is. Only the bottom-right press, zone 33, resizes:
    // moving by (+30, +20) gives 1030 x 620.
    const Drag drags[] = {
        {{995, 300}, 23, {1000, 600}}, {{500, 595}, 32, {1000, 600}}, {{5, 5}, 11, {1000, 600}},
        {{500, 300}, 22, {1000, 600}}, {{995, 595}, 33, {1030, 620}},
    };
    for (const Drag& d : drags) {
        const QPoint at = origin + d.press;
        EXPECT_TRUE(SendMouse(&w, QEvent::MouseButtonPress, Qt::LeftButton, at));
        EXPECT_EQ(w.m_nResizeZone, d.zone);
        // A left press sets m_bResizing in every zone, even the middle one. The release clears it,
        // and the position stays at (0, 0).
        EXPECT_TRUE(w.m_bResizing);
        EXPECT_TRUE(SendMouse(&w, QEvent::MouseMove, Qt::LeftButton, at + QPoint(20, 10)));
        EXPECT_TRUE(SendMouse(&w, QEvent::MouseButtonRelease, Qt::LeftButton, at + QPoint(30, 20)));
        EXPECT_FALSE(w.m_bResizing);
        EXPECT_EQ(w.size(), d.size) << d.zone;
        EXPECT_EQ(w.pos(), QPoint(0, 0));
    }
    // Not below the minimum size; a right press is not the window's.
    const QPoint corner = origin + QPoint(1025, 615);
    // From 1030 x 620, a drag by (-500, -500) would give 530 x 120, but the window stops at its
    // minimum of 959 x 581.
    SendMouse(&w, QEvent::MouseButtonPress, Qt::LeftButton, corner);
    SendMouse(&w, QEvent::MouseButtonRelease, Qt::LeftButton, corner - QPoint(500, 500));
    EXPECT_EQ(w.size(), QSize(959, 581));
    // SendMouse reports the right-button press as not accepted.
    EXPECT_FALSE(SendMouse(&w, QEvent::MouseButtonPress, Qt::RightButton, corner));
    EXPECT_FALSE(w.m_bResizing);
    // The cursor tells where resizing starts.
    SendMouse(&w, QEvent::MouseMove, Qt::NoButton, origin + QPoint(955, 578));
    // (955, 578) in a 959 x 581 window is 4 pixels from the right and 3 from the bottom, which
    // still counts as the resizing corner.
    EXPECT_EQ(w.cursor().shape(), Qt::SizeFDiagCursor);
    SendMouse(&w, QEvent::MouseMove, Qt::NoButton, origin + QPoint(400, 300));
    EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
}

TEST(MainWindowFrame, MovesStayOnTheScreenAndMaximizeRestores)
{
    window_main w;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Move {
        QPoint from;
        QPoint delta;
        QPoint to;
    };
    // A move adds the delta to the position. The top edge is held at 0, so (100, 20) moved by -50
    // ends at y 0, while x may go negative, to -300. Far moves stop at the available area's right
    // and bottom minus 3.
    const Move moves[] = {
        {{100, 100}, {20, -30}, {120, 70}},
        {{100, 20}, {0, -50}, {100, 0}},
        {{100, 100}, {-400, 0}, {-300, 100}},
        {{100, 100}, {5000, 5000}, {area.right() - 3, area.bottom() - 3}},
        {{100, 100}, {area.width(), -500}, {area.right() - 3, 0}},
    };
    for (const Move& m : moves) {
        w.move(m.from);
        // The title bar asks for each move through moveWindowRequest, passing only the delta.
        emit Form<Widget_TitleBar>(w, "m_pTitleBar")->moveWindowRequest(m.delta);
        EXPECT_EQ(w.pos(), m.to) << m.delta.x() << "," << m.delta.y();
    }
    w.setGeometry(40, 50, 980, 600);
    const QRect normal = w.geometry();
    // Maximizing saves the normal geometry and places the window at the available area's top-left.
    Form<Widget_TitleBar>(w, "m_pTitleBar")->m_pBtnMax->click();
    EXPECT_TRUE(w.m_bWindowMax);
    EXPECT_EQ(w.m_normalGeometry, normal);
    EXPECT_EQ(w.geometry().topLeft(), area.topLeft());
    w.MoveWindow(QPoint(10, 10));  // maximized: stays
    EXPECT_EQ(w.geometry().topLeft(), area.topLeft());
    // The title bar's request restores the saved geometry exactly.
    emit Form<Widget_TitleBar>(w, "m_pTitleBar")->maxWindowRequest();
    EXPECT_FALSE(w.m_bWindowMax);
    EXPECT_EQ(w.geometry(), normal);
}

}  // namespace
