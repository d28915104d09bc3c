// The whole main window with real playback on the virtual display: a row's
// double-click plays it, the play controls and the slider act on the current
// video window, snapshots and recordings are written, several windows play
// the list, the list modes go on at the end of a file, deleting and clearing
// stop the windows of the files, and closing the window ends every play.
#include <gtest/gtest.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <iostream>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QToolButton>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "FileInfoFrame.h"
#include "FileSearch.h"
#include "OpenPanel.h"
#include "PreviewVideoFrame.h"
#include "QWJAdapter.h"
#include "RecordFileItems.h"
#include "RerunInChild.h"
#include "Slider.h"
#include "StartupLanguage.h"
#include "StayOnTop.h"
#include "VideoScreen.h"
#include "VideoTestEnv.h"
#include "WJAppSettings.h"
#include "WJVideoScreen.h"
#include "Widget_ControlBar.h"
#include "Widget_LayoutMenu.h"
#include "Widget_Popup.h"
#include "Widget_Record_Item_TitleBar.h"
#include "XmlLanguage.h"
#include "window_main.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using namespace wjplayertest;

QStringList g_chosenFiles;
QStringList ChosenFiles(const OpenPanel&) { return g_chosenFiles; }

// A file under `root` whose path is `length` bytes long, longer than the
// system lets a call name it: each folder (of 200 letters) is made and
// entered from the one before it. Empty when it could not be made.
QString MakeDeepFile(const QString& root, int length)
{
    int dir = open(QFile::encodeName(root).constData(), O_DIRECTORY | O_RDONLY);
    QByteArray path = QFile::encodeName(root);
    while (dir >= 0 && length - path.size() - 1 > 220) {
        const QByteArray name(200, 'd');
        mkdirat(dir, name.constData(), 0700);
        const int next = openat(dir, name.constData(), O_DIRECTORY | O_RDONLY);
        close(dir);
        dir = next;
        path += "/" + name;
    }
    if (dir < 0)
        return QString();
    const QByteArray name = QByteArray(length - path.size() - 1 - 3, 'f') + ".wf";
    const int file = openat(dir, name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    const bool written = file >= 0 && write(file, "x", 1) == 1;
    if (file >= 0)
        close(file);
    close(dir);
    return written ? QFile::decodeName(path + "/" + name) : QString();
}

// Removes `name` in the folder `parent` with all it holds, at any depth.
void RemoveDeep(int parent, const char* name)
{
    const int fd = openat(parent, name, O_DIRECTORY | O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        unlinkat(parent, name, 0);
        return;
    }
    if (DIR* d = fdopendir(fd)) {
        while (dirent* entry = readdir(d))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                RemoveDeep(fd, entry->d_name);
        closedir(d);
    } else {
        close(fd);
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

class MainWindowOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb" || !screen_.Ok())
            GTEST_SKIP() << "no virtual display";
        previousPanel_ = OpenPanel::s_run;
        OpenPanel::s_run = &ChosenFiles;
        UseNumberedLanguage();
    }
    void TearDown() override
    {
        if (previousPanel_)
            OpenPanel::s_run = previousPanel_;
        if (w_)
            w_->close();
        w_.reset();
        QWJAdapterRelease();
    }

    // The shown window with the files listed through the open panel.
    window_main* Window(const QStringList& files)
    {
        w_.reset(new window_main());
        w_->move(0, 0);
        w_->show();
        EXPECT_TRUE(WaitUntil([&] { return w_->windowHandle() && w_->windowHandle()->isExposed(); }));
        // A round trip to the display: from here on it sees the requests to the window manager.
        int rgb[3];
        screen_.Pixel(w_.get(), 0, 0, rgb);
        g_chosenFiles = files;
        Button("m_pBtnOpenFile")->click();
        EXPECT_EQ(w_->m_fileList, files);
        // Rows made in a shown list appear once the events are delivered.
        EXPECT_TRUE(WaitUntil([&] {
            for (const QWidget* row : w_->fileRows()->m_itemList)
                if (!row->isVisible())
                    return false;
            return true;
        }));
        return w_.get();
    }
    QToolButton* Button(const char* name) const { return qobject_cast<QToolButton*>(w_->formObject(name)); }
    QString Text(const char* label) const { return qobject_cast<QLabel*>(w_->formObject(label))->text(); }
    WJVideoScreen* Grid() const { return w_->m_pVideoScreen; }
    PreviewVideoFrame* Video(int i) const { return Grid()->videos()[static_cast<size_t>(i)]; }
    static const QWidget* Surface(const PreviewVideoFrame* v) { return v->surface(); }
    static unsigned long long Played(const PreviewVideoFrame* v)
    {
        return QWJAdapterGetCurPlayedTime(v->playHandle(), static_cast<unsigned long>(v->playPort()), 256, 0);
    }
    // The enabled ones of the window's play buttons, by form name.
    QStringList EnabledControls() const
    {
        QStringList on;
        for (const char* name : {"m_pBtnPlay", "m_pBtnStop", "m_pBtnFast", "m_pBtnSlow", "m_pBtnSingleFrameFoward",
                                 "m_pBtnCapture", "m_pBtnRecord", "m_pBtnSound"})
            if (Button(name)->isEnabled())
                on << name;
        return on;
    }
    // Takes the grid into full screen with the main window's button, or out
    // of it as the grid's own switch does, and waits until it is there (in
    // full screen, shown on the display).
    void FullScreen(bool on)
    {
        if (Grid()->isWindow() != on) {
            if (on)
                Button("m_pBtnFullScreen")->click();
            else
                Grid()->EnterFullScreen();
        }
        ASSERT_TRUE(WaitUntil([&] { return Grid()->isWindow() == on && (!on || Grid()->windowHandle()->isExposed()); }));
    }
    // Plays a row in window 0 of the shown window, as a double-click does.
    PreviewVideoFrame* PlayRow(int row)
    {
        DoubleClickRow(row);
        return Video(0);
    }
    void DoubleClickRow(int row)
    {
        // As the window system delivers one: a click, then the double-click.
        QWidget* item = w_->fileRows()->m_itemList.at(row);
        const QPoint at(20, item->height() / 2);
        QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(item, Qt::LeftButton, Qt::NoModifier, at);
    }
    // The texts of the notices on show.
    static QStringList Notices()
    {
        QStringList texts;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* popup = qobject_cast<Widget_Popup*>(top))
                if (popup->isVisible())
                    texts << popup->findChild<QLabel*>()->text();
        return texts;
    }
    static void CloseNotices()
    {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* popup = qobject_cast<Widget_Popup*>(top))
                popup->closeResponse();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A file dropped from the desktop onto a widget.
    static void DropFile(QWidget* target, const QString& path)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }
    // The quadrants of the "quads" picture on a window's surface.
    bool ShowsQuads(const PreviewVideoFrame* v) const { return screen_.WaitQuadrants(Surface(v), {0, 1, 2}); }
    // The ramp (wjkit::RampFrames): the place in its group of 25 of the
    // picture played at a time, and of the picture the screen shows in a
    // window (the nearest grey).
    static int RampPlace(unsigned long long time) { return static_cast<int>((time - kT0) / 40000 % 25); }
    int RampPlaceOnScreen(const PreviewVideoFrame* v) const
    {
        const QWidget* s = Surface(v);
        int c[3];
        screen_.Pixel(s, s->width() / 2, s->height() / 2, c);
        int best = -1, distance = 256;
        for (int n = 0; n < 25; ++n) {
            const int grey = static_cast<int>(((20 + 8 * n) - 16) * 255.0 / 219.0 + 0.5);
            if (std::abs(c[1] - grey) < distance) {
                distance = std::abs(c[1] - grey);
                best = n;
            }
        }
        return best;
    }

    VirtualDisplay screen_;
    OpenPanel::Runner previousPanel_ = nullptr;
    std::unique_ptr<window_main> w_;
};

TEST_F(MainWindowOnDisplay, ARowsDoubleClickPlaysItAndTheControlsActOnIt)
{
    const QString quads = MakeRecording("quads.wf", "quads.h264", 150);
    window_main* w = Window({quads});
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(v->isPlaying());
    EXPECT_EQ(qobject_cast<QStackedWidget*>(w->formObject("stackedWidget"))->currentIndex(), 1);
    EXPECT_EQ(Grid()->layoutSide(), 1);
    EXPECT_TRUE(ShowsQuads(v));
    EXPECT_EQ(Text("label"), "#26");
    EXPECT_EQ(Text("label_2"), "quads.wf");
    EXPECT_EQ(Button("m_pBtnPlay")->styleSheet(), "background-image:url(:/icons/gray1/pause.png)");
    EXPECT_EQ(EnabledControls().size(), 8);
    // Something plays: the window manager is asked to keep the window on top.
    EXPECT_TRUE(StaysOnTop(w));
    EXPECT_TRUE(screen_.ReceivedAboveRequest(static_cast<unsigned long>(w->winId())));
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // The tick writes the played time into the row and the time labels.
    Widget_Record_Item_TitleBar* row = w->fileRows()->m_itemList.at(0);
    EXPECT_TRUE(WaitUntil([&] { return row->m_playTimes.size() == 1 && Text("m_pLabCurrentTime") != "00:00:00"; }));
    EXPECT_EQ(Text("m_pLabTotalTime"), "00:00:05");

    // Pause: the picture frozen, stop off; a recording can still be begun
    // or ended.
    Button("m_pBtnPlay")->click();
    EXPECT_TRUE(v->isPaused());
    EXPECT_EQ(Button("m_pBtnPlay")->styleSheet(), "background-image:url(:/icons/gray1/play.png)");
    EXPECT_FALSE(Button("m_pBtnStop")->isEnabled());
    EXPECT_TRUE(Button("m_pBtnRecord")->isEnabled());
    const unsigned long long paused = Settled([&] { return Played(v); });
    Button("m_pBtnSingleFrameFoward")->click();
    EXPECT_EQ(v->playMode(), 48);
    EXPECT_TRUE(WaitUntil([&] { return Played(v) == paused + 40000; }));
    EXPECT_TRUE(Button("m_pBtnStop")->isEnabled());

    // Play again, then the speeds with their texts.
    Button("m_pBtnPlay")->click();
    EXPECT_EQ(v->playMode(), 1);
    EXPECT_EQ(Button("m_pBtnPlay")->styleSheet(), "background-image:url(:/icons/gray1/pause.png)");
    struct Speed {
        const char* button;
        int mode;
        const char* text;
    };
    const Speed speeds[] = {{"m_pBtnFast", 16, "x2"}, {"m_pBtnFast", 17, "x4"}, {"m_pBtnSlow", 16, "x2"},
                            {"m_pBtnSlow", 4, "1/2"}, {"m_pBtnSlow", 5, "1/4"}};
    for (const Speed& s : speeds) {
        Button(s.button)->click();
        EXPECT_EQ(v->playMode(), s.mode);
        EXPECT_EQ(QWJAdapterGetPlayMode(v->playHandle(), static_cast<unsigned long>(v->playPort()), 0, 0), s.mode);
        EXPECT_EQ(Text("m_pLabStatus"), s.text);
        EXPECT_FALSE(Button("m_pBtnSound")->isEnabled());
    }

    // The time slider: pressed and released half way seeks to the middle at the speed it had.
    Slider* slider = qobject_cast<Slider*>(w->formObject("m_pSlTime"));
    const QPoint middle(slider->width() / 2, slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, middle);
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, middle);
    EXPECT_EQ(v->playMode(), 5);
    EXPECT_EQ(QWJAdapterGetPlayMode(v->playHandle(), static_cast<unsigned long>(v->playPort()), 0, 0), 5);
    EXPECT_EQ(Text("m_pLabStatus"), "1/4");
    EXPECT_TRUE(WaitUntil([&] { return Played(v) >= kT0 + 1900000 && Played(v) < kT0 + 4000000; }));
    // A picture after the one the seek found: the play shows pictures again.
    const unsigned long long landed = Played(v);
    EXPECT_TRUE(WaitUntil([&] { return Played(v) > landed; }));

    // Snapshot and recording buttons write their files.
    const QDir pictures(WJAppSettings::instance()->PicturePath.value() + "/" +
                        QDate::currentDate().toString("yyyyMMdd"));
    Button("m_pBtnCapture")->click();
    EXPECT_TRUE(WaitUntil([&] { return !pictures.entryList({"quads_512_*.png"}).isEmpty(); }));
    Button("m_pBtnRecord")->click();
    ASSERT_TRUE(v->isRecording());
    EXPECT_TRUE(Button("m_pBtnRecord")->isChecked());
    const unsigned long long from = Played(v);
    WaitUntil([&] { return Played(v) > from + 1000000; });
    Button("m_pBtnRecord")->click();
    EXPECT_FALSE(v->isRecording());
    EXPECT_FALSE(Button("m_pBtnRecord")->isChecked());
    const QDir videos(WJAppSettings::instance()->VideoPath.value() + "/" +
                      FileSearch::changeQuint64ToTime(kT0).toString("yyyyMMdd"));
    const QStringList recorded = videos.entryList({"quads_1025_*.wf"});
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_GT(QFileInfo(videos.filePath(recorded.front())).size(), 1000);

    // Stop: nothing plays, only play is offered, the idle texts, no longer on top.
    Button("m_pBtnStop")->click();
    EXPECT_EQ(v->playHandle(), nullptr);
    EXPECT_EQ(EnabledControls(), QStringList{"m_pBtnPlay"});
    EXPECT_EQ(Text("label"), "#1");
    EXPECT_TRUE(Text("label_2").isEmpty());
    EXPECT_FALSE(w->m_pPlayTimer->isActive());
    EXPECT_FALSE(StaysOnTop(w));
    EXPECT_TRUE(row->m_playTimes.isEmpty());
}

TEST_F(MainWindowOnDisplay, TheButtonsShowWhatThePlayDoesThroughSeeksStepsAndSpeeds)
{
    // Two minutes: no end of file while the steps below run.
    const QString looped = MakeLoopedRecording("states.wf", "quads.h264", 20);
    window_main* w = Window({looped});
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(v->isPlaying());
    Slider* slider = qobject_cast<Slider*>(w->formObject("m_pSlTime"));
    auto seek = [&](double where) {
        const QPoint at(static_cast<int>(slider->width() * where), slider->height() / 2);
        QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    };
    auto engineMode = [&] {
        return QWJAdapterGetPlayMode(v->playHandle(), static_cast<unsigned long>(v->playPort()), 0, 0);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool plays;       // the window plays (else it is paused)
        int engine;       // the play's mode
        const char* speed;
    };
    const Step steps[] = {
        {"pause", [&] { Button("m_pBtnPlay")->click(); }, false, 3, ""},
        {"seek while paused", [&] { seek(0.5); }, false, 3, ""},
        {"play", [&] { Button("m_pBtnPlay")->click(); }, true, 1, ""},
        {"faster", [&] { Button("m_pBtnFast")->click(); }, true, 16, "x2"},
        {"seek at x2", [&] { seek(0.25); }, true, 16, "x2"},
        {"slower", [&] { Button("m_pBtnSlow")->click(); }, true, 4, "1/2"},
        {"seek at 1/2", [&] { seek(0.75); }, true, 4, "1/2"},
        {"pause at 1/2", [&] { Button("m_pBtnPlay")->click(); }, false, 3, "1/2"},
        {"faster while paused", [&] { Button("m_pBtnFast")->click(); }, true, 16, "x2"},
        {"step", [&] { Button("m_pBtnSingleFrameFoward")->click(); }, false, 3, "x2"},
        {"seek after a step", [&] { seek(0.5); }, false, 3, "x2"},
        {"play after a step", [&] { Button("m_pBtnPlay")->click(); }, true, 1, ""},
    };
    const QString pausePicture = "background-image:url(:/icons/gray1/pause.png)";
    const QString playPicture = "background-image:url(:/icons/gray1/play.png)";
    for (const Step& st : steps) {
        st.act();
        EXPECT_EQ(v->isPlaying(), st.plays) << st.what;
        EXPECT_EQ(v->isPaused(), !st.plays) << st.what;
        EXPECT_TRUE(WaitUntil([&] { return engineMode() == st.engine; })) << st.what << ": " << engineMode();
        EXPECT_EQ(Button("m_pBtnPlay")->styleSheet(), st.plays ? pausePicture : playPicture) << st.what;
        EXPECT_EQ(Text("m_pLabStatus"), st.speed) << st.what;
    }
    // Paused after a seek, the picture stays where the seek put it.
    Button("m_pBtnPlay")->click();
    seek(0.5);
    const unsigned long long middle = Settled([&] { return Played(v); });
    EXPECT_GE(middle, kT0 + 58 * kSecond);
    EXPECT_LE(middle, kT0 + 61 * kSecond);
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(Played(v), middle);
    w->Stop();
}

TEST_F(MainWindowOnDisplay, TheTimeShownFollowsThePictureAndTheSlider)
{
    const QString quads = MakeRecording("quads.wf", "quads.h264", 150);
    window_main* w = Window({quads});
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(v->isPlaying());
    ASSERT_TRUE(WaitUntil([&] { return Played(v) >= kT0 + 500000; }));
    Button("m_pBtnPlay")->click();
    ASSERT_TRUE(v->isPaused());
    unsigned long long at = Settled([&] { return Played(v); });
    auto shownText = [&](unsigned long long time) {
        const int seconds = static_cast<int>((time - kT0) / kSecond);
        return QString::asprintf("%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    };
    // Single steps into the next second: the time shown goes with them.
    const int steps = 25 - static_cast<int>((at - kT0) / 40000 % 25);
    for (int i = 0; i < steps; ++i) {
        Button("m_pBtnSingleFrameFoward")->click();
        ASSERT_TRUE(WaitUntil([&] { return Played(v) == at + 40000; })) << "step " << i;
        at += 40000;
    }
    EXPECT_TRUE(WaitUntil([&] { return Text("m_pLabCurrentTime") == shownText(at); }))
        << Text("m_pLabCurrentTime").toStdString() << " while the picture is at " << shownText(at).toStdString();

    // Dragging the slider: the time of the slider's place, until it is let go.
    Slider* slider = qobject_cast<Slider*>(w->formObject("m_pSlTime"));
    const int y = slider->height() / 2;
    SendMouse(slider, QEvent::MouseButtonPress, Qt::LeftButton, slider->mapToGlobal(QPoint(slider->width() / 10, y)));
    SendMouse(slider, QEvent::MouseMove, Qt::LeftButton, slider->mapToGlobal(QPoint(slider->width() * 3 / 4, y)));
    EXPECT_EQ(Text("m_pLabCurrentTime"), v->sliderTimeText(slider->value()));
    EXPECT_EQ(Text("m_pLabCurrentTime"), "00:00:04");  // three quarters of 5.96 s
    WaitUntil([] { return false; }, 600);  // a tick of the window: the drag still shows
    EXPECT_EQ(Text("m_pLabCurrentTime"), "00:00:04");
    SendMouse(slider, QEvent::MouseButtonRelease, Qt::LeftButton, slider->mapToGlobal(QPoint(slider->width() * 3 / 4, y)));
    // Let go: the picture found there, paused, and its time.
    const unsigned long long found = Settled([&] { return Played(v); });
    EXPECT_TRUE(v->isPaused());
    EXPECT_TRUE(WaitUntil([&] { return Text("m_pLabCurrentTime") == shownText(found); }));
    w->Stop();
}

TEST_F(MainWindowOnDisplay, WindowsALayoutLeavesOutComeBackAsTheyWere)
{
    // Four pictures told apart on screen: the quadrants and flat orange,
    // playing (both stay the same while they play), and two greys of the
    // ramp, paused.
    const QString quads = MakeLoopedRecording("left_quads.wf", "quads.h264", 20);
    const QString orange = MakeLoopedRecording("left_orange.wf", "orange.h264", 60);
    const std::string ramp = Home().path() + "/left_ramp.wf";
    ASSERT_TRUE(wjkit::WriteRecording(ramp, wjkit::RampFrames(100, kT0)));
    const QString rampPath = QString::fromStdString(ramp);
    window_main* w = Window({quads, orange, rampPath});
    w->switchScreenLayout(2);
    const std::pair<int, int> plays[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}};
    for (const auto& p : plays) {
        QTest::mousePress(Video(p.first), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        DoubleClickRow(p.second);
        ASSERT_TRUE(Video(p.first)->isPlaying()) << p.first;
    }
    // The ramp windows pause some frames apart (each frame a little brighter).
    for (int i : {2, 3}) {
        PreviewVideoFrame* v = Video(i);
        ASSERT_TRUE(WaitUntil([&] { return Played(v) >= kT0 + 200000; }));
        v->Pause();
    }
    unsigned long long frame2 = Settled([&] { return Played(Video(2)); });
    unsigned long long frame3 = Settled([&] { return Played(Video(3)); });
    while (std::abs(RampPlace(frame3) - RampPlace(frame2)) < 6) {
        Video(3)->SingleFrameFoward();
        ASSERT_TRUE(WaitUntil([&] { return Played(Video(3)) == frame3 + 40000; }));
        frame3 += 40000;
    }
    // The played time is set before its picture is drawn: the screen is
    // read once it shows that picture.
    for (const auto& paused : {std::make_pair(2, frame2), std::make_pair(3, frame3)})
        ASSERT_TRUE(WaitUntil([&] { return RampPlaceOnScreen(Video(paused.first)) == RampPlace(paused.second); }))
            << "window " << paused.first << " shows picture " << RampPlaceOnScreen(Video(paused.first))
            << " of the group, not " << RampPlace(paused.second);
    // What the screen shows of each window: five points of its surface.
    auto picture = [&](int i) {
        std::vector<int> rgb;
        const QWidget* s = Surface(Video(i));
        for (const QPoint& at : {QPoint(1, 1), QPoint(3, 1), QPoint(1, 3), QPoint(3, 3), QPoint(2, 2)}) {
            int c[3];
            screen_.Pixel(s, s->width() * at.x() / 4, s->height() * at.y() / 4, c);
            rgb.insert(rgb.end(), c, c + 3);
        }
        return rgb;
    };
    auto same = [](const std::vector<int>& a, const std::vector<int>& b) {
        for (size_t k = 0; k < a.size(); ++k)
            if (std::abs(a[k] - b[k]) > 12)
                return false;
        return true;
    };
    ASSERT_TRUE(ShowsQuads(Video(0)));
    const int orangeRgb[3] = {255, 128, 0};
    ASSERT_TRUE(screen_.WaitColour(Surface(Video(1)), 20, 20, orangeRgb));
    std::vector<int> before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = picture(i);
    EXPECT_FALSE(same(before[2], before[3])) << "the two greys look alike";

    // One window: the others are left out; they keep file and state and stand still.
    const unsigned long long orangeAt = Played(Video(1));
    w->switchScreenLayout(1);
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(Video(i)->isVisible()) << i;
        EXPECT_NE(Video(i)->playHandle(), nullptr) << i;
        EXPECT_EQ(Video(i)->isPlaying(), i == 1) << i;
    }
    const unsigned long long orangeStill = Settled([&] { return Played(Video(1)); });
    EXPECT_LT(orangeStill - orangeAt, 1000000u) << "a hidden window went on";
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(Played(Video(1)), orangeStill);
    EXPECT_EQ(Played(Video(2)), frame2);

    // Four again: the same four pictures, the playing ones moving on from there.
    w->switchScreenLayout(2);
    EXPECT_TRUE(ShowsQuads(Video(0)));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(WaitUntil([&] { return same(picture(i), before[i]); })) << "window " << i;
    EXPECT_TRUE(WaitUntil([&] { return Played(Video(1)) > orangeStill; }));
    EXPECT_LT(Played(Video(1)), orangeStill + 30 * kSecond);
    EXPECT_TRUE(Video(1)->isPlaying());
    EXPECT_EQ(Played(Video(2)), frame2);
    EXPECT_EQ(Played(Video(3)), frame3);
    EXPECT_TRUE(Video(2)->isPaused());
    EXPECT_TRUE(Video(3)->isPaused());
    for (int i = 0; i < 4; ++i)
        Video(i)->Stop();
}

TEST_F(MainWindowOnDisplay, ARecordedClipRunsFromThePictureShownAtThePressToTheOneAtTheRelease)
{
    // The ramp: each picture's grey tells its place in its group of 25
    // (a key frame first), a picture every 40 ms.
    const std::string ramp = Home().path() + "/clip_ramp.wf";
    ASSERT_TRUE(wjkit::WriteRecording(ramp, wjkit::RampFrames(100, kT0)));
    window_main* w = Window({QString::fromStdString(ramp)});
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(v->isPlaying());
    ASSERT_TRUE(WaitUntil([&] { return Played(v) >= kT0 + 1100000; }));
    // At 1/8 a picture stays 320 ms: time to read it and press.
    for (int i = 0; i < 3; ++i)
        Button("m_pBtnSlow")->click();
    ASSERT_EQ(v->playMode(), 6);
    // Right after a new picture reaches the screen, the record button: the
    // picture on show then, as the screen and the play have it.
    auto pressOnANewPicture = [&](const char* what) {
        const unsigned long long from = Played(v);
        unsigned long long shown = 0;
        EXPECT_TRUE(WaitUntil([&] {
            shown = Played(v);
            return shown > from && RampPlaceOnScreen(v) == RampPlace(shown);
        })) << what;
        Button("m_pBtnRecord")->click();
        EXPECT_EQ(Played(v), shown) << what << ": the picture changed while pressing";
        EXPECT_EQ(RampPlaceOnScreen(v), RampPlace(shown)) << what;
        return shown;
    };
    const unsigned long long pressed = pressOnANewPicture("press");
    ASSERT_TRUE(v->isRecording());
    ASSERT_TRUE(WaitUntil([&] { return Played(v) >= pressed + 6 * 40000; }));
    const unsigned long long released = pressOnANewPicture("release");
    ASSERT_FALSE(v->isRecording());

    const QDir videos(WJAppSettings::instance()->VideoPath.value() + "/" +
                      FileSearch::changeQuint64ToTime(kT0).toString("yyyyMMdd"));
    const QStringList clips = videos.entryList({"clip_ramp_1025_*.wf"}, QDir::Files, QDir::Time);
    ASSERT_FALSE(clips.isEmpty());
    const std::vector<unsigned long long> recorded = wjkit::PictureTimes(videos.filePath(clips.front()).toStdString());
    ASSERT_FALSE(recorded.empty());
    // From the key frame of the picture pressed on, to the picture released on.
    EXPECT_EQ(recorded.front(), pressed - static_cast<unsigned long long>(RampPlace(pressed)) * 40000)
        << "pressed on picture " << (pressed - kT0) / 40000;
    EXPECT_EQ(recorded.back(), released) << "released on picture " << (released - kT0) / 40000;
    EXPECT_EQ(recorded.size(), (released - recorded.front()) / 40000 + 1);
    w->Stop();
}

TEST_F(MainWindowOnDisplay, FailuresAreSaidInTheUsersLanguage)
{
    const QString folder = QString::fromStdString(Home().path());
    // A recording whose frames cannot be read, and one that goes away.
    const QString broken = folder + "/broken.wf";
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString gone = MakeRecording("gone.wf", "quads.h264", 25);
    const QString mkv = folder + "/film.mkv";
    // A language file, or the table start-up loads for a language value:
    // value 0 (the default) and the Russian value outside its edition have no
    // file, and their texts are the program's own English words.
    const QString bin = QDir(WJ_SCREENSHOT_DIR "/../bin").absolutePath();
    auto atStartUp = [&](unsigned value) { return bin + StartupLanguage::ForValue(value, *WJAppSettings::instance()).xmlPath; };
    ASSERT_FALSE(WJAppSettings::instance()->m_bMOSSGAP);
    const std::pair<std::string, QString> languages[] = {
        {"ENU.xml", bin + "/Language/ENU.xml"},
        {"GER.xml", bin + "/Language/GER.xml"},
        {"value 0", atStartUp(0)},
        {"Russian outside its edition", atStartUp(4)},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.first);
        InitXmlLanguage(language.second);
        const bool english = language.first != "GER.xml";
        window_main* w = Window({broken, gone});
        ASSERT_FALSE(LoadStringFromID(kTextCannotPlay).isEmpty());
        CloseNotices();
        // A file of a kind the player does not open, dropped on the welcome
        // page, the play list and a video window.
        for (QWidget* target : {qobject_cast<QWidget*>(w->formObject("page_1")),
                                static_cast<QWidget*>(w->fileRows()), static_cast<QWidget*>(Video(0))}) {
            DropFile(target, mkv);
            EXPECT_EQ(Notices(), QStringList{LoadStringFromID(kTextKindNotOpened, "film.mkv")})
                << target->metaObject()->className();
            CloseNotices();
        }
        EXPECT_EQ(w->m_fileList.size(), 2);
        // Play on the unreadable row: said, and the play button stays as it is.
        QTest::mouseClick(w->fileRows()->m_itemList.at(0), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        Button("m_pBtnPlay")->click();
        EXPECT_EQ(Notices(), QStringList{LoadStringFromID(kTextCannotPlay, "broken.wf")});
        EXPECT_FALSE(Video(0)->isPlaying());
        EXPECT_EQ(Button("m_pBtnPlay")->styleSheet(), "background-image:url(:/icons/gray1/play.png)");
        CloseNotices();
        // A listed file that is no longer there.
        ASSERT_TRUE(QFile::copy(gone, gone + ".kept"));
        ASSERT_TRUE(QFile::remove(gone));
        DoubleClickRow(1);
        EXPECT_EQ(Notices(), QStringList{LoadStringFromID(kTextFileNotFound, "gone.wf")});
        EXPECT_FALSE(Video(0)->isPlaying());
        CloseNotices();
        ASSERT_TRUE(QFile::rename(gone + ".kept", gone));
        // A snapshot that cannot be saved (its folder cannot be made).
        DoubleClickRow(1);
        ASSERT_TRUE(WaitUntil([&] { return Video(0)->isPlaying() && Played(Video(0)) != 0; }));
        const QString pictures = WJAppSettings::instance()->PicturePath.value();
        WJAppSettings::instance()->PicturePath.setValue(broken + "/pictures");
        Button("m_pBtnCapture")->click();
        WJAppSettings::instance()->PicturePath.setValue(pictures);
        EXPECT_EQ(Notices(), QStringList{LoadStringFromID(kTextCaptureFailed)});
        if (english)
            EXPECT_EQ(Notices(), QStringList{"Capture Failed"});
        else
            EXPECT_NE(Notices(), QStringList{"Capture Failed"});
        CloseNotices();
        Video(0)->Stop();
        w_.reset();
    }
    UseNumberedLanguage();
}

TEST_F(MainWindowOnDisplay, APathOverTheSystemsLimitIsSaidOnceWholeOnTheScreen)
{
    UseLanguage("ENU");
    const QString home = QString::fromStdString(Home().path());
    ASSERT_TRUE(QDir(home).mkpath("deep"));
    const QString path = MakeDeepFile(home + "/deep", 4244);
    ASSERT_EQ(path.toUtf8().size(), 4244);
    window_main* w = Window({});
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    struct Way {
        const char* what;
        std::function<void()> hand;
    };
    const Way ways[] = {
        {"a second start", [&] { w->handleMessage(path); }},  // listed, then played
        {"a double-click on its row", [&] { DoubleClickRow(0); }},
        {"a drop onto a window", [&] { DropFile(Video(0), path); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        CloseNotices();
        way.hand();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // One notice, saying what is wrong with the path: the system cannot
        // tell whether such a file is there.
        QList<Widget_Popup*> shown;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* popup = qobject_cast<Widget_Popup*>(top))
                if (popup->isVisible())
                    shown << popup;
        ASSERT_EQ(shown.size(), 1) << Notices().join("\n").left(300).toStdString();
        Widget_Popup* popup = shown.first();
        QLabel* label = popup->findChild<QLabel*>();
        const QString text = QString(label->text()).remove(QChar(0x200B));
        EXPECT_TRUE(text.startsWith("Path too long: " + path.left(40))) << text.left(80).toStdString();
        EXPECT_TRUE(text.endsWith(path.right(40))) << text.right(80).toStdString();
        // Whole on the screen: the notice, and every line of its text in it.
        const QRect placed(popup->pos(), popup->size());
        EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                           << placed.height();
        EXPECT_LE(label->heightForWidth(label->contentsRect().width()), label->contentsRect().height());
        EXPECT_EQ(Video(0)->playHandle(), nullptr);
    }
    EXPECT_EQ(w->m_fileList, QStringList{path});
    CloseNotices();
    w_.reset();
    const int homeFd = open(QFile::encodeName(home).constData(), O_DIRECTORY | O_RDONLY);
    RemoveDeep(homeFd, "deep");
    close(homeFd);
    UseNumberedLanguage();
}

TEST_F(MainWindowOnDisplay, AFileHandedToAPausedWindowPlaysThere)
{
    // Told apart by their times: the second file begins an hour later.
    const QString first = MakeLoopedRecording("handed_first.wf", "quads.h264", 20);
    const QString second = MakeRecording("handed_second.wf", "quads.h264", 150, kT0 + 3600 * kSecond);
    window_main* w = Window({first, second});
    struct Way {
        const char* what;
        std::function<void()> hand;
    };
    const Way ways[] = {
        {"a second start", [&] { w->handleMessage(second); }},
        {"a drop onto the window", [&] { DropFile(Video(0), second); }},
        {"a drop onto the welcome page", [&] { DropFile(qobject_cast<QWidget*>(w->formObject("page_1")), second); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        PreviewVideoFrame* v = PlayRow(0);
        ASSERT_TRUE(WaitUntil([&] { return v->isPlaying() && Played(v) != 0; }));
        Button("m_pBtnPlay")->click();
        ASSERT_TRUE(v->isPaused());
        way.hand();
        EXPECT_TRUE(WaitUntil([&] { return v->isPlaying() && Played(v) > kT0 + 3600 * kSecond; }));
        EXPECT_EQ(v->filePath(), second);
        EXPECT_EQ(w->fileRows()->m_curIndex, 1);
        EXPECT_EQ(Text("label"), "#26");
        EXPECT_EQ(Text("label_2"), "handed_second.wf");
        v->Stop();
    }
}

TEST_F(MainWindowOnDisplay, AFileThatCannotPlayLeavesTheWindowsPlayAsItWas)
{
    const QString kept = MakeLoopedRecording("kept.wf", "quads.h264", 20);
    const QString unreadable = QString::fromStdString(Home().path()) + "/cannot.wf";
    {
        QFile f(unreadable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    const QString missing = QString::fromStdString(Home().path()) + "/not_there.wf";
    window_main* w = Window({kept, unreadable});
    struct Way {
        const char* what;
        std::function<void()> hand;
        QString said;
    };
    const Way ways[] = {
        {"a second start", [&] { w->handleMessage(unreadable); }, LoadStringFromID(kTextCannotPlay, "cannot.wf")},
        {"a second start of a file not there", [&] { w->handleMessage(missing); },
         LoadStringFromID(kTextFileNotFound, "not_there.wf")},
        {"a double-click on its row", [&] { DoubleClickRow(1); }, LoadStringFromID(kTextCannotPlay, "cannot.wf")},
        {"a drop onto the window", [&] { DropFile(Video(0), unreadable); },
         LoadStringFromID(kTextCannotPlay, "cannot.wf")},
    };
    PreviewVideoFrame* v = PlayRow(0);
    for (bool paused : {false, true}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.what) + (paused ? ", paused" : ", playing"));
            ASSERT_EQ(v->filePath(), kept);
            // Some way into the file, in the state of the case.
            ASSERT_TRUE(WaitUntil([&] { return Played(v) >= kT0 + kSecond; }));
            if (v->isPaused() != paused)
                Button("m_pBtnPlay")->click();
            ASSERT_EQ(v->isPaused(), paused);
            const unsigned long long before = paused ? Settled([&] { return Played(v); }) : Played(v);
            CloseNotices();
            way.hand();
            EXPECT_EQ(Notices(), QStringList{way.said});
            // The same file, in the same state, at the same place.
            EXPECT_EQ(v->filePath(), kept);
            EXPECT_NE(v->playHandle(), nullptr);
            EXPECT_EQ(v->isPaused(), paused);
            EXPECT_EQ(v->isPlaying(), !paused);
            if (paused)
                EXPECT_EQ(Settled([&] { return Played(v); }), before);
            else
                EXPECT_TRUE(WaitUntil([&] { return Played(v) > before; }));
            EXPECT_GE(Played(v), before);
            // Its row is the current and the only highlighted one.
            EXPECT_EQ(w->fileRows()->m_curIndex, 0);
            const auto& rows = w->fileRows()->m_itemList;
            for (int i = 0; i < rows.size(); ++i)
                EXPECT_EQ(rows.at(i)->property("selected").toBool(), i == 0) << i;
            EXPECT_EQ(Text("label_2"), "kept.wf");
        }
    }
    CloseNotices();
    v->Stop();
}

TEST_F(MainWindowOnDisplay, TheFullScreenBarShowsThePlayAsItIsWhenFullScreenBegins)
{
    const QString clip = MakeRecording("bar_clip.wf", "quads.h264", 50);
    window_main* w = Window({clip});
    w->m_pActModeSingle->trigger();
    Widget_ControlBar* bar = Grid()->controlBar();
    auto barEnabled = [&] {
        QStringList on;
        const std::pair<const char*, QWidget*> buttons[] = {
            {"play", bar->m_pBtnCBPlay}, {"stop", bar->m_pBtnCBStop}, {"fast", bar->m_pBtnCBFast},
            {"slow", bar->m_pBtnCBSlow}, {"step", bar->m_pBtnCBSingleFoward}};
        for (const auto& b : buttons)
            if (b.second->isEnabled())
                on << b.first;
        return on;
    };
    const QStringList all = {"play", "stop", "fast", "slow", "step"};

    // Paused in full screen, playing again outside it: the bar's stop is
    // there at the next full screen.
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(v->isPlaying());
    ASSERT_NO_FATAL_FAILURE(FullScreen(true));
    EXPECT_EQ(barEnabled(), all);
    bar->m_pBtnCBPlay->click();
    ASSERT_TRUE(v->isPaused());
    EXPECT_FALSE(bar->m_pBtnCBStop->isEnabled());
    ASSERT_NO_FATAL_FAILURE(FullScreen(false));
    Button("m_pBtnPlay")->click();
    ASSERT_TRUE(v->isPlaying());
    ASSERT_NO_FATAL_FAILURE(FullScreen(true));
    EXPECT_EQ(barEnabled(), all) << "playing again";

    // The file ends in full screen; the next plays outside it.
    for (int k = 0; k < 4; ++k)
        bar->m_pBtnCBFast->click();
    ASSERT_TRUE(WaitUntil([&] { return Grid()->playingCount() == 0; }));
    EXPECT_EQ(barEnabled(), QStringList{"play"});
    ASSERT_NO_FATAL_FAILURE(FullScreen(false));
    DoubleClickRow(0);
    ASSERT_TRUE(v->isPlaying());
    ASSERT_NO_FATAL_FAILURE(FullScreen(true));
    EXPECT_EQ(barEnabled(), all) << "the next file";
    EXPECT_EQ(bar->m_pLabCBStatus->text(), "");
    ASSERT_NO_FATAL_FAILURE(FullScreen(false));
    v->Stop();
}

// The controls show the current window as it is, in and out of full screen,
// whichever control changed it. The sound switch follows one rule wherever
// it is offered (the main window's button, the full-screen bar's, the
// window's menu): at a speed other than x1 the play is silent and the switch
// is off, and pressing it changes nothing; paused, stepping or at x1 it is
// on. (The bar's button stayed on at a speed, and a press lit it while the
// play stayed silent.) The welcome page, which offers to open a file, shows
// only while nothing plays: full screen, the grid's place in the main
// window is not the welcome page's.
TEST_F(MainWindowOnDisplay, EachControlFollowsTheWindowInAndOutOfFullScreen)
{
    const QString looped = MakeLoopedRecording("controls.wf", "quads.h264", 20);
    window_main* w = Window({looped});
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(v->isPlaying());
    Widget_ControlBar* bar = Grid()->controlBar();
    QStackedWidget* pages = qobject_cast<QStackedWidget*>(w->formObject("stackedWidget"));
    QWidget* welcome = qobject_cast<QWidget*>(w->formObject("page_1"));
    ASSERT_TRUE(pages && welcome);
    // Whether the window's menu offers its sound switch.
    auto menuSound = [&] {
        QMenu* menu = Grid()->m_pVideoMenu;
        bool offered = false;
        const QMetaObject::Connection shown = QObject::connect(menu, &QMenu::aboutToShow, [&] {
            offered = Grid()->m_pActSound->isEnabled();
            QTimer::singleShot(0, menu, &QMenu::close);
        });
        QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(10, 10), v->mapToGlobal(QPoint(10, 10)));
        QCoreApplication::sendEvent(Grid(), &request);
        QObject::disconnect(shown);
        return offered;
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        int mode;    // the window's play mode after it
        bool sound;  // the sound switch is offered
    };
    const Step steps[] = {
        {"full screen, playing", [&] { FullScreen(true); }, 1, true},
        {"faster on the bar", [&] { bar->m_pBtnCBFast->click(); }, 16, false},
        {"faster again", [&] { bar->m_pBtnCBFast->click(); }, 17, false},
        {"slower to x2", [&] { bar->m_pBtnCBSlow->click(); }, 16, false},
        {"slower to 1/2", [&] { bar->m_pBtnCBSlow->click(); }, 4, false},
        {"slower to 1/4", [&] { bar->m_pBtnCBSlow->click(); }, 5, false},
        {"paused on the bar", [&] { bar->m_pBtnCBPlay->click(); }, 3, true},
        {"faster while paused", [&] { bar->m_pBtnCBFast->click(); }, 16, false},
        {"a step", [&] { bar->m_pBtnCBSingleFoward->click(); }, 48, true},
        {"played on at x1", [&] { bar->m_pBtnCBPlay->click(); }, 1, true},
        {"slower", [&] { bar->m_pBtnCBSlow->click(); }, 4, false},
        {"out of full screen at 1/2", [&] { FullScreen(false); }, 4, false},
        {"paused outside", [&] { Button("m_pBtnPlay")->click(); }, 3, true},
        {"played on at x1 outside", [&] { Button("m_pBtnPlay")->click(); }, 1, true},
        {"faster outside", [&] { Button("m_pBtnFast")->click(); }, 16, false},
        {"full screen again at x2", [&] { FullScreen(true); }, 16, false},
        {"paused in full screen", [&] { bar->m_pBtnCBPlay->click(); }, 3, true},
        {"out of full screen, paused", [&] { FullScreen(false); }, 3, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        ASSERT_NO_FATAL_FAILURE(st.act());
        ASSERT_EQ(v->playMode(), st.mode);
        EXPECT_EQ(Button("m_pBtnSound")->isEnabled(), st.sound);
        EXPECT_EQ(bar->m_pBtnCBSound->isEnabled(), st.sound);
        EXPECT_EQ(menuSound(), st.sound);
        // The play's controls other than the sound switch, here and on the bar.
        for (QWidget* control : {static_cast<QWidget*>(Button("m_pBtnPlay")), static_cast<QWidget*>(Button("m_pBtnFast")),
                                 static_cast<QWidget*>(bar->m_pBtnCBPlay), static_cast<QWidget*>(bar->m_pBtnCBFast)})
            EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
        if (!st.sound) {
            // Pressed all the same: nothing changes.
            const bool wanted = v->soundWanted();
            const QString picture = bar->m_pBtnCBSound->styleSheet();
            bar->m_pBtnCBSound->click();
            EXPECT_EQ(v->soundWanted(), wanted);
            EXPECT_EQ(bar->m_pBtnCBSound->styleSheet(), picture);
            EXPECT_EQ(Button("m_pBtnSound")->styleSheet(), picture);
        }
        EXPECT_NE(pages->currentWidget(), welcome) << "the welcome page while a file plays";
        EXPECT_EQ(Text("label"), v->isPlaying() ? "#26" : "#89");
    }
    EXPECT_EQ(pages->currentWidget(), Grid());
    w->Stop();
    CloseNotices();
}

TEST_F(MainWindowOnDisplay, PausedTheCaptionSaysSoAndARecordingShowsAndCanEnd)
{
    const QString clip = MakeLoopedRecording("paused_rec.wf", "quads.h264", 20);
    window_main* w = Window({clip});
    w->switchScreenLayout(2);
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(WaitUntil([&] { return v->isPlaying() && Played(v) != 0; }));
    EXPECT_EQ(Text("label"), "#26");
    Button("m_pBtnRecord")->click();
    ASSERT_TRUE(v->isRecording());

    Button("m_pBtnPlay")->click();
    ASSERT_TRUE(v->isPaused());
    EXPECT_EQ(Text("label"), "#89");
    EXPECT_EQ(Text("label_2"), "paused_rec.wf");
    EXPECT_TRUE(Button("m_pBtnRecord")->isEnabled());
    EXPECT_TRUE(Button("m_pBtnRecord")->isChecked());
    // Another window chosen, then this one again: the same.
    QTest::mousePress(Video(1), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(Text("label"), "#1");
    EXPECT_FALSE(Button("m_pBtnRecord")->isChecked());
    QTest::mousePress(Video(0), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(Text("label"), "#89");
    EXPECT_TRUE(Button("m_pBtnRecord")->isChecked());
    // The window's menu offers the recording too.
    QMenu* menu = Grid()->m_pVideoMenu;
    bool menuRecord = false;
    const QMetaObject::Connection shown = QObject::connect(menu, &QMenu::aboutToShow, [&] {
        menuRecord = Grid()->m_pActRecord->isEnabled() && Grid()->m_pActRecord->isChecked();
        QTimer::singleShot(0, menu, &QMenu::close);
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(10, 10), Video(0)->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(Grid(), &request);
    QObject::disconnect(shown);
    EXPECT_TRUE(menuRecord);
    // A step stays paused; the recording ends while paused.
    Button("m_pBtnSingleFrameFoward")->click();
    EXPECT_EQ(Text("label"), "#89");
    Button("m_pBtnRecord")->click();
    EXPECT_FALSE(v->isRecording());
    EXPECT_FALSE(Button("m_pBtnRecord")->isChecked());
    CloseNotices();

    Button("m_pBtnPlay")->click();
    EXPECT_EQ(Text("label"), "#26");
    w->Stop();
    EXPECT_EQ(Text("label"), "#1");
    EXPECT_EQ(Text("label_2"), "");
}

TEST_F(MainWindowOnDisplay, TheRowOfTheFileThatPlaysIsHighlightedAndShowsItsWholeName)
{
    QFile sheet(":/qss/gray1/Tellomar_gray1.qss");
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // Names alike once shortened in the middle.
    QStringList files;
    for (const char* name : {"cam_door_north_2024.wf", "cam_door_south_2024.wf", "cam_door_east_2024.wf"})
        files << MakeRecording(name, "quads.h264", 25);
    window_main* w = Window(files);
    const auto& rows = w->fileRows()->m_itemList;
    ASSERT_EQ(rows.at(0)->m_pLabFileName->text(), rows.at(1)->m_pLabFileName->text());
    // The row's colour on screen, left of its texts.
    auto highlighted = [&](int row) {
        const int selected[3] = {201, 149, 128};
        int c[3];
        screen_.Pixel(rows.at(row), rows.at(row)->width() - 30, 5, c);
        return wjkit::Near(c, selected);
    };
    auto onlyHighlighted = [&](int row) {
        return WaitUntil([&] {
            for (int i = 0; i < rows.size(); ++i)
                if (highlighted(i) != (i == row) || rows.at(i)->property("selected").toBool() != (i == row))
                    return false;
            return w->fileRows()->m_curIndex == row;
        });
    };
    QCursor::setPos(w->mapToGlobal(QPoint(w->width() - 5, w->height() - 5)));  // not over a row

    // The list plays on by itself: the highlight goes with it.
    w->m_pActModeList->trigger();
    DoubleClickRow(0);
    ASSERT_TRUE(Video(0)->isPlaying());
    EXPECT_TRUE(onlyHighlighted(0));
    for (int k = 0; k < 4; ++k)
        Button("m_pBtnFast")->click();
    EXPECT_TRUE(WaitUntil([&] { return Video(0)->filePath() == files[1]; }));
    EXPECT_TRUE(onlyHighlighted(1)) << "the second file plays";
    Video(0)->Pause();
    // Another window playing another file: the highlight follows the window chosen.
    w->switchScreenLayout(2);
    QTest::mousePress(Video(3), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    DoubleClickRow(2);
    ASSERT_TRUE(Video(3)->isPlaying());
    Video(3)->Pause();
    EXPECT_TRUE(onlyHighlighted(2));
    QTest::mousePress(Video(0), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(onlyHighlighted(1));

    // Over a row's shortened name, its whole name with its folder.
    QWidget* name = rows.at(2)->m_pLabFileName;
    QCursor::setPos(name->mapToGlobal(name->rect().center()));
    QHelpEvent help(QEvent::ToolTip, name->rect().center(), name->mapToGlobal(name->rect().center()));
    QCoreApplication::sendEvent(name, &help);
    EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text(), files[2]);
    QToolTip::hideText();
    for (PreviewVideoFrame* v : Grid()->videos())
        v->Stop();
    qApp->setStyleSheet(QString());
}

TEST_F(MainWindowOnDisplay, NineWindowsPlayTheListAndDeletingOrClearingStopsThem)
{
    QStringList files;
    for (int i = 0; i < 3; ++i)
        files << MakeLoopedRecording("n" + std::to_string(i) + ".wf", "quads.h264", 20);
    window_main* w = Window(files);
    emit w->m_pLayoutMenu->currentIndexChanged(3);
    EXPECT_EQ(Grid()->layoutSide(), 3);
    EXPECT_EQ(qobject_cast<QStackedWidget*>(w->formObject("stackedWidget"))->currentIndex(), 1);

    // Row k into window 4k (a press makes the window current).
    const std::pair<int, int> plays[] = {{0, 0}, {4, 1}, {8, 2}, {2, 0}};
    for (const auto& p : plays) {
        QTest::mousePress(Video(p.first), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        ASSERT_EQ(Grid()->currentVideo(), Video(p.first));
        DoubleClickRow(p.second);
        EXPECT_TRUE(Video(p.first)->isPlaying()) << p.first;
        EXPECT_EQ(Video(p.first)->filePath(), files[p.second]) << p.first;
    }
    EXPECT_EQ(Grid()->playingCount(), 4);
    EXPECT_EQ(Grid()->layoutSide(), 3);
    for (int i : {0, 4, 8})
        EXPECT_TRUE(ShowsQuads(Video(i))) << "window " << i;
    // Each row shows one played time per window holding its file.
    const auto& rows = w->fileRows()->m_itemList;
    EXPECT_TRUE(WaitUntil([&] {
        return rows.at(0)->m_playTimes.size() == 2 && rows.at(1)->m_playTimes.size() == 1 &&
               rows.at(2)->m_playTimes.size() == 1;
    }));

    // Play all: a 4 x 4 grid; windows that play pause, the others take the file of their place.
    w->PlayAll();
    EXPECT_EQ(Grid()->layoutSide(), 4);
    EXPECT_TRUE(Video(0)->isPaused());
    EXPECT_TRUE(Video(1)->isPlaying());
    EXPECT_EQ(Video(1)->filePath(), files[1]);
    EXPECT_TRUE(Video(2)->isPaused());
    EXPECT_TRUE(Video(4)->isPlaying());
    // Paused windows still count in their row.
    EXPECT_TRUE(WaitUntil([&] { return rows.at(1)->m_playTimes.size() == 2; }));
    EXPECT_EQ(rows.at(0)->m_playTimes.size(), 2);

    // Deleting a row stops every window of its file, paused or not.
    w->fileRows()->DeleteBtnClicked(0);
    for (int i : {0, 2})
        EXPECT_EQ(Video(i)->playHandle(), nullptr) << i;
    EXPECT_TRUE(Video(1)->isPlaying());
    EXPECT_EQ(w->m_fileList, files.mid(1));
    // Clearing stops the rest and shows the welcome page.
    Video(1)->Pause();
    Button("m_pBtnClearList")->click();
    for (PreviewVideoFrame* v : Grid()->videos())
        EXPECT_EQ(v->playHandle(), nullptr);
    EXPECT_EQ(Grid()->playingCount(), 0);
    EXPECT_EQ(qobject_cast<QStackedWidget*>(w->formObject("stackedWidget"))->currentIndex(), 0);
}

TEST_F(MainWindowOnDisplay, TheEndOfTheListFollowsThePlayMode)
{
    const QString a = MakeRecording("a.wf", "quads.h264", 20, kT0);
    const QString b = MakeRecording("b.wf", "quads.h264", 20, kT0 + 10 * kSecond);
    window_main* w = Window({a, b});
    struct Case {
        int mode;
        QStringList started;  // the files that start, in order, the first by the double-click
        bool endsPlaying;
    };
    const Case cases[] = {{0, {a}, true}, {1, {a, b}, true}, {2, {a, a}, false}, {3, {a, b, a}, false}};
    QAction* const modes[] = {w->m_pActModeSingle, w->m_pActModeList, w->m_pActModeSingleCircle,
                              w->m_pActModeListCircle};
    PreviewVideoFrame* v = Video(0);
    for (const Case& c : cases) {
        modes[c.mode]->trigger();
        ASSERT_EQ(WJAppSettings::instance()->PlayMode.value(), c.mode);
        QStringList started;
        const QMetaObject::Connection watch =
            QObject::connect(v, &PreviewVideoFrame::PlayOrStopSignal, [&](int change) {
                if (change == 1)
                    started << v->filePath();
            });
        DoubleClickRow(0);
        EXPECT_TRUE(WaitUntil([&] { return started.size() >= c.started.size(); })) << c.mode;
        if (c.endsPlaying) {
            // The last end: nothing plays, the tick stops, the window leaves the top.
            EXPECT_TRUE(WaitUntil([&] { return Grid()->playingCount() == 0; })) << c.mode;
            EXPECT_FALSE(w->m_pPlayTimer->isActive());
            EXPECT_EQ(EnabledControls(), QStringList{"m_pBtnPlay"}) << c.mode;
            EXPECT_FALSE(StaysOnTop(w)) << c.mode;
        } else {
            // Circling on: still playing and still on top between the files.
            EXPECT_TRUE(v->isPlaying()) << c.mode;
            EXPECT_TRUE(StaysOnTop(w)) << c.mode;
        }
        QObject::disconnect(watch);
        EXPECT_EQ(started.mid(0, c.started.size()), c.started) << c.mode;
        Button("m_pBtnPlay")->setEnabled(true);
        w->Stop();
        EXPECT_EQ(v->playHandle(), nullptr);
    }
}

TEST_F(MainWindowOnDisplay, ClosingEndsEveryPlayPausedOnesToo)
{
    QStringList files;
    for (int i = 0; i < 2; ++i)
        files << MakeRecording("c" + std::to_string(i) + ".wf", "quads.h264", 150);
    enum Way { CloseButton, WindowManager, EndOfSession };
    for (Way way : {CloseButton, WindowManager, EndOfSession}) {
        window_main* w = Window(files);
        w->switchScreenLayout(2);
        Grid()->setSelectedVideo(Video(0));
        Grid()->Play(files[0], 0);
        Grid()->Pause();
        Grid()->setSelectedVideo(Video(1));
        Grid()->Play(files[1], 0);
        ASSERT_TRUE(Video(0)->isPaused());
        ASSERT_TRUE(Video(1)->isPlaying());
        switch (way) {
        case CloseButton:
            Grid()->setSelectedVideo(Video(3));  // the close button acts on no window in particular
            w->CloseButtonClicked();
            break;
        case WindowManager:
            w->close();
            break;
        case EndOfSession:
            QMetaObject::invokeMethod(qApp, "aboutToQuit");
            break;
        }
        for (PreviewVideoFrame* v : Grid()->videos())
            EXPECT_EQ(v->playHandle(), nullptr) << way;
        EXPECT_EQ(Grid()->playingCount(), 0) << way;
        w_.reset();
    }
}

TEST_F(MainWindowOnDisplay, TheFileInformationPanelLiesAboveTheVideo)
{
    WJAppSettings::instance()->m_bCRANTOVEL = true;
    const QString quads = MakeRecording("quads.wf", "quads.h264", 150);
    window_main* w = Window({quads});
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(ShowsQuads(v));
    Grid()->m_pActFileInfo->trigger();  // checked: shown
    FileInfoFrame* panel = w->m_pFileInfoFrame;
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->parentWidget(), Grid());
    EXPECT_EQ(panel->geometry().bottomLeft(), QPoint(0, Grid()->height() - 1));
    // Its own colour at its bottom-right corner, where the video's blue quadrant is behind it.
    const int background[3] = {66, 70, 100};
    EXPECT_TRUE(screen_.WaitColour(panel, panel->width() - 4, panel->height() - 4, background));
    SaveScreenshot(w, "main_window_file_info");
    // The window grows: the panel stays at the grid's bottom-left corner.
    w->resize(w->width() + 40, w->height() + 30);
    EXPECT_TRUE(WaitUntil([&] { return panel->geometry().bottom() == Grid()->height() - 1; }));
    Grid()->m_pActFileInfo->trigger();  // unchecked: hidden
    EXPECT_FALSE(panel->isVisible());
    WJAppSettings::instance()->m_bCRANTOVEL = false;
}

// Room for a little of a recording and its picture.
const unsigned long kSmallDiskBytes = 96 * 1024;

// The record button shows whether the current window records, whatever
// ended the recording: here the disk filled up under it, and the window
// ended it by itself. A press then starts a new recording, as the button
// shows. The test runs again in a child with a small disk of its own (see
// SmallDisk.h); where none can be made it is skipped.
TEST_F(MainWindowOnDisplay, TheRecordButtonShowsARecordingThatAFullDiskEnded)
{
    if (wjkit::SmallDiskFolder().empty()) {
        wjkit::RerunOnSmallDisk(kSmallDiskBytes);
        return;
    }
    WJAppSettings::instance()->VideoPath.setValue(QString::fromStdString(wjkit::SmallDiskFolder()));
    // Far longer than it takes to fill the disk.
    const QString source = MakeLoopedRecording("full.wf", "h264.h264", 8);
    ASSERT_FALSE(source.isEmpty());
    window_main* w = Window({source});
    PreviewVideoFrame* v = PlayRow(0);
    ASSERT_TRUE(WaitUntil([&] { return Played(v) > 0; }));
    QToolButton* record = Button("m_pBtnRecord");
    record->click();
    ASSERT_TRUE(v->isRecording());
    EXPECT_TRUE(record->isChecked());
    ASSERT_TRUE(WaitUntil([&] { return !v->isRecording(); }));
    EXPECT_TRUE(v->isPlaying());
    EXPECT_FALSE(record->isChecked()) << "the button still shows the recording the full disk ended";
    CloseNotices();
    w->Stop();
}

// Every control that shows the current window's state shows it as it is,
// also after a change the controls did not make: the window's file ended by
// itself, or another window became current.
TEST_F(MainWindowOnDisplay, TheControlsShowTheCurrentWindowAsItIsAfterAChangeFromElsewhere)
{
    const QString shortClip = MakeRecording("short.wf", "quads.h264", 25);
    const QString looped = MakeLoopedRecording("long.wf", "quads.h264", 20);
    window_main* w = Window({shortClip, looped});
    w->m_pActModeSingle->trigger();  // a file's end ends its play
    w->switchScreenLayout(2);
    QToolButton* sound = Button("m_pBtnSound");
    QToolButton* zoom = Button("m_pBtnZoom");
    auto select = [&](int i) { QTest::mousePress(Video(i), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10)); };
    // Window 1 plays the long file at x2, window 2 at normal speed, window 0
    // the short one, zoomed.
    select(1);
    DoubleClickRow(1);
    ASSERT_TRUE(Video(1)->isPlaying());
    Button("m_pBtnFast")->click();
    ASSERT_EQ(Video(1)->playMode(), 16);
    select(2);
    DoubleClickRow(1);
    ASSERT_TRUE(Video(2)->isPlaying());
    select(0);
    DoubleClickRow(0);
    ASSERT_TRUE(Video(0)->isPlaying());
    zoom->click();
    ASSERT_TRUE(Video(0)->isZoomOn());
    ASSERT_TRUE(zoom->isChecked());
    struct Step {
        const char* what;
        std::function<void()> change;
        bool zoomChecked;
        bool soundEnabled;
        const char* speed;
    };
    const Step steps[] = {
        {"the short file ends by itself, zoomed",
         [&] { ASSERT_TRUE(WaitUntil([&] { return Video(0)->playHandle() == nullptr; })); }, false, false, ""},
        {"a window playing at normal speed becomes current", [&] { select(2); }, false, true, ""},
        {"the window playing at x2 becomes current", [&] { select(1); }, false, false, "x2"},
        {"back at normal speed", [&] { DoubleClickRow(1); }, false, true, ""},
    };
    for (const Step& st : steps) {
        st.change();
        EXPECT_EQ(zoom->isChecked(), st.zoomChecked) << st.what;
        EXPECT_EQ(sound->isEnabled(), st.soundEnabled) << st.what;
        EXPECT_EQ(Text("m_pLabStatus"), st.speed) << st.what;
    }
    Video(1)->Stop();
    Video(2)->Stop();
}

}  // namespace

// The caption and the file name follow the window's play whatever its
// times say: a file shorter than a second, whose total time reads
// "00:00:00", is still said to be paused and named at each tick of the
// times (before, each tick said nothing played and cleared its name); only
// a stop says so.
TEST_F(MainWindowOnDisplay, TheCaptionFollowsThePlayOfAFileShorterThanASecondToo)
{
    const struct {
        const char* name;
        size_t pictures;
        const char* total;
    } rows[] = {{"short_clip.wf", 5, "00:00:00"}, {"long_clip.wf", 75, "00:00:02"}};
    const int listMode = WJAppSettings::instance()->PlayMode.value();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const QString clip = MakeRecording(r.name, "quads.h264", r.pictures);
        window_main* w = Window({clip});
        // Once over and over again: the play never ends by itself.
        w->OnPlayModeChanged(2);
        PreviewVideoFrame* v = PlayRow(0);
        ASSERT_NE(v->playHandle(), nullptr);
        Button("m_pBtnPlay")->click();
        ASSERT_TRUE(v->isPaused());
        QSignalSpy ticks(v, SIGNAL(playTimeChanged(QString, QString, int, ULONGLONG)));
        ASSERT_TRUE(WaitUntil([&] { return ticks.count() >= 2; }));
        EXPECT_EQ(Text("m_pLabTotalTime"), QString(r.total));
        EXPECT_EQ(Text("label"), "#89");
        EXPECT_EQ(Text("label_2"), QString(r.name));
        w->Stop();
        EXPECT_EQ(Text("label"), "#1");
        EXPECT_EQ(Text("label_2"), "");
        w->OnPlayModeChanged(listMode);
        w->close();
        w_.reset();
    }
}

// Record pressed right after a seek, before the play has its picture there
// (a paused seek back to the first picture of a file of each container),
// starts a recording named by the place sought (before, it was refused as
// one with nothing on show to record from), which keeps the pictures from
// there.
TEST_F(MainWindowOnDisplay, RecordPressedRightAfterASeekStartsThere)
{
    const auto copyIn = [](const char* name) {
        const QString to = QString::fromStdString(Home().path()) + "/" + name;
        QFile::remove(to);
        return QFile::copy(QString::fromStdString(wjkit::FixturePath(name)), to) ? to : QString();
    };
    const QStringList files = {MakeLoopedRecording("sought.wf", "quads.h264", 4), copyIn("fr_25_b0.mp4"),
                               copyIn("fr_25_b0.avi")};
    for (const QString& f : files)
        ASSERT_FALSE(f.isEmpty());
    window_main* w = Window(files);
    // The recordings kept, in the folders of their days.
    const auto kept = [] {
        QStringList names;
        for (QDirIterator it(WJAppSettings::instance()->VideoPath.value(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            names << it.next();
        return names;
    };
    for (int row = 0; row < files.size(); ++row) {
        SCOPED_TRACE(files[row].toStdString());
        PreviewVideoFrame* v = PlayRow(row);
        const auto state = [&] {
            return QWJAdapterGetPlayedState(v->playHandle(), static_cast<unsigned long>(v->playPort()), nullptr, 0);
        };
        ASSERT_TRUE(WaitUntil([&] { return state() == 2 && Played(v) != 0 && Played(v) != kT0; }));
        Button("m_pBtnPlay")->click();
        ASSERT_TRUE(v->isPaused());
        const QStringList before = kept();
        qobject_cast<QSlider*>(w->formObject("m_pSlTime"))->setValue(0);
        w->videoSliderReleased();
        Button("m_pBtnRecord")->click();
        EXPECT_TRUE(v->isRecording()) << Notices().join(" | ").toStdString();
        EXPECT_TRUE(WaitUntil([&] { return state() == 2; }));
        for (int step = 0; step < 3; ++step)
            Button("m_pBtnSingleFrameFoward")->click();
        EXPECT_TRUE(WaitUntil([&] { return state() == 2; }));
        Button("m_pBtnRecord")->click();
        EXPECT_FALSE(v->isRecording());
        const QStringList after = kept();
        QStringList clips;
        for (const QString& name : after)
            if (!before.contains(name) && QFileInfo(name).suffix() == QFileInfo(files[row]).suffix() &&
                QFileInfo(name).size() > 0)
                clips << name;
        EXPECT_EQ(clips.size(), 1) << Notices().join(" | ").toStdString();
        CloseNotices();
        w->Stop();
    }
}
