// The player end to end, driven as a person drives it: the real start-up
// (settings beside the program, English texts, style sheet) and the real
// main window on the virtual display, clicked with the mouse; every step is
// checked on screen or on disk.
#include <gtest/gtest.h>

#include <QDate>
#include <QElapsedTimer>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <cctype>
#include <cstring>
#include <string>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileSearch.h"
#include "GlobalArg.h"
#include "PlayerStartup.h"
#include "PreviewVideoFrame.h"
#include "QWJAdapter.h"
#include "RecordFileItems.h"
#include "Slider.h"
#include "TestChild.h"
#include "VideoScreen.h"
#include "VideoTestEnv.h"
#include "WJAppSettings.h"
#include "WJTiming.h"
#include "WJVideoScreen.h"
#include "Widget_About.h"
#include "Widget_ControlBar.h"
#include "Widget_LayoutMenu.h"
#include "Widget_Settings.h"
#include "Widget_Record_Item_TitleBar.h"
#include "Widget_TitleBar.h"
#include "window_main.h"

extern char** environ;

namespace {

using namespace wjplayertest;

// A small window manager on the virtual display while it lives; it ends with
// this process, also when a test dies.
class WindowManager {
public:
    explicit WindowManager(const VirtualDisplay& screen) : m_screen(screen)
    {
        screen.ForgetWindowManager();
        // On the test's display, also where this program has no DISPLAY.
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0)
                envText.emplace_back(*e);
        envText.push_back("DISPLAY=" + wjkit::TestDisplayName());
        std::vector<char*> env;
        for (std::string& e : envText)
            env.push_back(&e[0]);
        env.push_back(nullptr);
        char program[] = "openbox";
        char option[] = "--sm-disable";
        char* args[] = {program, option, nullptr};
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            execvpe(program, args, env.data());
            _exit(127);
        }
        m_ready = m_pid > 0 && WaitUntil([&] { return screen.HasWindowManager() || Ended(); }) && !Ended();
    }
    ~WindowManager()
    {
        if (m_pid > 0 && !Ended()) {
            kill(m_pid, SIGTERM);
            kill(m_pid, SIGCONT);  // a held manager ends too
            waitpid(m_pid, nullptr, 0);
        }
        m_screen.ForgetWindowManager();
    }
    bool Ready() const { return m_ready; }
    // Ends the manager by `signal` as a user or a crash ends it: what it
    // wrote on the root window and on the windows it had stays.
    void End(int signal)
    {
        if (m_pid > 0 && !Ended()) {
            kill(m_pid, signal);
            kill(m_pid, SIGCONT);
            waitpid(m_pid, nullptr, 0);
            m_ended = true;
        }
    }
    // Holds the manager still: it handles nothing until it goes on again,
    // as a manager far behind on a busy machine.
    void Hold()
    {
        if (m_pid > 0)
            kill(m_pid, SIGSTOP);
    }
    void GoOn()
    {
        if (m_pid > 0)
            kill(m_pid, SIGCONT);
    }

private:
    bool Ended()
    {
        if (m_ended)
            return true;
        m_ended = waitpid(m_pid, nullptr, WNOHANG) == m_pid;
        return m_ended;
    }
    const VirtualDisplay& m_screen;
    pid_t m_pid = -1;
    bool m_ready = false;
    bool m_ended = false;
};

// The window manager has handled every event before a request of this
// client once it answers the request (the frame sizes of a window of ours).
void WaitUntilManagerIdle(Display* dpy)
{
    const Window root = DefaultRootWindow(dpy);
    const Window probe = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, probe, PropertyChangeMask);
    XEvent request = {};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(dpy);
    const Atom extents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < limit) {
        if (!XPending(dpy)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        XEvent event;
        XNextEvent(dpy, &event);
        answered = event.type == PropertyNotify && event.xproperty.window == probe && event.xproperty.atom == extents;
    }
    XDestroyWindow(dpy, probe);
    XSync(dpy, True);
}

// A window manager that lets go of a hidden full-screen window late: it is
// held from now on and goes on once the window, hidden, was left where the
// manager has it for kLateMs (the player waits for the manager), or else
// when this ends (the player put the window elsewhere at once and went on
// with its step).
class LateRelease {
public:
    static constexpr int kLateMs = 300;

    LateRelease(WindowManager& manager, unsigned long window)
        : m_manager(manager), m_dpy(XOpenDisplay(wjkit::TestDisplayName().c_str()))
    {
        // Held only once it has nothing left to do: held in the middle of
        // its work, it may hold the display server too (a grab), and with it
        // every other client, this one included.
        if (m_dpy)
            WaitUntilManagerIdle(m_dpy);
        m_manager.Hold();
        m_watch = std::thread([this, window] { Watch(window); });
        // Should the display stop answering all the same, the manager goes
        // on after as long as a test waits for anything.
        m_limit = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ended.wait_for(lock, std::chrono::milliseconds(wjkit::kEventLimitMs), [this] { return m_goneOn; });
            m_manager.GoOn();
        });
    }
    ~LateRelease()
    {
        m_done = true;
        m_watch.join();
        GoOn();
        m_limit.join();
        if (m_dpy)
            XCloseDisplay(m_dpy);
    }

private:
    void Watch(unsigned long window)
    {
        bool moved = false;
        if (m_dpy) {
            auto parentOf = [this](unsigned long w) {
                Window root = 0, parent = 0, *children = nullptr;
                unsigned count = 0;
                if (!XQueryTree(m_dpy, w, &root, &parent, &children, &count))
                    return Window(0);
                if (children)
                    XFree(children);
                return parent;
            };
            auto hidden = [this, window] {
                XWindowAttributes a;
                return XGetWindowAttributes(m_dpy, window, &a) && a.map_state == IsUnmapped;
            };
            const Window frame = parentOf(window);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(wjkit::kEventLimitMs);
            std::chrono::steady_clock::time_point hiddenSince;
            while (!m_done && !moved && std::chrono::steady_clock::now() < limit) {
                if (hiddenSince == std::chrono::steady_clock::time_point()) {
                    if (hidden())
                        hiddenSince = std::chrono::steady_clock::now();
                } else if (parentOf(window) != frame) {
                    moved = true;  // the manager goes on once the player's step is over
                } else if (std::chrono::steady_clock::now() - hiddenSince >= std::chrono::milliseconds(kLateMs)) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (!moved)
            GoOn();
    }
    void GoOn()
    {
        m_manager.GoOn();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_goneOn = true;
        }
        m_ended.notify_all();
    }

    WindowManager& m_manager;
    Display* m_dpy;
    std::atomic<bool> m_done{false};
    std::mutex m_mutex;
    std::condition_variable m_ended;  // the manager went on
    bool m_goneOn = false;            // under m_mutex
    std::thread m_watch;
    std::thread m_limit;
};

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb" || !screen_.Ok())
            GTEST_SKIP() << "no virtual display";
        // A main window closed by an earlier test asked the application to
        // quit while no event loop ran: until the application's own loop
        // runs once, every dialog's loop would end at once.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        // The program's folder: its settings, its language files, its kept list.
        bin_ = QString::fromStdString(Home().path()) + "/bin";
        QDir().mkpath(bin_ + "/Language");
        const QString built = QCoreApplication::applicationDirPath() + "/../../bin";
        for (const QString& xml : QDir(built + "/Language").entryList({"*.xml"}))
            QFile::copy(built + "/Language/" + xml, bin_ + "/Language/" + xml);
        QFile ini(bin_ + "/wjplayerEx.ini");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[function-customize]\nLanguageCurrent=1\n");
        ini.close();
        // The start-up fills the program-wide strings itself.
        GlobalArg::programName()->clear();
        GlobalArg::settingConfigPath()->clear();
        GlobalArg::companyName()->clear();
        window_main::setKeptListFolder(bin_);
        // A folder of three clips of the quadrants picture: 6, 2 and 2 seconds.
        clips_ = QString::fromStdString(Home().path()) + "/clips";
        QDir().mkpath(clips_);
        for (const auto& clip : {std::make_pair("a.wf", 150), std::make_pair("b.wf", 50), std::make_pair("c.wf", 50)}) {
            const QString made = MakeRecording(std::string("clips/") + clip.first, "quads.h264",
                                               static_cast<size_t>(clip.second));
            ASSERT_FALSE(made.isEmpty());
        }
    }
    void TearDown() override
    {
        if (w_) {
            w_->close();  // as the player ends: every play stops first
            startup_.Shutdown(0);
        }
        else
            QWJAdapterRelease();
    }

    template <typename T = QToolButton>
    T* Form(const char* name) const
    {
        return qobject_cast<T*>(w_->formObject(name));
    }
    WJVideoScreen* Grid() const { return w_->m_pVideoScreen; }
    PreviewVideoFrame* Current() const { return Grid()->currentVideo(); }
    static unsigned long long Played(const PreviewVideoFrame* v)
    {
        return QWJAdapterGetCurPlayedTime(v->playHandle(), static_cast<unsigned long>(v->playPort()), 256, 0);
    }
    bool ShowsQuads(const PreviewVideoFrame* v) const { return screen_.WaitQuadrants(v->surface(), {0, 3}); }
    void Click(QWidget* widget, QPoint at = QPoint())
    {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
    }
    void DoubleClickRow(int row)
    {
        QWidget* item = w_->fileRows()->m_itemList.at(row);
        const QPoint at(20, item->height() / 2);
        QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(item, Qt::LeftButton, Qt::NoModifier, at);
    }

    // Starts the player with the three clips in its list, at a place and
    // size of its own (1000 x 680 at 60, 40), and plays the first in the
    // current window.
    void StartPlayingTheFirstClip()
    {
        w_ = startup_.Start(qApp, bin_ + "/WJPlayer");
        ASSERT_NE(w_, nullptr);
        w_->setGeometry(60, 40, 1000, 680);
        ASSERT_TRUE(WaitUntil([&] { return w_->windowHandle() && w_->windowHandle()->isExposed(); }));
        for (const char* name : {"a.wf", "b.wf", "c.wf"})
            w_->handleMessage(clips_ + "/" + name);
        ASSERT_EQ(w_->fileRows()->m_itemList.size(), 3);
        DoubleClickRow(0);
        ASSERT_TRUE(WaitUntil([&] { return Current()->isPlaying(); }));
        ASSERT_TRUE(ShowsQuads(Current()));
    }
    // Full screen by the button, the control bar by the pointer over the
    // lower part of the screen, back by Escape: the main window is back,
    // mapped, at its old size and place, and still shows the video. With a
    // late window manager, the manager lets go of the full-screen window
    // late (LateRelease). `whileFullScreen` runs just before the Escape.
    void FullScreenInAndOut(WindowManager* late = nullptr, const std::function<void()>& whileFullScreen = nullptr)
    {
        const unsigned long window = static_cast<unsigned long>(w_->winId());
        ASSERT_TRUE(WaitUntil([&] { return screen_.Viewable(window); }));
        // Paused, the clip shows its picture however long a busy machine takes.
        Click(Form("m_pBtnPlay"));
        ASSERT_TRUE(Current()->isPaused());
        // A window manager takes the start's place and size in its own time:
        // they are taken as the window's own once the display has them.
        const QSize size(1000, 680);
        const QPoint place(60, 40);
        ASSERT_TRUE(WaitUntil([&] { return screen_.SizeOf(window) == size && w_->pos() == place; }))
            << screen_.SizeOf(window).width() << "x" << screen_.SizeOf(window).height() << " at "
            << w_->pos().x() << "," << w_->pos().y();
        Click(Form("m_pBtnFullScreen"));
        WJVideoScreen* grid = Grid();
        const QRect whole = QGuiApplication::primaryScreen()->geometry();
        ASSERT_TRUE(WaitUntil([&] {
            return grid->isWindow() && grid->windowHandle()->isExposed() && grid->geometry() == whole;
        })) << grid->geometry().width() << "x" << grid->geometry().height();
        EXPECT_TRUE(ShowsQuads(Current()));
        EXPECT_FALSE(grid->controlBar()->isVisible());
        // Over the picture, some way above the screen's last line; never
        // where an earlier test left the pointer (Qt takes a move to the
        // position it knows for no move).
        static int runs = 0;
        const int x = whole.center().x() + 9 * runs++;
        screen_.MovePointer(QPoint(x, whole.bottom() - 100));
        screen_.MovePointer(QPoint(x + 5, whole.bottom() - 120));
        EXPECT_TRUE(WaitUntil([&] { return grid->controlBar()->isVisible(); }));

        if (whileFullScreen)
            ASSERT_NO_FATAL_FAILURE(whileFullScreen());
        {
            std::unique_ptr<LateRelease> lateRelease;
            if (late)
                lateRelease.reset(new LateRelease(*late, static_cast<unsigned long>(grid->winId())));
            QTest::keyClick(grid, Qt::Key_Escape);
            // Back, whether the manager has let go of the grid yet or not:
            // the welcome page does not show while a file plays.
            EXPECT_NE(Form<QStackedWidget>("stackedWidget")->currentWidget(), w_->formObject("page_1"));
        }
        ASSERT_TRUE(WaitUntil([&] { return !grid->isWindow() && w_->isVisible() && screen_.Viewable(window); }));
        EXPECT_FALSE(w_->windowState() & Qt::WindowMinimized);
        EXPECT_NE(screen_.WmState(window), 3) << "iconic";
        EXPECT_TRUE(WaitUntil([&] { return screen_.SizeOf(window) == size && w_->pos() == place; }))
            << screen_.SizeOf(window).width() << "x" << screen_.SizeOf(window).height();
        EXPECT_FALSE(grid->controlBar()->isVisible());
        EXPECT_TRUE(ShowsQuads(Current()));
        ExpectTheGridAtHome();
    }
    // The grid is the main window's page on show, not the welcome page.
    void ExpectTheGridAtHome()
    {
        QStackedWidget* stack = qobject_cast<QStackedWidget*>(w_->formObject("stackedWidget"));
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(Grid()->parentWidget(), stack);
        EXPECT_EQ(stack->currentWidget(), Grid());
        EXPECT_TRUE(Grid()->isVisible());
    }

    // Where the window manager put a file dialog that `open` opens: once it
    // is shown, whether it lies above each of `under` and which window it
    // is transient for; then the dialog is cancelled. A dialog never shown
    // is cancelled too, after as long as a test waits for anything.
    struct DialogPlace {
        bool shown = false;
        bool above = false;
        unsigned long transientFor = 0;
    };
    DialogPlace PlaceOfDialogOpenedBy(const std::function<void()>& open, const std::vector<QWidget*>& under)
    {
        DialogPlace place;
        bool done = false;
        QElapsedTimer waited;
        waited.start();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QFileDialog* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (done || !dialog || !dialog->isVisible())
                return;
            const unsigned long id = static_cast<unsigned long>(dialog->winId());
            const std::vector<unsigned long> stack = screen_.ClientStacking();
            const auto at = std::find(stack.begin(), stack.end(), id);
            if (screen_.WmState(id) == 1 && at != stack.end()) {
                place.shown = true;
                place.above = true;
                for (QWidget* window : under)
                    place.above = place.above &&
                                  std::find(stack.begin(), at, static_cast<unsigned long>(window->winId())) != at;
                place.transientFor = screen_.TransientFor(id);
            } else if (waited.elapsed() < wjkit::kEventLimitMs) {
                return;
            }
            done = true;
            dialog->reject();
        });
        watch.start(10);
        open();
        EXPECT_TRUE(WaitUntil([&] { return done && !QApplication::activeModalWidget(); }));
        return place;
    }

    VirtualDisplay screen_;
    PlayerStartup startup_;
    window_main* w_ = nullptr;
    QString bin_, clips_;
};

TEST_F(EndToEnd, AFolderOfClipsFromOpeningToClosing)
{
    w_ = startup_.Start(qApp, bin_ + "/WJPlayer");
    ASSERT_NE(w_, nullptr);
    w_->move(0, 0);
    ASSERT_TRUE(WaitUntil([&] { return w_->windowHandle() && w_->windowHandle()->isExposed(); }));
    EXPECT_EQ(Form<QLabel>("m_pLabPlayList")->text(), "Play List");

    // Open the folder through the folder dialog: type its path, press Enter.
    // The path is put in whole: typed key by key, the name completer may
    // open its list late on a busy machine and take the Enter for itself.
    QTimer::singleShot(0, [&] {
        WaitUntil([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        QFileDialog* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(clips_);
        QTest::keyClick(name, Qt::Key_Return);
    });
    Click(Form("m_pBtnOpenDir"));
    ASSERT_TRUE(WaitUntil([&] { return w_->m_fileList.size() == 3; }));
    EXPECT_EQ(w_->m_fileList, (QStringList{clips_ + "/a.wf", clips_ + "/b.wf", clips_ + "/c.wf"}));

    // The rows show their measured durations.
    RecordFileItems* rows = w_->fileRows();
    ASSERT_EQ(rows->m_itemList.size(), 3);
    EXPECT_EQ(static_cast<Widget_Record_Item_TitleBar*>(rows->m_itemList.at(0))->m_duration, "00:00:05");
    EXPECT_EQ(static_cast<Widget_Record_Item_TitleBar*>(rows->m_itemList.at(1))->m_duration, "00:00:01");

    // A double-click plays the row in the current window.
    DoubleClickRow(0);
    ASSERT_TRUE(WaitUntil([&] { return Current()->isPlaying(); }));
    EXPECT_EQ(Current()->filePath(), clips_ + "/a.wf");
    EXPECT_TRUE(ShowsQuads(Current()));

    // Pause holds the picture's time; a step moves it one frame.
    Click(Form("m_pBtnPlay"));
    ASSERT_TRUE(Current()->isPaused());
    const unsigned long long paused = Settled([&] { return Played(Current()); });
    WaitUntil([] { return false; }, 250);  // a paused picture never moves on
    EXPECT_EQ(Played(Current()), paused);
    Click(Form("m_pBtnSingleFrameFoward"));
    EXPECT_TRUE(WaitUntil([&] { return Played(Current()) == paused + 40000; }));

    // A click half way along the time slider seeks there (its key frame at
    // 2 s), still paused; play goes on from there.
    Slider* time = Form<Slider>("m_pSlTime");
    Click(time, QPoint(time->width() / 2, time->height() / 2));
    EXPECT_TRUE(WaitUntil([&] { return Played(Current()) >= kT0 + 1900000 && Played(Current()) < kT0 + 4000000; }));
    EXPECT_TRUE(Current()->isPaused());
    Click(Form("m_pBtnPlay"));
    EXPECT_TRUE(Current()->isPlaying());
    // A picture after the one the seek found: the play shows pictures at the
    // new place (the played time is set from the key frame before its
    // picture is decoded).
    const unsigned long long landed = Played(Current());
    EXPECT_TRUE(WaitUntil([&] { return Played(Current()) > landed; }));

    // Faster: x2, shown beside the buttons.
    Click(Form("m_pBtnFast"));
    EXPECT_EQ(Current()->playMode(), 16);
    EXPECT_FALSE(Form<QLabel>("m_pLabStatus")->text().isEmpty());

    // A snapshot, then a recording, land in their dated folders.
    Click(Form("m_pBtnCapture"));
    const QDir pictures(WJAppSettings::instance()->PicturePath.value() + "/" +
                        QDate::currentDate().toString("yyyyMMdd"));
    EXPECT_TRUE(WaitUntil([&] { return !pictures.entryList({"a_512_*.png"}).isEmpty(); }));
    DoubleClickRow(0);  // normal speed again, from the start
    // A recording starts from a picture on show.
    ASSERT_TRUE(WaitUntil([&] { return Played(Current()) != 0; }));
    Click(Form("m_pBtnRecord"));
    ASSERT_TRUE(Current()->isRecording());
    WaitUntil([&] { return false; }, 600);
    Click(Form("m_pBtnRecord"));
    EXPECT_FALSE(Current()->isRecording());
    const QDir videos(WJAppSettings::instance()->VideoPath.value() + "/" +
                      FileSearch::changeQuint64ToTime(kT0).toString("yyyyMMdd"));
    EXPECT_EQ(videos.entryList({"a_1025_*.wf"}).size(), 1);
    // Paused, window 0 keeps its file however long the next steps take.
    Click(Form("m_pBtnPlay"));
    ASSERT_TRUE(Current()->isPaused());

    // Nine windows: the layout button, then the third picker.
    Click(Form("m_pBtnChangeLayout"));
    ASSERT_TRUE(WaitUntil([&] { return w_->m_pLayoutMenu->isVisible(); }));
    const QList<QToolButton*> pickers = w_->m_pLayoutMenu->findChildren<QToolButton*>();
    ASSERT_EQ(pickers.size(), 4);
    Click(pickers.at(2));
    EXPECT_EQ(Grid()->layoutSide(), 3);
    EXPECT_TRUE(Grid()->videos()[0]->isPaused());  // still on show: untouched
    // Window 4 takes the second file, window 8 the third.
    for (const auto& pick : {std::make_pair(4, 1), std::make_pair(8, 2)}) {
        PreviewVideoFrame* v = Grid()->videos()[static_cast<size_t>(pick.first)];
        Click(v);
        ASSERT_EQ(Current(), v);
        DoubleClickRow(pick.second);
        EXPECT_TRUE(WaitUntil([&] { return v->isPlaying(); })) << pick.first;
        EXPECT_TRUE(ShowsQuads(v)) << pick.first;
    }
    EXPECT_TRUE(Grid()->videos()[0]->isPaused());

    // The end of the last file by each play mode, in window 8.
    struct Mode {
        QAction* action;
        QString next;  // what plays after c.wf ends; empty: nothing
    };
    const Mode modes[] = {{w_->m_pActModeSingle, ""},
                          {w_->m_pActModeList, ""},
                          {w_->m_pActModeSingleCircle, clips_ + "/c.wf"},
                          {w_->m_pActModeListCircle, clips_ + "/a.wf"}};
    PreviewVideoFrame* v8 = Current();
    for (const Mode& m : modes) {
        m.action->trigger();
        DoubleClickRow(2);
        ASSERT_TRUE(WaitUntil([&] { return v8->isPlaying(); }));
        int starts = 0;
        QObject::connect(v8, &PreviewVideoFrame::PlayOrStopSignal, [&](int change) { starts += change == 1; });
        for (int k = 0; k < 4; ++k)
            Click(Form("m_pBtnFast"));  // x16
        if (m.next.isEmpty()) {
            EXPECT_TRUE(WaitUntil([&] { return !v8->isPlaying(); })) << m.action->text().toStdString();
            EXPECT_EQ(starts, 0);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return starts > 0; })) << m.action->text().toStdString();
            EXPECT_EQ(v8->filePath(), m.next);
        }
        QObject::disconnect(v8, &PreviewVideoFrame::PlayOrStopSignal, nullptr, nullptr);
        v8->Stop();
    }

    // Close with a paused window: every play ends with the window.
    Click(Grid()->videos()[0]);
    ASSERT_TRUE(Grid()->videos()[0]->isPaused());
    Widget_TitleBar* bar = w_->findChild<Widget_TitleBar*>();
    ASSERT_NE(bar, nullptr);
    Click(bar->m_pBtnClose);
    EXPECT_TRUE(WaitUntil([&] { return !w_->isVisible(); }));
    for (PreviewVideoFrame* v : Grid()->videos())
        EXPECT_EQ(v->playHandle(), nullptr);
}

TEST_F(EndToEnd, AfterASmallerLayoutTheListPlaysInAWindowOnShow)
{
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheFirstClip());
    // Sixteen windows; the last one takes the second clip.
    Click(Form("m_pBtnChangeLayout"));
    ASSERT_TRUE(WaitUntil([&] { return w_->m_pLayoutMenu->isVisible(); }));
    Click(w_->m_pLayoutMenu->findChildren<QToolButton*>().at(3));
    ASSERT_EQ(Grid()->layoutSide(), 4);
    PreviewVideoFrame* last = Grid()->videos()[15];
    Click(last);
    ASSERT_EQ(Current(), last);
    DoubleClickRow(1);
    ASSERT_TRUE(WaitUntil([&] { return last->isPlaying(); }));
    // Paused, it keeps its file however long a busy machine takes.
    Click(Form("m_pBtnPlay"));
    ASSERT_TRUE(last->isPaused());

    // One window: the hidden ones keep their files, standing still; the
    // current one is the one on show, and the list plays there, on screen.
    Click(Form("m_pBtnChangeLayout"));
    ASSERT_TRUE(WaitUntil([&] { return w_->m_pLayoutMenu->isVisible(); }));
    Click(w_->m_pLayoutMenu->findChildren<QToolButton*>().at(0));
    ASSERT_EQ(Grid()->layoutSide(), 1);
    EXPECT_EQ(Current(), Grid()->videos()[0]);
    EXPECT_EQ(last->filePath(), clips_ + "/b.wf");
    EXPECT_NE(last->playHandle(), nullptr);
    EXPECT_TRUE(last->isPaused());
    DoubleClickRow(2);
    ASSERT_TRUE(WaitUntil([&] { return Current()->isPlaying() && Current()->filePath() == clips_ + "/c.wf"; }));
    EXPECT_TRUE(Current()->isVisible());
    EXPECT_TRUE(ShowsQuads(Current()));
    EXPECT_EQ(Form<QLabel>("label")->text(), "Playing:");
}

TEST_F(EndToEnd, ClosingTheMainWindowEndsTheProgramWhateverWindowIsOpen)
{
    // A window of the title bar's menu is open when the main window closes;
    // the user then dismisses it. The event loop ends with the main window
    // (the program returns from it), not with the last window.
    struct Case {
        const char* what;
        std::function<QWidget*(Widget_TitleBar*)> open;
        std::function<void(QWidget*)> dismiss;
    };
    const Case cases[] = {
        {"About",
         [](Widget_TitleBar* bar) -> QWidget* {
             bar->m_pActShowAbout->trigger();
             return bar->m_pAboutDlg;
         },
         [](QWidget* w) { static_cast<Widget_About*>(w)->m_pBtnClose->click(); }},
        {"Settings",
         [](Widget_TitleBar* bar) -> QWidget* {
             bar->m_pActShowSettings->trigger();
             return bar->m_pSettingsDlg;
         },
         [](QWidget* w) { static_cast<Widget_Settings*>(w)->m_pBtnCancel->click(); }},
    };
    for (const Case& c : cases) {
        GlobalArg::programName()->clear();
        GlobalArg::settingConfigPath()->clear();
        GlobalArg::companyName()->clear();
        w_ = startup_.Start(qApp, bin_ + "/WJPlayer");
        ASSERT_NE(w_, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return w_->windowHandle() && w_->windowHandle()->isExposed(); }));
        Widget_TitleBar* bar = w_->findChild<Widget_TitleBar*>();
        ASSERT_NE(bar, nullptr);
        QWidget* dialog = c.open(bar);
        ASSERT_NE(dialog, nullptr) << c.what;
        ASSERT_TRUE(WaitUntil([&] { return dialog->isVisible(); })) << c.what;

        QTimer::singleShot(0, [&] {
            Click(bar->m_pBtnClose);
            c.dismiss(dialog);
        });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(wjkit::kEventLimitMs);
        const int result = QCoreApplication::exec();
        limit.stop();
        EXPECT_EQ(result, 0) << c.what << ": the program ran on without a window";
        EXPECT_FALSE(w_->isVisible()) << c.what;
        EXPECT_FALSE(dialog->isVisible()) << c.what;
        startup_.Shutdown(result);
        w_ = nullptr;
    }
}

// Standard output and standard error of the process, and Qt's messages,
// while it lives.
class TerminalCapture {
public:
    TerminalCapture()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            m_saved[fd - 1] = dup(fd);
            m_files[fd - 1] = std::tmpfile();
            dup2(fileno(m_files[fd - 1]), fd);
        }
        s_messages.clear();
        m_previous = qInstallMessageHandler(&TerminalCapture::Record);
    }
    ~TerminalCapture() { Stop(); }
    // Ends the capture; what was written to both, line by line.
    QStringList Stop()
    {
        if (m_saved[0] < 0)
            return m_lines;
        qInstallMessageHandler(m_previous);
        std::fflush(stdout);
        std::fflush(stderr);
        for (int i = 0; i < 2; ++i) {
            dup2(m_saved[i], i + 1);
            close(m_saved[i]);
            m_saved[i] = -1;
            std::rewind(m_files[i]);
            QByteArray text;
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), m_files[i])) > 0)
                text.append(buffer, static_cast<int>(n));
            std::fclose(m_files[i]);
            m_lines += QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts);
        }
        return m_lines;
    }
    // Qt's messages that reached the handler: type and text.
    static QList<QPair<QtMsgType, QString>> s_messages;

private:
    static void Record(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        s_messages.append(qMakePair(type, message));
    }
    int m_saved[2] = {-1, -1};
    FILE* m_files[2] = {nullptr, nullptr};
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};
QList<QPair<QtMsgType, QString>> TerminalCapture::s_messages;

TEST_F(EndToEnd, AReviewersSessionPrintsNothingButWarningsAndErrors)
{
    // A clip with sound, and an MP4 file cut short (no "moov" box).
    wjkit::StreamPlan plan;
    plan.start_us = kT0;
    plan.audio = wjkit::ReadFileBytes(wjkit::FixturePath("alaw.raw"));
    const QString sound = clips_ + "/sound.wf";
    ASSERT_TRUE(wjkit::WriteRecording(sound.toStdString(),
                                      wjkit::VideoFramesOf(wjkit::FixturePath("quads.h264"), plan)));
    const QString cut = clips_ + "/cut.mp4";
    {
        QFile whole(QString::fromStdString(wjkit::FixturePath("mp4r_h264_aac.mp4")));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        QFile part(cut);
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(whole.read(40000));
    }

    TerminalCapture terminal;
    w_ = startup_.Start(qApp, bin_ + "/WJPlayer");
    ASSERT_NE(w_, nullptr);
    w_->setGeometry(60, 40, 1000, 680);
    ASSERT_TRUE(WaitUntil([&] { return w_->windowHandle() && w_->windowHandle()->isExposed(); }));
    // Open: the files are listed (and measured); the first plays.
    w_->handleMessage(sound);
    w_->handleMessage(clips_ + "/a.wf");
    w_->handleMessage(cut);
    ASSERT_EQ(w_->fileRows()->m_itemList.size(), 3);
    DoubleClickRow(0);
    ASSERT_TRUE(WaitUntil([&] { return Current()->isPlaying() && Played(Current()) != 0; }));
    Click(Form("m_pBtnSound"));
    ASSERT_TRUE(Current()->soundWanted());
    // Pause, step, play, faster, slower, seek.
    Click(Form("m_pBtnPlay"));
    const unsigned long long paused = Settled([&] { return Played(Current()); });
    Click(Form("m_pBtnSingleFrameFoward"));
    EXPECT_TRUE(WaitUntil([&] { return Played(Current()) == paused + 40000; }));
    Click(Form("m_pBtnPlay"));
    Click(Form("m_pBtnFast"));
    Click(Form("m_pBtnSlow"));
    Slider* time = Form<Slider>("m_pSlTime");
    Click(time, QPoint(time->width() / 3, time->height() / 2));
    // A snapshot and a clip.
    const unsigned long long landed = Played(Current());
    EXPECT_TRUE(WaitUntil([&] { return Played(Current()) > landed; }));
    Click(Form("m_pBtnCapture"));
    Click(Form("m_pBtnRecord"));
    ASSERT_TRUE(Current()->isRecording());
    const unsigned long long from = Played(Current());
    EXPECT_TRUE(WaitUntil([&] { return Played(Current()) > from + 200000; }));
    Click(Form("m_pBtnRecord"));
    EXPECT_FALSE(Current()->isRecording());
    // Four windows, the second file in another, one window again.
    Click(Form("m_pBtnChangeLayout"));
    ASSERT_TRUE(WaitUntil([&] { return w_->m_pLayoutMenu->isVisible(); }));
    Click(w_->m_pLayoutMenu->findChildren<QToolButton*>().at(1));
    Click(Grid()->videos()[3]);
    DoubleClickRow(1);
    EXPECT_TRUE(WaitUntil([&] { return Grid()->videos()[3]->isPlaying(); }));
    Click(Form("m_pBtnChangeLayout"));
    ASSERT_TRUE(WaitUntil([&] { return w_->m_pLayoutMenu->isVisible(); }));
    Click(w_->m_pLayoutMenu->findChildren<QToolButton*>().at(0));
    // The cut file, played: it cannot be; the window keeps what it played.
    const QString played = Current()->filePath();
    ASSERT_NE(played, cut);
    DoubleClickRow(2);
    EXPECT_EQ(Current()->filePath(), played);
    Widget_TitleBar* bar = w_->findChild<Widget_TitleBar*>();
    ASSERT_NE(bar, nullptr);
    Click(bar->m_pBtnClose);
    EXPECT_TRUE(WaitUntil([&] { return !w_->isVisible(); }));

    const QStringList lines = terminal.Stop();
    for (const auto& message : TerminalCapture::s_messages)
        EXPECT_TRUE(message.first != QtDebugMsg && message.first != QtInfoMsg)
            << "Qt's debug or information line: " << message.second.toStdString();
    int cutSaid = 0;
    for (const QString& line : lines) {
        EXPECT_TRUE(IsWarningOrError(line)) << "on the terminal: " << line.toStdString();
        cutSaid += line.contains(cut) && line.contains("moov atom not found") ? 1 : 0;
    }
    // The cut file was opened to be listed and to be played: said once.
    EXPECT_EQ(cutSaid, 1) << lines.join("\n").toStdString();
}

// The variable that makes a child of this program the player that records:
// its value is the folder its recordings go to.
const char kRecordingChild[] = "WJ_TEST_RECORDING_PLAYER";

// The child's part: the player started as main() starts it, an MP4 file
// playing, a recording of it running (paused, so that the file never ends
// it), then the UI loop until the program is ended.
TEST_F(EndToEnd, DISABLED_RecordsAnMp4UntilTheProgramEnds)
{
    const char* folder = std::getenv(kRecordingChild);
    if (!folder)
        GTEST_SKIP() << "the child of SigtermEndsARecordingAsClosingTheWindowDoes";
    const QString clip = MakeLoopedRecording("clips/long.mp4", "quads.h264", 20);
    ASSERT_FALSE(clip.isEmpty());
    w_ = startup_.Start(qApp, bin_ + "/WJPlayer");
    ASSERT_NE(w_, nullptr);
    WJAppSettings::instance()->VideoPath.setValue(QString::fromLocal8Bit(folder));
    w_->handleMessage(clip);
    DoubleClickRow(w_->fileRows()->m_itemList.size() - 1);
    ASSERT_TRUE(WaitUntil([&] { return Current()->isPlaying() && Played(Current()) != 0; }));
    Current()->Record();
    ASSERT_TRUE(Current()->isRecording());
    const unsigned long long from = Played(Current());
    ASSERT_TRUE(WaitUntil([&] { return Played(Current()) >= from + 1000000ull; }));
    Click(Form("m_pBtnPlay"));
    ASSERT_TRUE(Current()->isPaused());
    // Said to the test once the recording's file is there (the frames up to
    // the picture on show are written by the time it ends).
    const QDir videos(QString::fromLocal8Bit(folder));
    ASSERT_TRUE(WaitUntil([&] {
        for (const QString& day : videos.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QFileInfo& f : QDir(videos.filePath(day)).entryInfoList({"*.mp4"}, QDir::Files))
                if (f.size() > 0)
                    return true;
        return false;
    }));
    QFile ready(videos.filePath("recording"));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    const int result = qApp->exec();
    startup_.Shutdown(result);
    w_ = nullptr;
}

TEST_F(EndToEnd, SigtermEndsARecordingAsClosingTheWindowDoes)
{
    const QString folder = QString::fromStdString(Home().path()) + "/child_videos";
    ASSERT_TRUE(QDir().mkpath(folder));
    std::string why;
    const pid_t child = wjkit::SpawnTestChild("EndToEnd.DISABLED_RecordsAnMp4UntilTheProgramEnds", kRecordingChild,
                                              folder.toStdString(), &why);
    ASSERT_GT(child, 0) << why;
    const bool recording = WaitUntil([&] { return QFile::exists(folder + "/recording"); }, 4 * wjkit::kEventLimitMs);
    EXPECT_TRUE(recording);
    kill(child, SIGTERM);
    EXPECT_EQ(wjkit::WaitTestChild(child), 0) << "ended by the signal, not by its quit";
    ASSERT_TRUE(recording);
    // The clip is whole: another program reads its pictures.
    QStringList clips;
    for (const QString& day : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& name : QDir(folder + "/" + day).entryList({"*.mp4"}, QDir::Files))
            clips << folder + "/" + day + "/" + name;
    ASSERT_EQ(clips.size(), 1);
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", clips[0]});
    ASSERT_TRUE(probe.waitForFinished(wjkit::kEventLimitMs));
    const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    EXPECT_EQ(probe.exitCode(), 0) << QString::fromLocal8Bit(probe.readAllStandardError()).toStdString();
    EXPECT_GE(out.toInt(), 20) << out.toStdString();
}

TEST_F(EndToEnd, FullScreenInAndOutWithoutAWindowManager)
{
    ASSERT_FALSE(screen_.HasWindowManager()) << "a window manager runs on the test display";
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheFirstClip());
    FullScreenInAndOut();
}

TEST_F(EndToEnd, FileDialogsOpenAboveThePlayerThatStaysOnTopUnderAWindowManager)
{
    // While a file plays the player stays on top (the default): a dialog
    // opened from it must lie above it, or the player waits for a dialog
    // nobody sees.
    WindowManager manager(screen_);
    ASSERT_TRUE(manager.Ready()) << "openbox did not start (scripts/install-deps.sh installs it)";
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheFirstClip());
    const unsigned long window = static_cast<unsigned long>(w_->winId());
    ASSERT_TRUE(WaitUntil([&] { return screen_.HasNetState(window, "_NET_WM_STATE_ABOVE"); }));

    struct Case {
        const char* what;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"Open File", [&] { Click(Form("m_pBtnOpenFile")); }},
        {"Open Folder", [&] { w_->m_pActOpenFolder->trigger(); }},
    };
    for (const Case& c : cases) {
        const DialogPlace place = PlaceOfDialogOpenedBy(c.open, {w_});
        EXPECT_TRUE(place.shown) << c.what;
        EXPECT_TRUE(place.above) << c.what;
        EXPECT_EQ(place.transientFor, window) << c.what;
    }
    ASSERT_TRUE(Current()->isPlaying());

    // Settings, then Browse on its snapshot page: above the settings and the player.
    Widget_TitleBar* bar = w_->findChild<Widget_TitleBar*>();
    ASSERT_NE(bar, nullptr);
    bar->m_pActShowSettings->trigger();
    Widget_Settings* settings = bar->m_pSettingsDlg;
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return settings->isVisible() && screen_.WmState(settings->winId()) == 1; }));
    EXPECT_EQ(screen_.TransientFor(settings->winId()), window);
    Click(settings->m_pBtnCapture);
    const DialogPlace place = PlaceOfDialogOpenedBy([&] { Click(settings->m_pBtnBrowse); }, {w_, settings});
    EXPECT_TRUE(place.shown);
    EXPECT_TRUE(place.above);
    EXPECT_EQ(place.transientFor, static_cast<unsigned long>(settings->winId()));
    settings->m_pBtnCancel->click();
}

TEST_F(EndToEnd, FullScreenInAndOutUnderAWindowManager)
{
    WindowManager manager(screen_);
    ASSERT_TRUE(manager.Ready()) << "openbox did not start (scripts/install-deps.sh installs it)";
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheFirstClip());
    FullScreenInAndOut();
}

// A manager that lets go of the full-screen window only after the player's
// wait: the main window comes back at once, and the grid in it, showing the
// video, as soon as the manager lets go.
TEST_F(EndToEnd, FullScreenInAndOutUnderAManagerThatLetsGoAfterTheWait)
{
    WindowManager manager(screen_);
    ASSERT_TRUE(manager.Ready()) << "openbox did not start (scripts/install-deps.sh installs it)";
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheFirstClip());
    // Far shorter than the manager is late.
    const wjkit::SavedValue release(wj_timing().window_release_ms, 1);
    FullScreenInAndOut(&manager);
    // A layout change after it: the grid stays in place.
    Click(Form("m_pBtnChangeLayout"));
    ASSERT_TRUE(WaitUntil([&] { return w_->m_pLayoutMenu->isVisible(); }));
    Click(w_->m_pLayoutMenu->findChildren<QToolButton*>().at(0));
    EXPECT_EQ(Grid()->parentWidget(), w_->formObject("stackedWidget"));
    EXPECT_TRUE(ShowsQuads(Current()));
}

// A window manager that ends while the grid is full screen leaves the
// window's state as it was and lets go of nothing; the grid comes back into
// the main window all the same, whether no manager follows, one starts
// before the Escape (it takes the full-screen grid, and lets go of it) or
// after it (it finds the main window with the grid in it). A manager that
// is late, held still through the Escape, and ends while the player waits
// for it gives the grid back as it ends.
struct ManagerEndCase {
    const char* what;
    int signal;
    enum { NoOther, BeforeEscape, AfterEscape } next;
    bool late;  // held through the Escape, it ends after it
};

void PrintTo(const ManagerEndCase& c, std::ostream* out) { *out << c.what; }

class EndToEndManagerEnds : public EndToEnd, public ::testing::WithParamInterface<ManagerEndCase> {};

TEST_P(EndToEndManagerEnds, FullScreenOutBringsTheGridBack)
{
    const ManagerEndCase& c = GetParam();
    std::unique_ptr<WindowManager> manager(new WindowManager(screen_));
    ASSERT_TRUE(manager->Ready()) << "openbox did not start (scripts/install-deps.sh installs it)";
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheFirstClip());
    std::unique_ptr<WindowManager> next;
    auto startNext = [&] {
        next.reset(new WindowManager(screen_));
        ASSERT_TRUE(next->Ready()) << "openbox did not start again";
    };
    // A late manager is waited for on the UI loop, where it ends.
    const wjkit::SavedValue release(wj_timing().window_release_ms, c.late ? 1 : wj_timing().window_release_ms.load());
    QTimer ender;
    FullScreenInAndOut(nullptr, [&] {
        if (c.late) {
            // Held only once it has nothing left to do (see LateRelease).
            Display* dpy = XOpenDisplay(wjkit::TestDisplayName().c_str());
            ASSERT_NE(dpy, nullptr);
            WaitUntilManagerIdle(dpy);
            XCloseDisplay(dpy);
            manager->Hold();
            QObject::connect(&ender, &QTimer::timeout, [&] {
                if (!Grid()->isVisible()) {
                    ender.stop();
                    manager->End(c.signal);
                }
            });
            ender.start(10);
            return;
        }
        manager->End(c.signal);
        if (c.next == ManagerEndCase::BeforeEscape) {
            ASSERT_NO_FATAL_FAILURE(startNext());
            // It takes the full-screen grid, in its own time.
            const unsigned long grid = static_cast<unsigned long>(Grid()->winId());
            ASSERT_TRUE(WaitUntil([&] {
                const std::vector<unsigned long> managed = screen_.ClientStacking();
                return std::find(managed.begin(), managed.end(), grid) != managed.end();
            }));
        }
    });
    if (c.next == ManagerEndCase::AfterEscape) {
        ASSERT_NO_FATAL_FAILURE(startNext());
        const unsigned long window = static_cast<unsigned long>(w_->winId());
        ASSERT_TRUE(WaitUntil([&] { return screen_.WmState(window) == 1; })) << "the main window is managed";
        EXPECT_TRUE(ShowsQuads(Current()));
        ExpectTheGridAtHome();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Managers, EndToEndManagerEnds,
    ::testing::Values(ManagerEndCase{"ended", SIGTERM, ManagerEndCase::NoOther, false},
                      ManagerEndCase{"killed", SIGKILL, ManagerEndCase::NoOther, false},
                      ManagerEndCase{"ended, another before the Escape", SIGTERM, ManagerEndCase::BeforeEscape, false},
                      ManagerEndCase{"killed, another after the Escape", SIGKILL, ManagerEndCase::AfterEscape, false},
                      ManagerEndCase{"late, killed while the player waits", SIGKILL, ManagerEndCase::NoOther, true}),
    [](const ::testing::TestParamInfo<ManagerEndCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

// The variable that makes a child of this program a player started with
// "-display" and without DISPLAY (see PlayerTestMain.cpp).
const char kDisplayOptionChild[] = "WJ_TEST_DISPLAY_OPTION";

// The child's part: full screen in and out under a late window manager of
// the display the player was given.
TEST_F(EndToEnd, DISABLED_LeavesFullScreenUnderALateManagerOfTheDisplayItWasGiven)
{
    if (!std::getenv(kDisplayOptionChild))
        GTEST_SKIP() << "the child of APlayerStartedWithDisplayWaitsForThatDisplaysWindowManager";
    ASSERT_TRUE(qgetenv("DISPLAY").isEmpty());
    WindowManager manager(screen_);
    ASSERT_TRUE(manager.Ready()) << "openbox did not start (scripts/install-deps.sh installs it)";
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheFirstClip());
    // What the environment names later is no display of the player's: it
    // asks the one it runs on.
    qunsetenv("DISPLAY");
    const wjkit::SavedValue release(wj_timing().window_release_ms, wjkit::kEventLimitMs);
    FullScreenInAndOut(&manager);
}

// A player started with "-display" (and no DISPLAY) waits for the window
// manager of the display it runs on, and draws its video there.
TEST_F(EndToEnd, APlayerStartedWithDisplayWaitsForThatDisplaysWindowManager)
{
    std::string why;
    const pid_t child = wjkit::SpawnTestChild("EndToEnd.DISABLED_LeavesFullScreenUnderALateManagerOfTheDisplayItWasGiven",
                                              kDisplayOptionChild, "1", &why);
    ASSERT_GT(child, 0) << why;
    EXPECT_EQ(wjkit::WaitTestChild(child), 0) << "the child's report is above";
}

TEST_F(EndToEnd, FullScreenInAndOutUnderALateWindowManager)
{
    WindowManager manager(screen_);
    ASSERT_TRUE(manager.Ready()) << "openbox did not start (scripts/install-deps.sh installs it)";
    ASSERT_NO_FATAL_FAILURE(StartPlayingTheFirstClip());
    // However late the manager, the player waits for it.
    const wjkit::SavedValue release(wj_timing().window_release_ms, wjkit::kEventLimitMs);
    FullScreenInAndOut(&manager);
}

}  // namespace
