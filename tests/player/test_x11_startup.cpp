// The player as a program: a copy of the built executable in a temporary
// folder, started with a temporary home on the virtual display, closed as a
// window manager closes a window.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTextStream>
#include <QThread>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "PlayerTestEnv.h"
#include "TestUtil.h"

// After Qt: the X headers define names Qt uses.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wjkit::UseTestDisplay() || !(dpy_ = XOpenDisplay(nullptr)))
            GTEST_SKIP() << "no virtual display";
        root_ = QString::fromStdString(dir_.path());
        bin_ = root_ + "/bin";
        home_ = root_ + "/home";
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);  // what programs ask the window manager
        ASSERT_TRUE(QDir().mkpath(bin_));
        ASSERT_TRUE(QDir().mkpath(home_ + "/run"));
        chmod(QFile::encodeName(home_ + "/run").constData(), 0700);
        // The program and what it reads beside itself.
        ASSERT_TRUE(QFile::copy(WJ_PLAYER_PROGRAM, bin_ + "/WJPlayer"));
        QFile::setPermissions(bin_ + "/WJPlayer", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QDir built(QFileInfo(WJ_PLAYER_PROGRAM).absolutePath());
        QDir().mkpath(bin_ + "/Language");
        for (const QString& xml : QDir(built.filePath("Language")).entryList({"*.xml"}))
            QFile::copy(built.filePath("Language/" + xml), bin_ + "/Language/" + xml);
        for (const QString& file : built.entryList({"*.qm", "*.png"}))
            QFile::copy(built.filePath(file), bin_ + "/" + file);
    }
    void TearDown() override
    {
        for (QProcess* p : processes_) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
        if (dpy_)
            XCloseDisplay(dpy_);
    }

    // Starts the built player; with `diagnostics` it prints its own
    // diagnostic lines, which some tests read.
    QProcess* Start(const QStringList& args = {}, bool diagnostics = true)
    {
        QProcess* p = new QProcess();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (diagnostics)
            env.insert("QT_LOGGING_RULES", "wj.player.debug=true");
        else
            env.remove("QT_LOGGING_RULES");
        env.insert("HOME", home_);
        env.insert("XDG_RUNTIME_DIR", home_ + "/run");
        env.insert("DISPLAY", qgetenv("DISPLAY"));
        env.remove("QT_QPA_PLATFORM");
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        env.insert("QT_XCB_GL_INTEGRATION", "none");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(root_);
        p->start(bin_ + "/WJPlayer", args);
        processes_.push_back(p);
        return p;
    }

    // The mapped top-level window of a process (by _NET_WM_PID), or 0.
    Window WindowOf(QProcess* p)
    {
        const Atom pidAtom = XInternAtom(dpy_, "_NET_WM_PID", False);
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n))
            return 0;
        for (unsigned i = 0; i < n && !found; ++i) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy_, kids[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                   &data) == Success &&
                data && count == 1) {
                XWindowAttributes at;
                if (*reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(p->processId()) &&
                    XGetWindowAttributes(dpy_, kids[i], &at) && at.map_state == IsViewable && at.width > 500)
                    found = kids[i];
            }
            if (data)
                XFree(data);
        }
        if (kids)
            XFree(kids);
        return found;
    }
    Window WaitWindow(QProcess* p, int ms = wjkit::kEventLimitMs)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && p->state() != QProcess::NotRunning) {
            if (Window w = WindowOf(p))
                return w;
            p->waitForReadyRead(50);
        }
        return 0;
    }
    // Closes the window as a window manager does, and waits for the end.
    int Close(QProcess* p, Window w)
    {
        XEvent e = {};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &e);
        XFlush(dpy_);
        above_.erase(w);  // a later window may get the same id
        if (!p->waitForFinished(wjkit::kEventLimitMs))
            return -1;
        log_ += QString::fromLocal8Bit(p->readAllStandardError());
        log_ += QString::fromLocal8Bit(p->readAllStandardOutput());
        return p->exitCode();
    }
    // The program asked the window manager to keep `w` above the others
    // (and did not take it back since). A request that should come is
    // waited for; one that should not is looked for a short while (a late
    // one could only hide a fault).
    bool StaysAbove(Window w, bool expected = true)
    {
        const Atom state = XInternAtom(dpy_, "_NET_WM_STATE", False);
        const Atom above = XInternAtom(dpy_, "_NET_WM_STATE_ABOVE", False);
        XSync(dpy_, False);
        QElapsedTimer t;
        t.start();
        while (expected ? !(above_.count(w) && above_[w]) && t.elapsed() < wjkit::kEventLimitMs
                        : t.elapsed() < 500) {  // the request follows the mapping
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type == ClientMessage && e.xclient.message_type == state &&
                    static_cast<Atom>(e.xclient.data.l[1]) == above)
                    above_[e.xclient.window] = e.xclient.data.l[0] == 1;
            }
            QThread::msleep(10);
        }
        return above_.count(w) && above_[w];
    }
    void WriteFile(const QString& path, const QByteArray& text)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    QString ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
    // A small recording beside the program's folder.
    QString Recording(const QString& name)
    {
        const QString path = root_ + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QProcess make;
        make.start(QString::fromStdString(wjkit::ToolPath("wj_make_record")),
                   {"--video", QString::fromStdString(wjkit::FixturePath("quads.h264")), "--vcodec", "h264",
                    "--frames", "50", path});
        make.waitForFinished(30000);
        return path;
    }

    wjkit::TempDir dir_;
    QString root_, bin_, home_;
    Display* dpy_ = nullptr;
    std::vector<QProcess*> processes_;
    QString log_;
    std::map<Window, bool> above_;
};

TEST_F(Startup, AFirstStartMakesTheFoldersAndOnlyTheLowerCaseSettingsFile)
{
    QProcess* p = Start();
    const Window w = WaitWindow(p);
    ASSERT_NE(w, 0u) << QString::fromLocal8Bit(p->readAllStandardError()).toStdString();
    EXPECT_FALSE(StaysAbove(w, false));  // WindowFlag 0: on top only while playing
    EXPECT_EQ(Close(p, w), 0) << log_.right(3000).toStdString();
    EXPECT_TRUE(QDir(home_ + "/WJPlayer/picture").exists());
    EXPECT_TRUE(QDir(home_ + "/WJPlayer/video").exists());
    const QStringList ini = QDir(bin_).entryList({"*.ini", "*.INI"}, QDir::Files);
    EXPECT_TRUE(ini.isEmpty() || ini == QStringList{"wjplayerEx.ini"}) << ini.join(",").toStdString();
    // No strings without a language (value 0): the folder itself was "read".
    EXPECT_TRUE(log_.contains("m_Count =  0")) << log_.left(400).toStdString();
}

TEST_F(Startup, TheSettingsPairIsCopiedEitherWayAndStaysTwoFiles)
{
    // Only the lower-case ".ini": copied to the settings file, which is read.
    WriteFile(bin_ + "/wjplayer.ini", "[function-customize]\nWindowFlag=2\n");
    QProcess* p = Start();
    Window w = WaitWindow(p);
    ASSERT_NE(w, 0u);
    EXPECT_TRUE(StaysAbove(w));  // WindowFlag 2 came through the copy
    EXPECT_EQ(Close(p, w), 0);
    EXPECT_TRUE(ReadFile(bin_ + "/wjplayerEx.ini").contains("WindowFlag=2"));
    // Only the settings file: copied back to the ".ini".
    QFile::remove(bin_ + "/wjplayer.ini");
    WriteFile(bin_ + "/wjplayerEx.ini", "[function-customize]\nWindowFlag=1\n");
    p = Start();
    w = WaitWindow(p);
    ASSERT_NE(w, 0u);
    EXPECT_FALSE(StaysAbove(w, false));
    EXPECT_EQ(Close(p, w), 0);
    EXPECT_TRUE(ReadFile(bin_ + "/wjplayer.ini").contains("WindowFlag=1"));
    // The program name's own case names the same two files: none is made.
    const QStringList ini = QDir(bin_).entryList({"*.ini"}, QDir::Files, QDir::Name);
    EXPECT_EQ(ini, (QStringList{"wjplayer.ini", "wjplayerEx.ini"}));
}

TEST_F(Startup, ARussianValueOutsideItsEditionLoadsNoStrings)
{
    WriteFile(bin_ + "/wjplayerEx.ini", "[function-customize]\nLanguageCurrent=4\n");
    QProcess* p = Start();
    const Window w = WaitWindow(p);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(Close(p, w), 0);
    EXPECT_FALSE(log_.contains("RUS_MOSSGAP.xml"));
    EXPECT_TRUE(log_.contains("m_Count =  0"));
    // In its edition the Russian file is read.
    WriteFile(bin_ + "/wjplayerEx.ini", "[function-customize]\nLanguageCurrent=4\ncompany_name=MOSSGAP\n");
    log_.clear();
    p = Start();
    const Window w2 = WaitWindow(p);
    ASSERT_NE(w2, 0u);
    EXPECT_EQ(Close(p, w2), 0);
    EXPECT_TRUE(log_.contains("RUS_MOSSGAP.xml"));
    EXPECT_TRUE(log_.contains("m_Count =  95"));
}

TEST_F(Startup, TheKeptListSurvivesARestartAndASecondStartHandsItsFile)
{
    WriteFile(bin_ + "/wjplayerEx.ini", "[function-customize]\nSaveFileFlag=1\n");
    const QString shortFile = Recording("a.wf");
    // A path of more than 400 bytes.
    QString longDir = root_;
    for (int i = 0; i < 4; ++i)
        longDir += "/" + QString(100, QChar('d' + i));
    const QString longFile = Recording(longDir.mid(root_.size() + 1) + "/long.wf");
    ASSERT_GT(longFile.toUtf8().size(), 400);

    QProcess* first = Start({shortFile});
    const Window w = WaitWindow(first);
    ASSERT_NE(w, 0u);
    // A second start hands its file to the first and ends at once.
    QProcess* second = Start({longFile});
    ASSERT_TRUE(second->waitForFinished(wjkit::kEventLimitMs));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(second->readAllStandardOutput()).contains("handed it 1 file"));
    // The first lists it (and says so among its diagnostic lines).
    QString said;
    QElapsedTimer t;
    t.start();
    while (!said.contains(longFile) && t.elapsed() < wjkit::kEventLimitMs && first->state() == QProcess::Running) {
        first->waitForReadyRead(50);
        said += QString::fromLocal8Bit(first->readAllStandardError());
    }
    EXPECT_TRUE(said.contains(longFile));
    EXPECT_EQ(Close(first, w), 0);
    const QString kept = ReadFile(bin_ + "/recordfiles.dat");
    EXPECT_EQ(kept.split('\n', Qt::SkipEmptyParts), (QStringList{shortFile, longFile}));

    // A restart reads it and writes it back unchanged.
    QProcess* again = Start();
    const Window w2 = WaitWindow(again);
    ASSERT_NE(w2, 0u);
    EXPECT_EQ(Close(again, w2), 0);
    EXPECT_EQ(ReadFile(bin_ + "/recordfiles.dat"), kept);
}

TEST_F(Startup, TheTerminalStaysQuietUnlessAsked)
{
    // Without the rule: none of the player's own diagnostic lines.
    const QString file = Recording("quiet.wf");
    QProcess* p = Start({file}, false);
    const Window w = WaitWindow(p);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(Close(p, w), 0);
    for (const char* line : {"m_Count", "StringID", "file = ", "strTemp"})
        EXPECT_FALSE(log_.contains(line)) << line << " in: " << log_.left(400).toStdString();
    // Nothing but warnings and errors: none of the libraries' diagnostic lines.
    for (const QString& line : log_.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(wjplayertest::IsWarningOrError(line)) << "on the terminal: " << line.toStdString();
    // With it they come.
    log_.clear();
    p = Start({file}, true);
    const Window w2 = WaitWindow(p);
    ASSERT_NE(w2, 0u);
    EXPECT_EQ(Close(p, w2), 0);
    EXPECT_TRUE(log_.contains("m_Count")) << log_.left(400).toStdString();
}

}  // namespace
